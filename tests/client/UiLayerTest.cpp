// The UI layer from other threads. The tests share the one window thread of
// the process; the last one closes it, so they run in this order.

#include "client/core/ClientGlobals.h"
#include "client/core/DialogControls.h"
#include "client/core/Settings.h"
#include "client/core/PmAttachment.h"
#include "client/ui/MainDialog.h"
#include "client/ui/MainWindow.h"
#include "client/ui/MessageBoxes.h"
#include "client/ui/QtMainDialogPort.h"
#include "client/ui/WindowThread.h"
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

struct Window {
  Window() {
    TestApplication();
    WindowThread::Create();
    static QtMainDialogPort* installed = new QtMainDialogPort;
    port = installed;
    InstallMainDialogPort(port);
    frame = std::make_unique<MainWindow>();
    port->Attach(frame->Dialog(), [] {});
    frame->show();
  }
  ~Window() { port->Detach(); }
  QtMainDialogPort* port;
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
  EXPECT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
  other.join();
}

TEST(UiLayerTest, ChangesFromAnotherThreadReadBack) {
  Window window;
  std::string name, status;
  int32_t found = -2, missing = -2;
  uint32_t selected = 1;
  OnOtherThread([&] {
    SetDlgItemString(kUserNameField, "Somebody");
    name = QueryDlgItemString(kUserNameField);
    SetStatusText("Connected to server.");
    SetStatusPresParam(PresParam::BackgroundColor, Rgb(0, 128, 0));
    status = QueryDlgItemString(kStatusLine);
    auto* port = MainDialogWindow();
    for (auto [text, handle] : {std::pair{"Carol", 30u}, {"Alice", 10u}, {"Bob", 20u}}) {
      int32_t index = port->InsertListItem(kPlayersList, kListSortAscending, text);
      port->SetListItemHandle(kPlayersList, index, handle);
    }
    found = FindListItemByHandle(kPlayersList, 30);
    missing = FindListItemByHandle(kPlayersList, 99);
    selected = SelectedItemHandle(kPlayersList);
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
  std::string name;
  OnOtherThread([&] {
    SetDlgItemString(kUserNameField, std::string(30, 'n'));
    name = QueryDlgItemString(kUserNameField);
  });
  EXPECT_EQ(name, std::string(20, 'n'));
}

TEST(UiLayerTest, CallsFromTheWindowThreadRunDirectly) {
  Window window;
  SetDlgItemString(kServerField, "host:1");  // would deadlock if it waited for itself
  EXPECT_EQ(QueryDlgItemString(kServerField), "host:1");
}

// Answers a visible box with the given button, once it shows.
QMessageBox* FindBox(const QString& text) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->isVisible() && box->text() == text) return box;
  }
  return nullptr;
}

TEST(UiLayerTest, TwoThreadsEachGetTheirOwnAnswer) {
  Window window;
  std::atomic<BoxAnswer> first{BoxAnswer::None}, second{BoxAnswer::None};
  std::atomic<int> finished{0};
  const auto ask = [&](const char* text, std::atomic<BoxAnswer>& answer) {
    return std::thread([&, text] {
      answer = ShowMessageBox({BoxOwner::Desktop, text, "Invitation", BoxButtons::YesNo, BoxIcon::Question});
      ++finished;
    });
  };
  std::thread a = ask("First?", first), b = ask("Second?", second);
  // Both are open at once, and neither blocks the main window.
  ASSERT_TRUE(ProcessEventsUntil([] { return FindBox("First?") && FindBox("Second?"); }));
  EXPECT_EQ(FindBox("First?")->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  FindBox("Second?")->button(QMessageBox::No)->click();
  FindBox("First?")->button(QMessageBox::Yes)->click();
  EXPECT_TRUE(ProcessEventsUntil([&] { return finished == 2; }));
  a.join();
  b.join();
  EXPECT_EQ(first, BoxAnswer::Yes);
  EXPECT_EQ(second, BoxAnswer::No);
}

TEST(UiLayerTest, DialogBoxesAreModalToTheMainDialog) {
  Window window;
  std::atomic<bool> finished{false};
  std::thread asker([&] {
    ShowMessageBox({BoxOwner::MainDialog, "Please select a player to play with!", "", BoxButtons::Ok, BoxIcon::Error});
    finished = true;
  });
  ASSERT_TRUE(ProcessEventsUntil([] { return FindBox("Please select a player to play with!"); }));
  QMessageBox* box = FindBox("Please select a player to play with!");
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->parentWidget(), static_cast<QWidget*>(window.frame->Dialog()));
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(ProcessEventsUntil([&] { return finished.load(); }));
  asker.join();
}

