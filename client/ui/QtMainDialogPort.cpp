/*
 * Carries requests about the main dialog's controls from other threads to the window thread and
 * brings the answers back. Reads and changes go through OnWindowThread with lambdas that fill the
 * caller's locals, while chat output and the close request are posted with copies and not waited
 * for. The dialog is looked up when the work runs, so after Detach a read gives its default and a
 * change does nothing. List entries carry a numeric handle as item data, by which ApplyListChanges
 * finds them again.
 */
#include "client/ui/QtMainDialogPort.h"

#include "client/ui/ChatPane.h"
#include "client/ui/InvitationStatusDialog.h"
#include "client/ui/MainDialog.h"
#include "client/ui/MessageBoxes.h"
#include "client/ui/Text.h"
#include "client/ui/WindowThread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QSet>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include <dlfcn.h>

namespace quorvil {
namespace {

// An item that was never given a handle has no data in this role and reads as 0, so 0 cannot be
// told apart from no handle.
constexpr int kHandleRole = Qt::UserRole;

// Takes a null list too, because qobject_cast gives null for a missing control or one of another
// kind; callers pass its result straight in.
bool ValidIndex(QListWidget* list, int32_t index) { return list && index >= 0 && index < list->count(); }

int32_t IndexOfHandle(QListWidget* box, uint32_t handle) {
  for (int i = 0; i < box->count(); ++i) {
    if (box->item(i)->data(kHandleRole).toUInt() == handle) return i;
  }
  return kNoListItem;
}

// Behind every item whose text sorts before or equal to the value; the list is
// kept in order by its sorted inserts, so a binary search finds the place.
int32_t SortedPlace(QListWidget* box, const QString& value) {
  // Items before low sort at or before the value, items from high on sort after it. For "Bob" in
  // Ada, Bob, Bob, Cy: middle 2 is Bob, so low becomes 3; middle 3 is Cy, so high becomes 3; the
  // new item goes to 3, behind its equals.
  int32_t low = 0, high = box->count();
  while (low < high) {
    int32_t middle = low + (high - low) / 2;
    if (box->item(middle)->text() <= value) low = middle + 1;
    else high = middle;
  }
  return low;
}

}  // namespace

QtMainDialogPort::QtMainDialogPort(WindowThread& windowThread, WindowTable& windows)
    : windowThread_(windowThread), windows_(windows) {}

// The work refers to the caller's locals, so this relies on Call not returning while the work can
// still run.
template <typename Work>
void QtMainDialogPort::OnWindowThread(Work&& work) {
  windowThread_.Call(std::forward<Work>(work));
}

// Stores without changing threads, so it belongs on the window thread, as does Detach.
void QtMainDialogPort::Attach(MainDialog* dialog, std::function<void()> closeFrame, ChatPane* chat) {
  dialog_ = dialog;
  chat_ = chat;
  closeFrame_ = std::move(closeFrame);
}

// Work already queued tests these members when it runs, so it finds them empty and does nothing.
// The invitation status dialogs are kept apart and can still be written to.
void QtMainDialogPort::Detach() {
  dialog_ = nullptr;
  chat_ = nullptr;
  closeFrame_ = nullptr;
}

QWidget* QtMainDialogPort::Item(ItemId item) const { return dialog_ ? dialog_->Item(item) : nullptr; }

std::string QtMainDialogPort::QueryItemText(ItemId item) {
  std::string text;
  OnWindowThread([&] {
    QWidget* widget = Item(item);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = FromQString(edit->text());
    else if (auto* label = qobject_cast<QLabel*>(widget)) text = FromQString(label->text());
    else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) text = FromQString(box->toPlainText());
    else if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = FromQString(button->text());
  });
  return text;
}

namespace {

// Sets the text of any kind of control; window thread.
void SetControlText(QWidget* widget, const QString& value) {
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(value);
    // QLineEdit leaves the cursor at the end after setText, which would scroll a long text to its
    // tail.
    edit->setCursorPosition(0);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(WithLineBreaks(value));
    // A label with a name of its own for screen readers shows them its text
    // as its description; the name alone would hide what it says.
    if (!label->accessibleName().isEmpty()) label->setAccessibleDescription(label->text());
  } else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
    box->setPlainText(WithLineBreaks(value));  // the whole text replaced, its beginning shown
    box->moveCursor(QTextCursor::Start);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(value);
  }
}

}  // namespace

