// The UI layer from other threads: each test makes its own window thread
// object, window table, port and main window on the process's first thread.

#include "client/core/process/ClientGlobals.h"
#include "client/core/process/ListMutex.h"
#include "client/core/window/DialogControls.h"
#include "client/core/process/Settings.h"
#include "client/core/process/PmAttachment.h"
#include "client/ui/MainDialog.h"
#include "client/ui/MainWindow.h"
#include "client/ui/MessageBoxes.h"
#include "client/ui/QtMainDialogPort.h"
#include "client/ui/WindowThread.h"
#include "client/core/window/WindowTable.h"
#include "tests/client/QtTestApplication.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvil {
namespace {

using testing::ProcessEventsUntil;
using testing::TestApplication;

// What the main dialog's fields tell the server link.
class RecordingLobby : public LobbyLink {
public:
  bool PostLine(std::string_view text) override {
    posted.emplace_back(text);
    return true;
  }
  void RequestReconnect() override { ++reconnects; }
  void AnnounceDirectAddress(int32_t, int32_t) override {}
  std::vector<std::string> posted;
  int reconnects = 0;
};

// Everything one test needs of the UI. The order of the members matters: the table and the port
// refer to windowThread, and frame uses the port and the lobby, so frame comes last and is
// destroyed first.
struct Window {
  Window() {
    // Qt needs its application object before the first widget, which is why frame is made in the
    // body and not with the other members.
    TestApplication();
    DialogCommands commands;
    commands.lobby = &lobby;
    frame = std::make_unique<MainWindow>(&qtPort, commands, [this] { closed = true; });
    qtPort.Attach(frame->Dialog(), [] {});
    frame->show();
  }
  // Closing the window thread first turns away new calls, CloseAll then ends the open boxes and
  // their waits, and Detach parts the port from a dialog that still exists. A test may have done
  // these steps already, so they must bear being repeated.
  ~Window() {
    windowThread.Close();
    windows.CloseAll();
    qtPort.Detach();
  }
  WindowThread windowThread;
  WindowTable windows{windowThread};
  QtMainDialogPort qtPort{windowThread, windows};
  MainDialogPort* const port = &qtPort;
  RecordingLobby lobby;
  bool closed = false;
  std::unique_ptr<MainWindow> frame;
};

// Runs work on a thread of its own while this thread serves the windows.
void OnOtherThread(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread other([&] {
    AttachThreadToPm();
    work();
    DetachThreadFromPm();
    done = true;
  });
  // The port's calls wait for this thread to serve them. Going straight to the join would leave
  // both threads waiting for each other.
  EXPECT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
  // The join also makes the plain variables that work has written readable here without a lock.
  other.join();
}

TEST(UiLayerTest, ChangesFromAnotherThreadReadBack) {
  Window window;
  std::string name, status;
  // The starting values differ from the expected 2, -1 and 0, so work that never ran cannot pass.
  int32_t found = -2, missing = -2;
  uint32_t selected = 1;
  MainDialogPort* port = window.port;
  OnOtherThread([&] {
    SetDlgItemString(port, kUserNameField, "Somebody");
    name = QueryDlgItemString(port, kUserNameField);
    SetStatusText(port, "Connected to server.");
    SetStatusPresParam(port, PresParam::BackgroundColor, Rgb(0, 128, 0));
    status = QueryDlgItemString(port, kStatusLine);
    // The handle is attached right after each insertion, because an index holds only until the
    // next one. Carol goes in at 0, Alice at 0 moves her to 1, and Bob at 1 moves her to 2.
    for (auto [text, handle] : {std::pair{"Carol", 30u}, {"Alice", 10u}, {"Bob", 20u}}) {
      int32_t index = port->InsertListItem(kPlayersList, kListSortAscending, text);
      port->SetListItemHandle(kPlayersList, index, handle);
    }
    found = FindListItemByHandle(port, kPlayersList, 30);
    missing = FindListItemByHandle(port, kPlayersList, 99);
    selected = SelectedItemHandle(port, kPlayersList);
  });
  EXPECT_EQ(name, "Somebody");
  EXPECT_EQ(status, "Connected to server.");
  EXPECT_EQ(found, 2) << "sorted: Alice, Bob, Carol";
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(selected, 0u);
  auto* statusLine = static_cast<QLabel*>(window.frame->Dialog()->Item(kStatusLine));
  EXPECT_EQ(statusLine->palette().color(QPalette::Window), QColor(0, 128, 0));
}

TEST(UiLayerTest, EntryFieldsKeepTheirLimits) {
  Window window;
  MainDialogPort* port = window.port;
  std::string name;
  OnOtherThread([&] {
    // Text from the program is held to the field's limit too: of 30 characters the first 20 stay,
    // and the call is not refused.
    SetDlgItemString(port, kUserNameField, std::string(30, 'n'));
    name = QueryDlgItemString(port, kUserNameField);
  });
  EXPECT_EQ(name, std::string(20, 'n'));
}

TEST(UiLayerTest, CallsFromTheWindowThreadRunDirectly) {
  Window window;
  MainDialogPort* port = window.port;
  SetDlgItemString(port, kServerField, "host:1");  // would deadlock if it waited for itself
  EXPECT_EQ(QueryDlgItemString(port, kServerField), "host:1");
}

// Answers a visible box with the given button, once it shows.
QMessageBox* FindBox(const QString& text) {
  // Looks only, and clicks nothing. Dialogs are top-level even when they have a parent, so boxes
  // of both owners are found. Hidden ones are passed over, and the first match wins, so boxes open
  // together need different texts. Widgets belong to the first thread, so call it there.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->isVisible() && box->text() == text) return box;
  }
  return nullptr;
}