TEST(UiLayerTest, ListChangesFromAnotherThreadApplyInOrder) {
  Window window;
  int32_t bea = -2, gone = -2, count = -1;
  OnOtherThread([&] {
    using Kind = ListChange::Kind;
    MainDialogWindow()->ApplyListChanges(kPlayersList, {
        {Kind::InsertSorted, 5, "Old"},
        {Kind::DeleteAll, 0, {}},
        {Kind::InsertSorted, 30, "Carol"},
        {Kind::InsertSorted, 10, "Alice"},
        {Kind::InsertSorted, 20, "Bob"},
        {Kind::InsertSorted, 40, "\xC4rger"},
        {Kind::DeleteByHandle, 20, {}},
        {Kind::InsertSorted, 20, "Bea"},
        {Kind::DeleteByHandle, 99, {}},
    });
    bea = FindListItemByHandle(kPlayersList, 20);
    gone = FindListItemByHandle(kPlayersList, 5);
    count = MainDialogWindow()->ListItemCount(kPlayersList);
  });
  EXPECT_EQ(bea, 1);
  EXPECT_EQ(gone, -1);
  EXPECT_EQ(count, 4);
  auto* list = static_cast<QListWidget*>(window.frame->Dialog()->Item(kPlayersList));
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  EXPECT_EQ(texts, (QStringList{"Alice", "Bea", "Carol", QString::fromLatin1("\xC4rger")}));
  EXPECT_TRUE(list->updatesEnabled());
}

TEST(UiLayerTest, SettingsFieldsActWhenTheyLoseTheFocus) {
  Window window;
  auto* name = static_cast<QLineEdit*>(window.frame->Dialog()->Item(kUserNameField));
  auto* server = static_cast<QLineEdit*>(window.frame->Dialog()->Item(kServerField));
  const auto focus = [](QWidget* field, QEvent::Type type) {
    QFocusEvent event(type, Qt::TabFocusReason);
    QApplication::sendEvent(field, &event);
  };
  name->setText("Bob");
  focus(name, QEvent::FocusIn);
  name->setText("O'Neil");
  focus(name, QEvent::FocusOut);
  EXPECT_EQ(name->text(), "Bob");

  ReconnectRequested.Clear();
  const std::string before = ServerAddress.Get();
  server->setText("localhost:630");
  focus(server, QEvent::FocusIn);
  server->setText("host:");
  focus(server, QEvent::FocusOut);
  EXPECT_EQ(server->text(), "localhost:630");
  EXPECT_FALSE(ReconnectRequested.IsSet());
  focus(server, QEvent::FocusIn);
  server->setText("127.0.0.1:6300");
  focus(server, QEvent::FocusOut);
  EXPECT_EQ(ServerAddress.Get(), "127.0.0.1:6300");
  EXPECT_TRUE(ReconnectRequested.IsSet());
  ReconnectRequested.Clear();
  ServerAddress.Set(before);
}

// Last: it ends the window thread's loop for the rest of the process.
TEST(UiLayerTest, CallsAfterTheLoopHasEndedReturnAtOnce) {
  Window window;
  // A caller already waiting for a box when the loop ends gets no answer.
  std::atomic<BoxAnswer> waiting{BoxAnswer::Ok};
  std::atomic<bool> returned{false};
  std::thread asker([&] {
    waiting = ShowMessageBox({BoxOwner::Desktop, "Pending", "t", BoxButtons::Ok, BoxIcon::Error});
    returned = true;
  });
  ASSERT_TRUE(ProcessEventsUntil([] { return FindBox("Pending"); }));
  WindowThread::Instance()->Close();
  CloseAllMessageBoxes();
  window.port->Detach();
  window.frame.reset();
  asker.join();  // returns without the loop running
  EXPECT_TRUE(returned);
  EXPECT_EQ(waiting, BoxAnswer::None);

  // Late calls from another thread, with nobody serving them: no block, no effect.
  std::thread late([] {
    SetStatusText("late");
    EXPECT_EQ(QueryDlgItemString(kStatusLine), "");
    EXPECT_EQ(FindListItemByHandle(kPlayersList, 1), -1);
    EXPECT_EQ(ShowMessageBox({BoxOwner::Desktop, "late", "", BoxButtons::Ok, BoxIcon::Error}), BoxAnswer::None);
    MainDialogWindow()->PostClose();
  });
  late.join();
  EXPECT_FALSE(WindowThread::Instance()->Call([] { FAIL() << "ran after the end"; }));
}

}  // namespace
}  // namespace quorvil
