/*
 * Checks the main window as a user meets it: control texts and defaults, the title, the menus, the
 * Escape key, and the layout at several sizes. The fixture builds and shows a new window for each
 * test and keeps a pointer to the dialog embedded in it; tests reach controls through the dialog
 * by item id and read their state back through Qt. Tests that change the size go through one
 * helper that runs the event loop, because geometry is meaningful only after the resize has been
 * processed. The QApplication is shared by the whole binary, so it must exist before the first
 * window is built.
 */
#include "client/ui/MainWindow.h"

#include "client/ui/ChatPane.h"
#include "client/ui/HelpWindow.h"
#include "client/ui/MainDialog.h"
#include "tests/client/QtTestApplication.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

namespace quorvil {
namespace {

using testing::ProcessEventsUntil;
using testing::TestApplication;

class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Qt aborts when a widget is constructed without a QApplication, so this has to come before
    // the window. Later calls return the same object.
    TestApplication();
    frame = std::make_unique<MainWindow>();
    frame->show();
    dialog = frame->Dialog();
  }
  void ResizeClientTo(int width, int height) {
    frame->resize(width, height);
    // A shown window may get its new size only after events have run. The result of the wait is
    // dropped: if the size is not reached within two seconds, the test goes on and its own
    // geometry checks fail.
    ProcessEventsUntil([&] { return frame->size() == QSize(width, height); }, std::chrono::seconds(2));
  }
  std::unique_ptr<MainWindow> frame;
  // Borrowed from the window, so it is valid only while frame is.
  MainDialog* dialog = nullptr;
};

TEST_F(MainWindowTest, ShowsTheTemplateControls) {
  EXPECT_EQ(frame->windowTitle(), "Quorvil Client");
  EXPECT_EQ(frame->minimumSize(), MainWindow::MinimumFrameSize());
  struct Case { ItemId id; QString text; bool enabled; };
  const Case cases[] = {
      {kSetupGameButton, "&Setup game", false}, {kPingPlayerButton, "&Ping player", true},
      {kInviteButton, "&Invite!", true},        {kQuitButton, "&Quit", true},
      {kAutoRejectCheckBox, "Auto &reject invitations", true},
      {kRouterForwardCheckBox, "Let the router &forward invitations", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto* button = qobject_cast<QAbstractButton*>(dialog->Item(c.id));
    ASSERT_NE(button, nullptr);
    // A label may have been wrapped with line breaks to fit, so these are turned back into blanks
    // before comparing. text() returns a copy, so the button itself is not changed.
    EXPECT_EQ(button->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), c.text) << "lines wrapped, if any";
    EXPECT_EQ(button->isEnabled(), c.enabled);
  }
  EXPECT_TRUE(static_cast<QPushButton*>(dialog->Item(kInviteButton))->isDefault());
  EXPECT_EQ(static_cast<QLineEdit*>(dialog->Item(kUserNameField))->maxLength(), 20);
  EXPECT_EQ(static_cast<QLineEdit*>(dialog->Item(kServerField))->maxLength(), 80);
  EXPECT_EQ(static_cast<QGroupBox*>(dialog->Item(kGamesGroup))->title(), "Available games");
  EXPECT_EQ(dialog->Items().size(), 22u);
  EXPECT_TRUE(static_cast<QAbstractButton*>(dialog->Item(kRouterForwardCheckBox))->isChecked()) << "on by default";
  EXPECT_FALSE(dialog->isWindow()) << "the dialog lives inside the client area";
  EXPECT_EQ(dialog->parentWidget()->parentWidget(), frame->centralWidget());
  EXPECT_EQ(frame->Chat()->parentWidget(), frame->centralWidget()) << "the chat pane below it";
}

// The title follows the name the program shows in the field, not what the
// user types there before the server has it.
TEST_F(MainWindowTest, TheTitleCarriesTheNameShown) {
  // The third name holds the single byte E4, and the title must show it as U+00E4: names arrive
  // with one byte per character, while the expected titles here are UTF-8. The empty name comes
  // last, and the check after the loop builds on the plain title it leaves.
  const struct { const char* shown; const char* title; } cases[] = {
      {"Cleo", "Quorvil Client \u2014 Cleo"},
      {"Unnamed1", "Quorvil Client \u2014 Unnamed1"},
      {"N\xe4me", "Quorvil Client \u2014 N\u00e4me"},
      {"", "Quorvil Client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    dialog->TextShown(kUserNameField, c.shown);
    EXPECT_EQ(frame->windowTitle(), QString::fromUtf8(c.title));
  }
  // Setting the field directly stands for typing. Showing text in another field must not make the
  // title pick up what was typed.
  static_cast<QLineEdit*>(dialog->Item(kUserNameField))->setText("Typed");
  dialog->TextShown(kServerField, "host:1");
  EXPECT_EQ(frame->windowTitle(), "Quorvil Client");
}

TEST_F(MainWindowTest, MenuHasHelpAndExit) {
  QList<QAction*> bar = frame->menuBar()->actions();
  ASSERT_EQ(bar.size(), 1);
  EXPECT_EQ(bar[0]->text(), "&Help");
  QStringList entries;
  for (QAction* action : bar[0]->menu()->actions()) entries << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(entries, (QStringList{"Help &index", "&General help", "&Using help", "-", "&Product information..."}));
  auto* corner = qobject_cast<QMenuBar*>(frame->menuBar()->cornerWidget(Qt::TopRightCorner));
  ASSERT_NE(corner, nullptr);
  ASSERT_EQ(corner->actions().size(), 1);
  EXPECT_EQ(corner->actions()[0]->text(), "E&xit");
  // Each Help item opens the one help window, beside the main window.
  for (ItemId command : {kHelpIndexCommand, kGeneralHelpCommand, kUsingHelpCommand}) {
    SCOPED_TRACE(command);
    frame->Command(command);
    const auto windows = frame->findChildren<HelpWindow*>();
    // The count stays at one after the second and third command too, so the window is reused and
    // not opened again.
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows[0]->isVisible());
    EXPECT_TRUE(windows[0]->isWindow());
    EXPECT_EQ(windows[0]->windowTitle(), "Quorvil Client Help");
  }
  EXPECT_TRUE(frame->isVisible());
}