TEST(UiLayerTest, TwoThreadsEachGetTheirOwnAnswer) {
  Window window;
  MainDialogPort* port = window.port;
  std::atomic<BoxAnswer> first{BoxAnswer::None}, second{BoxAnswer::None};
  std::atomic<int> finished{0};
  const auto ask = [&](const char* text, std::atomic<BoxAnswer>& answer) {
    // The pointer is copied because the parameter is gone once ask returns, while the thread still
    // runs. The answer refers to an atomic of the test, which outlives the thread.
    return std::thread([&, text] {
      answer = ShowMessageBox(port, {BoxOwner::Desktop, text, "Invitation", BoxButtons::YesNo, BoxIcon::Question});
      // Counted after the answer is stored, so a count of 2 means that both answers are there.
      ++finished;
    });
  };
  std::thread a = ask("First?", first), b = ask("Second?", second);
  // Both are open at once, and neither blocks the main window.
  ASSERT_TRUE(ProcessEventsUntil([] { return FindBox("First?") && FindBox("Second?"); }));
  EXPECT_EQ(FindBox("First?")->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The second box is answered first, so neither wait may depend on the other one ending. The
  // different buttons would reveal swapped answers.
  FindBox("Second?")->button(QMessageBox::No)->click();
  FindBox("First?")->button(QMessageBox::Yes)->click();
  EXPECT_TRUE(ProcessEventsUntil([&] { return finished == 2; }));
  a.join();
  b.join();
  EXPECT_EQ(first, BoxAnswer::Yes);
  EXPECT_EQ(second, BoxAnswer::No);
}

TEST(UiLayerTest, ABoxShowsEachLineEndAsOneBreak) {
  Window window;
  MainDialogPort* port = window.port;
  std::atomic<bool> finished{false};
  std::thread asker([&] {
    // LF CR as the invitation's question has it, and CR LF.
    ShowMessageBox(port, {BoxOwner::Desktop, "Anna is inviting you!\n\rDo you accept it?\r\nSay so.", "Invitation",
                          BoxButtons::YesNo, BoxIcon::Question});
    finished = true;
  });
  // Two pairs of line end characters become two breaks. Turning each CR and LF into a break by
  // itself would show an empty line after each sentence.
  const QString shown = QStringLiteral("Anna is inviting you!\nDo you accept it?\nSay so.");
  ASSERT_TRUE(ProcessEventsUntil([&] { return FindBox(shown); }));
  FindBox(shown)->button(QMessageBox::No)->click();
  EXPECT_TRUE(ProcessEventsUntil([&] { return finished.load(); }));
  asker.join();
}

TEST(UiLayerTest, ANamedLabelTellsScreenReadersItsTextAsItsDescription) {
  Window window;
  MainDialogPort* port = window.port;
  OnOtherThread([&] { SetStatusText(port, "Connected to server."); });
  auto* statusLine = static_cast<QLabel*>(window.frame->Dialog()->Item(kStatusLine));
  // Qt gives screen readers the accessible name in place of a label's text. With the name fixed at
  // "Status", the changing text has to reach them as the description.
  EXPECT_EQ(statusLine->accessibleName(), "Status");
  EXPECT_EQ(statusLine->accessibleDescription(), "Connected to server.");
}

TEST(UiLayerTest, DialogBoxesAreModalToTheMainDialog) {
  Window window;
  MainDialogPort* port = window.port;
  std::atomic<bool> finished{false};
  std::thread asker([&] {
    ShowMessageBox(port, {BoxOwner::MainDialog, "Please select a player to play with!", "", BoxButtons::Ok, BoxIcon::Error});
    finished = true;
  });
  ASSERT_TRUE(ProcessEventsUntil([] { return FindBox("Please select a player to play with!"); }));
  QMessageBox* box = FindBox("Please select a player to play with!");
  // A box owned by the main dialog blocks that dialog until it is answered, whereas the Desktop
  // boxes in the test above stay non-modal.
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->parentWidget(), static_cast<QWidget*>(window.frame->Dialog()));
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(ProcessEventsUntil([&] { return finished.load(); }));
  asker.join();
}