void QtMainDialogPort::SetItemText(ItemId item, std::string_view text) {
  OnWindowThread([&] {
    QWidget* widget = Item(item);
    SetControlText(widget, ToQString(text));
    // The text is read back from the field, since QLineEdit cuts what exceeds its maximum length
    // and the dialog must hear what is really shown.
    if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && dialog_) dialog_->TextShown(item, FromQString(edit->text()));
  });
}

void QtMainDialogPort::SetItemPresParam(ItemId item, PresParam param, uint32_t value) {
  OnWindowThread([&] {
    QWidget* widget = Item(item);
    if (!widget) return;
    // The value is red, green, blue from the high byte down: 0xFF8000 gives 255, 128, 0. Bits
    // above the lowest 24 are ignored.
    const QColor color((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    // Changing a copy of the current palette keeps the other colour if it was set by an earlier
    // call.
    QPalette palette = widget->palette();
    if (param == PresParam::BackgroundColor) {
      palette.setColor(QPalette::Window, color);
      // Without this a child widget normally lets its parent's background show through, and the
      // colour would not be seen.
      widget->setAutoFillBackground(true);
    } else {
      palette.setColor(QPalette::WindowText, color);
    }
    widget->setPalette(palette);
  });
}

void QtMainDialogPort::EnableItem(ItemId item, bool enabled) {
  OnWindowThread([&] {
    if (QWidget* widget = Item(item)) widget->setEnabled(enabled);
  });
}

bool QtMainDialogPort::IsItemChecked(ItemId item) {
  bool checked = false;
  OnWindowThread([&] {
    if (auto* button = qobject_cast<QAbstractButton*>(Item(item))) checked = button->isChecked();
  });
  return checked;
}

int32_t QtMainDialogPort::ListItemCount(ItemId list) {
  int32_t count = 0;
  OnWindowThread([&] {
    if (auto* box = qobject_cast<QListWidget*>(Item(list))) count = box->count();
  });
  return count;
}

int32_t QtMainDialogPort::InsertListItem(ItemId list, int32_t index, std::string_view text) {
  int32_t inserted = kNoListItem;
  OnWindowThread([&] {
    auto* box = qobject_cast<QListWidget*>(Item(list));
    if (!box) return;
    const QString value = ToQString(text);
    int32_t at = index;
    // The named positions are tested before the check for negative numbers, so their own values
    // don't matter there. An index past the end appends: 7 in a list of three inserts at 3.
    if (index == kListSortAscending) {
      at = 0;
      while (at < box->count() && box->item(at)->text() <= value) ++at;
    } else if (index == kListEnd || index > box->count()) {
      at = box->count();
    } else if (index < 0) {
      return;
    }
    box->insertItem(at, value);
    inserted = at;
  });
  return inserted;
}

void QtMainDialogPort::DeleteListItem(ItemId list, int32_t index) {
  OnWindowThread([&] {
    auto* box = qobject_cast<QListWidget*>(Item(list));
    // takeItem only unhooks the item and hands it to the caller, so it has to be deleted here.
    if (ValidIndex(box, index)) delete box->takeItem(index);
  });
}

void QtMainDialogPort::DeleteAllListItems(ItemId list) {
  OnWindowThread([&] {
    if (auto* box = qobject_cast<QListWidget*>(Item(list))) box->clear();
  });
}

void QtMainDialogPort::SetListItemHandle(ItemId list, int32_t index, uint32_t handle) {
  OnWindowThread([&] {
    auto* box = qobject_cast<QListWidget*>(Item(list));
    if (ValidIndex(box, index)) box->item(index)->setData(kHandleRole, QVariant::fromValue(handle));
  });
}

uint32_t QtMainDialogPort::ListItemHandle(ItemId list, int32_t index) {
  uint32_t handle = 0;
  OnWindowThread([&] {
    auto* box = qobject_cast<QListWidget*>(Item(list));
    if (ValidIndex(box, index)) handle = box->item(index)->data(kHandleRole).toUInt();
  });
  return handle;
}

int32_t QtMainDialogPort::ListSelection(ItemId list) {
  int32_t selected = kNoListItem;
  OnWindowThread([&] {
    auto* box = qobject_cast<QListWidget*>(Item(list));
    if (!box) return;
    // Looks at the selection and not the current row, because Qt can have a current item that
    // isn't selected. With several selected, the first counts.
    for (int i = 0; i < box->count(); ++i) {
      if (box->item(i)->isSelected()) {
        selected = i;
        return;
      }
    }
  });
  return selected;
}

void QtMainDialogPort::SelectListItem(ItemId list, int32_t index) {
  OnWindowThread([&] {
    auto* box = qobject_cast<QListWidget*>(Item(list));
    if (ValidIndex(box, index)) box->setCurrentRow(index);
  });
}

int32_t QtMainDialogPort::FindListItemByHandle(ItemId list, uint32_t handle) {
  int32_t found = kNoListItem;
  OnWindowThread([&] {
    auto* box = qobject_cast<QListWidget*>(Item(list));
    if (!box) return;
    found = IndexOfHandle(box, handle);
  });
  return found;
}

// Finds the selection and reads its handle in one call, so the list cannot change between the two
// as it could with ListSelection followed by ListItemHandle. No selection gives 0.
uint32_t QtMainDialogPort::SelectedItemHandle(ItemId list) {
  uint32_t handle = 0;
  OnWindowThread([&] {
    auto* box = qobject_cast<QListWidget*>(Item(list));
    if (!box) return;
    for (int i = 0; i < box->count(); ++i) {
      if (box->item(i)->isSelected()) {
        handle = box->item(i)->data(kHandleRole).toUInt();
        return;
      }
    }
  });
  return handle;
}

void QtMainDialogPort::ApplyListChanges(ItemId list, const std::vector<ListChange>& changes) {
  OnWindowThread([&] {
    auto* box = qobject_cast<QListWidget*>(Item(list));
    if (!box) return;
    // The earlier state is put back at the end, so a caller that had already switched repainting
    // off keeps it off.
    const bool updates = box->updatesEnabled();
    box->setUpdatesEnabled(false);
    // How many items carry each handle, so a delete of a handle that no item
    // has (every newcomer's) costs no walk through the list.
    QHash<uint32_t, int> handles;
    for (int i = 0; i < box->count(); ++i) ++handles[box->item(i)->data(kHandleRole).toUInt()];
    // A player's entry is replaced when the lobby reports it anew; the user's
    // selection goes with it to the new entry, and with a player who leaves,
    // to nobody.
    QSet<uint32_t> selectedReplaced;
    // Changes apply strictly in order. If the selected entry has handle 7, deleting 7 notes it and
    // inserting 7 later selects the new entry. The note lasts for this batch only, so both halves
    // of a replacement must come in the same one.
    for (const ListChange& change : changes) {
      switch (change.kind) {
        case ListChange::Kind::DeleteAll:
          box->clear();
          handles.clear();
          // Inserts after a full clear must not bring back a selection noted before it.
          selectedReplaced.clear();
          break;
        case ListChange::Kind::DeleteByHandle:
          // value() gives 0 for an unknown handle without adding an entry, as operator[] would.
          if (handles.value(change.handle) == 0) break;
          if (int32_t index = IndexOfHandle(box, change.handle); index != kNoListItem) {
            if (box->item(index)->isSelected()) {
              // Qt would hand the selection to a neighbour, whom the user never chose.
              selectedReplaced.insert(change.handle);
              // Current item and selection are separate states in Qt, so both are cleared, and
              // before the item is taken out.
              box->setCurrentItem(nullptr);
              box->clearSelection();
            }
            delete box->takeItem(index);
            --handles[change.handle];
          }
          break;
        case ListChange::Kind::InsertSorted: {
          // The note is part of the shown text and therefore of the sort order.
          const QString value = ToQString(change.text) + QString::fromUtf8(change.note);
          auto* item = new QListWidgetItem(value);
          item->setData(kHandleRole, QVariant::fromValue(change.handle));
          // The binary search needs the whole list in text order; an item put in elsewhere by
          // index could send it to the wrong place.
          box->insertItem(SortedPlace(box, value), item);
          ++handles[change.handle];
          // remove() is true only once for a noted handle, so a second insert with the same handle
          // doesn't take the selection.
          if (selectedReplaced.remove(change.handle)) box->setCurrentItem(item);
          break;
        }
      }
    }
    box->setUpdatesEnabled(updates);
  });
}

BoxAnswer QtMainDialogPort::ShowMessageBox(const MessageBoxRequest& request) {
  // The owner is looked up when the box is made; once the dialog is detached the box has no owner
  // and isn't modal.
  return ShowMessageBoxFor(windowThread_, windows_, request, [this]() -> QWidget* { return dialog_.data(); });
}

WindowHandle QtMainDialogPort::OpenMessageBox(const MessageBoxRequest& request) {
  // The namespace is spelled out because this member hides the free function of the same name.
  return quorvil::OpenMessageBox(windows_, request, [this]() -> QWidget* { return dialog_.data(); });
}

void QtMainDialogPort::AppendChatLine(const std::string& latin1, bool attention) {
  // The line is captured by value, since the caller may be long gone when the work runs.
  windowThread_.Post([this, latin1, attention] {
    if (chat_) chat_->AppendLine(latin1, attention);
  });
}

void QtMainDialogPort::ShowChatState(ChatState state) {
  windowThread_.Post([this, state] {
    if (chat_) chat_->ShowState(state);
  });
}

void QtMainDialogPort::RunAsOneCall(const std::function<void()>& work) { OnWindowThread(work); }

WindowHandle QtMainDialogPort::OpenInvitationStatus() {
  return OpenInvitationStatusDialog(windows_, [this](WindowHandle handle, InvitationStatusDialog* dialog) {
    // An entry turns null when its dialog is destroyed; sweeping at each opening keeps the map
    // from growing.
    std::erase_if(statusDialogs_, [](const auto& entry) { return entry.second.isNull(); });
    statusDialogs_[handle] = dialog;
  });
}

void QtMainDialogPort::SetWindowItemText(WindowHandle window, ItemId item, std::string_view text) {
  OnWindowThread([&] {
    auto it = statusDialogs_.find(window);
    // An entry can outlive its dialog, so both the handle and the pointer are tested; text for a
    // closed window is dropped.
    if (it != statusDialogs_.end() && it->second) SetControlText(it->second->Item(item), ToQString(text));
  });
}

void QtMainDialogPort::ReleaseModuleWindows(const void* addressInModule) {
  Dl_info module{};
  // The load address identifies the module. An address that lies in no loaded object leaves
  // nothing to compare with, so no window is touched.
  if (!addressInModule || ::dladdr(addressInModule, &module) == 0 || !module.dli_fbase) return;
  OnWindowThread([&] {
    // Only the last use of the module in the process comes here, so every
    // window of it left now is a leftover. A widget of the module's own
    // class has its virtual table in the module.
    const auto fromModule = [&](QWidget* widget) {
      Dl_info info{};
      // Reads the virtual table pointer from the start of the object, where the usual C++ ABI on
      // Unix systems puts it. A plain Qt widget that the module created has its table in Qt's
      // library, so it doesn't match and stays.
      const void* table = *reinterpret_cast<void* const*>(widget);
      return ::dladdr(table, &info) != 0 && info.dli_fbase == module.dli_fbase;
    };
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (fromModule(widget)) delete widget;
    }
    // Calls the module queued for this thread run now, while its code is there.
    QCoreApplication::sendPostedEvents();
  });
}

void QtMainDialogPort::PostClose() {
  // Posted, so the caller doesn't wait for the window to close; after Detach the function is empty
  // and the request lapses.
  windowThread_.Post([this] {
    if (closeFrame_) closeFrame_();
  });
}

}  // namespace quorvil