TEST_F(MainWindowTest, EscapeDoesNotCloseTheDialog) {
  // A plain QDialog takes Escape as a rejection and hides itself, which here would leave an empty
  // main window. sendEvent delivers at once, so no event loop is needed before checking.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog, &escape);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(frame->isVisible());
}

// Leaf controls must not overlap one another and must lie inside the dialog,
// at the smallest size and at a large one.
TEST_F(MainWindowTest, LayoutIsTidyFromMinimumToLarge) {
  for (QSize size : {MainWindow::MinimumFrameSize(), QSize(1600, 1200)}) {
    SCOPED_TRACE(size.width());
    ResizeClientTo(size.width(), size.height());
    QWidget* client = dialog->parentWidget();
    EXPECT_EQ(dialog->geometry(), QRect(QPoint(0, 0), client->size())) << "the dialog fills the client area";
    std::vector<std::pair<ItemId, QRect>> leaves;
    for (const auto& [id, widget] : dialog->Items()) {
      if (id == kReachabilityLine) continue;  // a line of the window's own, below the dialog
      const QRect g = widget->geometry();
      EXPECT_TRUE(dialog->rect().contains(g)) << id;
      // Group boxes surround other controls and would count as overlapping them, so they are
      // checked only for lying inside the dialog.
      if (!qobject_cast<QGroupBox*>(widget)) leaves.emplace_back(id, g);
    }
    for (size_t i = 0; i < leaves.size(); ++i) {
      // Starting at i + 1 compares each pair once and never a control with itself.
      for (size_t j = i + 1; j < leaves.size(); ++j) {
        EXPECT_FALSE(leaves[i].second.intersects(leaves[j].second)) << leaves[i].first << " and " << leaves[j].first;
      }
    }
    // Converted from the lower-left origin: Invite stands 3 pixels above the bottom.
    EXPECT_EQ(dialog->Item(kInviteButton)->geometry().bottom(), dialog->height() - 3 - 1);
    EXPECT_EQ(dialog->Item(kInviteButton)->x(), 15);
  }
}

// The router check box's text, on as many lines as it needs, is never cut:
// at the first size, the smallest and a large one.
TEST_F(MainWindowTest, TheRouterCheckBoxShowsItsWholeText) {
  auto* box = qobject_cast<QCheckBox*>(dialog->Item(kRouterForwardCheckBox));
  ASSERT_NE(box, nullptr);
  struct Case { const char* name; QSize size; int lines; };
  // The first size is read here, before the loop resizes anything; read later, it would be the
  // size left by another case.
  const Case cases[] = {
      {"first size", frame->size(), 2},
      {"smallest", MainWindow::MinimumFrameSize(), 2},
      {"large", QSize(1600, 1200), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResizeClientTo(c.size.width(), c.size.height());
    QStyleOptionButton option;
    option.initFrom(box);
    // The style decides how much of the box is left for text beside the check mark, so the room is
    // asked of it and not computed from the widget's width.
    const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    const QStringList lines = box->text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.join(QLatin1Char(' ')), "Let the router &forward invitations");
    EXPECT_EQ(lines.size(), c.lines);
    for (const QString& line : lines) {
      // With TextShowMnemonic the ampersand is taken as a shortcut mark and adds no width, as when
      // the box is drawn.
      EXPECT_LE(box->fontMetrics().size(Qt::TextShowMnemonic, line).width(), room.width()) << line.toStdString();
    }
    EXPECT_LE(box->fontMetrics().size(Qt::TextShowMnemonic, box->text()).height(), room.height());
  }
}

TEST_F(MainWindowTest, NeverSmallerThanTheMinimum) {
  // QWidget::resize bounds the size by the minimum within the call, so no events have to run
  // before the check.
  frame->resize(100, 100);
  EXPECT_EQ(frame->size(), MainWindow::MinimumFrameSize());
}

}  // namespace
}  // namespace quorvil