TEST(UiLayerTest, ListChangesFromAnotherThreadApplyInOrder) {
  Window window;
  MainDialogPort* port = window.port;
  int32_t bea = -2, gone = -2, count = -1;
  OnOtherThread([&] {
    using Kind = ListChange::Kind;
    // Old goes with DeleteAll, and the next four give Alice, Bob, Carol, \xC4rger. Deleting handle
    // 20 removes Bob, and Bea takes over that handle at index 1. Handle 99 matches nothing and
    // must not disturb the rest, so four entries remain.
    port->ApplyListChanges(kPlayersList, {
        {Kind::InsertSorted, 5, "Old", {}},
        {Kind::DeleteAll, 0, {}, {}},
        {Kind::InsertSorted, 30, "Carol", {}},
        {Kind::InsertSorted, 10, "Alice", {}},
        {Kind::InsertSorted, 20, "Bob", {}},
        {Kind::InsertSorted, 40, "\xC4rger", {}},
        {Kind::DeleteByHandle, 20, {}, {}},
        {Kind::InsertSorted, 20, "Bea", {}},
        {Kind::DeleteByHandle, 99, {}, {}},
    });
    bea = FindListItemByHandle(port, kPlayersList, 20);
    gone = FindListItemByHandle(port, kPlayersList, 5);
    count = port->ListItemCount(kPlayersList);
  });
  EXPECT_EQ(bea, 1);
  EXPECT_EQ(gone, -1);
  EXPECT_EQ(count, 4);
  auto* list = static_cast<QListWidget*>(window.frame->Dialog()->Item(kPlayersList));
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  // The last name sorts by its byte value, 0xC4 after the 0x43 of "C", and not beside the A as a
  // German dictionary would have it.
  EXPECT_EQ(texts, (QStringList{"Alice", "Bea", "Carol", QString::fromLatin1("\xC4rger")}));
  // A list left with its updates off would no longer repaint.
  EXPECT_TRUE(list->updatesEnabled());
}

TEST(UiLayerTest, ASelectedPlayerReportedAnewStaysSelected) {
  Window window;
  MainDialogPort* port = window.port;
  using Kind = ListChange::Kind;
  OnOtherThread([&] {
    port->ApplyListChanges(kPlayersList, {{Kind::InsertSorted, 10, "Alice", {}}, {Kind::InsertSorted, 20, "Bob", {}}});
  });
  auto* list = static_cast<QListWidget*>(window.frame->Dialog()->Item(kPlayersList));
  // Row 1 is Bob, handle 20.
  list->setCurrentRow(1);
  uint32_t afterReplace = 0, afterOthers = 0, afterLeaving = 1;
  OnOtherThread([&] {
    // A changed player arrives as a deletion and an insertion with the same handle in one batch,
    // so the selection has to follow the handle and not the item.
    port->ApplyListChanges(kPlayersList, {{Kind::DeleteByHandle, 20, {}, {}}, {Kind::InsertSorted, 20, "Bob <127.0.0.1:4000>", {}}});
    afterReplace = port->SelectedItemHandle(kPlayersList);
    port->ApplyListChanges(kPlayersList, {{Kind::DeleteByHandle, 10, {}, {}}, {Kind::InsertSorted, 10, "Alice <127.0.0.1:4001>", {}}});
    afterOthers = port->SelectedItemHandle(kPlayersList);
    // Without a new entry for handle 20 the selection must end at 0. Qt on its own would move the
    // current row to a neighbour when the current item is removed, and an invitation could then go
    // to the wrong player.
    port->ApplyListChanges(kPlayersList, {{Kind::DeleteByHandle, 20, {}, {}}});
    afterLeaving = port->SelectedItemHandle(kPlayersList);
  });
  EXPECT_EQ(afterReplace, 20u);
  EXPECT_EQ(afterOthers, 20u);  // another player's entry takes nobody's selection
  EXPECT_EQ(afterLeaving, 0u);  // a player who left is not replaced by anyone
}

TEST(UiLayerTest, SettingsFieldsActWhenTheyLoseTheFocus) {
  Window window;
  auto* name = static_cast<QLineEdit*>(window.frame->Dialog()->Item(kUserNameField));
  auto* server = static_cast<QLineEdit*>(window.frame->Dialog()->Item(kServerField));
  // The events are sent straight to the field and handled before sendEvent returns, so the test
  // does not depend on which window the desktop has made active.
  const auto focus = [](QWidget* field, QEvent::Type type) {
    QFocusEvent event(type, Qt::TabFocusReason);
    QApplication::sendEvent(field, &event);
  };
  name->setText("Bob");
  focus(name, QEvent::FocusIn);
  // This name is not accepted: the field falls back to the text it had when the focus came, and no
  // line is posted.
  name->setText("O'Neil");
  focus(name, QEvent::FocusOut);
  EXPECT_EQ(name->text(), "Bob");

  EXPECT_TRUE(window.lobby.posted.empty());

  // The address is shared by the whole process, so the test sets its own starting value.
  ServerAddress.Set("localhost:630");
  server->setText("localhost:630");
  focus(server, QEvent::FocusIn);
  // An address without a port number is refused. The field shows the old one again and the link is
  // left alone; the valid address further down is stored and causes exactly one reconnect.
  server->setText("host:");
  focus(server, QEvent::FocusOut);
  EXPECT_EQ(server->text(), "localhost:630");
  EXPECT_EQ(window.lobby.reconnects, 0);
  focus(server, QEvent::FocusIn);
  server->setText("127.0.0.1:6300");
  focus(server, QEvent::FocusOut);
  EXPECT_EQ(ServerAddress.Get(), "127.0.0.1:6300");
  EXPECT_EQ(window.lobby.reconnects, 1);
}

// What the user saw counts: the stored name that the program writes into the
// focused field, a trip to another window, and the window's close are not
// the user changing the field.
TEST(UiLayerTest, OnlyTheUsersChangeOfTheNameIsSent) {
  Window window;
  auto* name = static_cast<QLineEdit*>(window.frame->Dialog()->Item(kUserNameField));
  const auto focus = [](QWidget* field, QEvent::Type type, Qt::FocusReason reason = Qt::TabFocusReason) {
    QFocusEvent event(type, reason);
    QApplication::sendEvent(field, &event);
  };
  name->setText("");
  focus(name, QEvent::FocusIn);
  // The text now differs from what it was at the focus, yet nothing may be sent: a write by the
  // program moves the starting point of the comparison.
  SetDlgItemString(window.port, kUserNameField, "Stored");  // the settings, written after the focus came
  focus(name, QEvent::FocusOut);
  EXPECT_TRUE(window.lobby.posted.empty());

  focus(name, QEvent::FocusIn);
  name->setText("Typed");
  // This reason means that the whole window lost or gained the focus, so the edit is still going
  // on. If the return took "Typed" as its new starting point, the last focus loss would see no
  // change and the name would never be sent.
  focus(name, QEvent::FocusOut, Qt::ActiveWindowFocusReason);  // to another window and back
  focus(name, QEvent::FocusIn, Qt::ActiveWindowFocusReason);
  EXPECT_TRUE(window.lobby.posted.empty());
  focus(name, QEvent::FocusOut);
  EXPECT_EQ(window.lobby.posted, std::vector<std::string>{"SET NAME \"Typed\""});

  focus(name, QEvent::FocusIn);
  name->setText("Unsent");
  // The field loses the focus as its window goes. The one line counted below is still the earlier
  // "Typed".
  window.frame->close();
  focus(name, QEvent::FocusOut);
  EXPECT_TRUE(window.closed);
  EXPECT_EQ(window.lobby.posted.size(), 1u) << "closing the window sends no name";
}

// Boxes in the window table: opened by one thread, closed by its handle from
// another, waited for by the opener.
TEST(UiLayerTest, ABoxClosedByItsHandleFromAnotherThreadEndsItsWait) {
  Window window;
  std::atomic<WindowHandle> box{kNoWindow};
  // -2 stands for "still waiting". The opener stores how before waited, so once waited has
  // changed, both can be read.
  std::atomic<int> waited{-2};
  std::atomic<WindowTable::Wait> how{WindowTable::Wait::TimedOut};
  std::thread opener([&] {
    box = window.port->OpenMessageBox({BoxOwner::Desktop, "Play?", "Invitation", BoxButtons::YesNo, BoxIcon::Question});
    int result = 0;
    how = window.windows.WaitForEnd(box, &result);
    waited = result;
  });
  ASSERT_TRUE(ProcessEventsUntil([] { return FindBox("Play?"); }));
  std::thread closer([&] { window.windows.Close(box); });
  ASSERT_TRUE(ProcessEventsUntil([&] { return waited != -2; }));
  opener.join();
  closer.join();
  EXPECT_EQ(how, WindowTable::Wait::Ended);
  EXPECT_EQ(waited, static_cast<int>(BoxAnswer::None));
  // The wait may end before the box has left the screen, so its going is waited for and not
  // checked at once.
  EXPECT_TRUE(ProcessEventsUntil([] { return !FindBox("Play?"); }));
  EXPECT_EQ(window.windows.OpenCount(), 0u);
}

TEST(UiLayerTest, CallsAfterTheLoopHasEndedReturnAtOnce) {
  Window window;
  MainDialogPort* port = window.port;
  // A caller already waiting for a box when the loop ends gets no answer.
  std::atomic<BoxAnswer> waiting{BoxAnswer::Ok};
  std::atomic<bool> returned{false};
  std::thread asker([&] {
    waiting = ShowMessageBox(port, {BoxOwner::Desktop, "Pending", "t", BoxButtons::Ok, BoxIcon::Error});
    returned = true;
  });
  ASSERT_TRUE(ProcessEventsUntil([] { return FindBox("Pending"); }));
  // The same steps in the same order as in ~Window, which runs them again at the end of this test.
  window.windowThread.Close();
  window.windows.CloseAll();
  window.qtPort.Detach();
  window.frame.reset();
  asker.join();  // returns without the loop running
  EXPECT_TRUE(returned);
  EXPECT_EQ(waiting, BoxAnswer::None);

  // Late calls from another thread, with nobody serving them: no block, no effect.
  std::thread late([port] {
    // With the loop gone, queries give their neutral values: empty text, -1 for an entry, None for
    // an answer.
    SetStatusText(port, "late");
    EXPECT_EQ(QueryDlgItemString(port, kStatusLine), "");
    EXPECT_EQ(FindListItemByHandle(port, kPlayersList, 1), -1);
    EXPECT_EQ(ShowMessageBox(port, {BoxOwner::Desktop, "late", "", BoxButtons::Ok, BoxIcon::Error}), BoxAnswer::None);
    port->PostClose();
  });
  late.join();
  // This is the window's own thread, where calls otherwise run directly; after Close the work is
  // dropped and the result is false.
  EXPECT_FALSE(window.windowThread.Call([] { FAIL() << "ran after the end"; }));
  EXPECT_EQ(window.port->OpenMessageBox({}), kNoWindow);
}

#ifndef NDEBUG
// A thread that waits for the window thread while it holds a list mutex can
// deadlock with it; builds with assertions stop it at the call.
TEST(UiLayerDeathTest, ACallToTheWindowWhileHoldingAListMutexIsCaught) {
  // This style starts the test program anew for the child instead of only forking, which matters
  // in a process where earlier tests have used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The objects are made inside the statement, so they exist only in the child process. The last
  // argument has to match what the child prints as it dies.
  EXPECT_DEATH(
      {
        WindowThread windowThread;
        ListMutex mutex;
        std::thread([&] {
          ListMutex::Lock lock(mutex);
          windowThread.Call([] {});
        }).join();
      },
      "holding a list mutex");
}
#endif

}  // namespace
}  // namespace quorvil
