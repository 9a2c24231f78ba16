// Several uses of Four in a Row in one client process: two games at once, or
// a game beside a set-up or an invitation that is refused. Whatever ends
// beside a running game leaves its board alone, and the game goes on to its
// end. Both sides of each game are launches of this process over a socket
// pair, with the client's real window layer; this thread is the window
// thread and plays both players through the boards.

#include "client/core/process/Settings.h"
#include "client/core/window/WindowTable.h"
#include "client/games/GameLaunch.h"
#include "client/games/GameSelection.h"
#include "client/games/GameSession.h"
#include "client/ui/QtMainDialogPort.h"
#include "client/ui/WindowThread.h"
#include "tests/client/QtTestApplication.h"
#include "tests/games/GamesFixture.h"
#include "tests/support/SocketPair.h"

#include <QDialog>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace quorvil {
namespace {

using testing::ProcessEventsUntil;

constexpr auto kDeadline = std::chrono::seconds(30);

// Fay's own board against that player: "Four in a Row: Fay vs Dan".
QWidget* Board(const std::string& peer) {
  const QString title = QStringLiteral("Four in a Row: Fay vs ") + QString::fromStdString(peer);
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "FourInARowBoard" && widget->windowTitle() == title) return widget;
  }
  return nullptr;
}

int Boards() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) count += widget->objectName() == "FourInARowBoard";
  return count;
}

// A thread of the client's that runs one use of the module to its end.
class Use {
public:
  explicit Use(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          work();
          done_ = true;
        }) {}
  ~Use() {
    // A use whose board was taken away waits for its player forever.
    if (!ProcessEventsUntil([this] { return done(); }, kDeadline)) {
      std::fprintf(stderr, "a use of the module does not end; stopping\n");
      std::abort();
    }
    thread_.join();
  }
  bool done() const { return done_; }

private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// One game between Fay (invited, server mode) and another player (inviting,
// client mode, first to move), both in this process. Fay's board has the
// player's name; the other side's board (its peer named "Fay (Dan)" for
// Dan) stands for that player's client.
class Game {
public:
  Game(MainDialogPort& port, const GameModule& module, std::string player)
      : player_(std::move(player)), theirs_("Fay (" + player_ + ")"), pair_(testing::MakeSocketPair()) {
    invited_ = std::make_unique<Use>([this, &port, &module] {
      LaunchServerMode(module, pair_.Ours.Handle(), player_, &port);
    });
    inviting_ = std::make_unique<Use>([this, &port, &module] {
      GameSession session(module, &port);
      if (session.Prepare()) session.Play(GameMode::Client, pair_.Peer.Handle(), theirs_);
    });
  }

  QWidget* Fays() const { return Board(player_); }
  QWidget* Theirs() const { return Board(theirs_); }
  bool Open() const { return Fays() && Theirs(); }
  bool Ended() const { return invited_->done() && inviting_->done(); }

  int Moves() const { return Fays() ? Fays()->property("moves").toInt() : -1; }

  // A move by the key of the column (1 to 7) on the board whose turn it is,
  // and both boards showing it.
  ::testing::AssertionResult Move(int column) {
    const int moves = Moves();
    QWidget* board = moves % 2 == 0 ? Theirs() : Fays();  // the inviting side moves first
    if (!board || !ProcessEventsUntil([&] { return board->property("ownTurn").toBool(); }, kDeadline)) {
      return ::testing::AssertionFailure() << "no turn on " << player_ << "'s game after " << moves << " moves";
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_1 + column - 1, Qt::NoModifier);
    QApplication::sendEvent(board, &press);
    if (!ProcessEventsUntil([&] {
          return Fays() && Theirs() && Fays()->property("moves").toInt() == moves + 1 &&
                 Theirs()->property("moves").toInt() == moves + 1;
        }, kDeadline)) {
      return ::testing::AssertionFailure() << "the move in column " << column << " of " << player_
                                           << "'s game did not reach both boards";
    }
    return ::testing::AssertionSuccess();
  }

  // The inviting player in column 1 until four are there, Fay in columns 5
  // to 7 meanwhile, which gives her no four of her own.
  void PlayToTheInvitingSidesWin() {
    for (int fays = 0; Fays() && Fays()->property("phase") == "playing" && Moves() < 42;) {
      ASSERT_TRUE(Move(Moves() % 2 == 0 ? 1 : 5 + fays++ % 3));
    }
    ASSERT_TRUE(Open());
    ASSERT_TRUE(ProcessEventsUntil([&] { return Theirs()->property("phase") == "over"; }, kDeadline));
    EXPECT_EQ(Fays()->property("outcome").toString(), "Lost");
    EXPECT_EQ(Theirs()->property("outcome").toString(), "Won");
  }

  // Both players close their boards, the inviting one first.
  void Close() {
    for (QWidget* board : {Theirs(), Fays()}) {
      if (board) board->close();
    }
    EXPECT_TRUE(ProcessEventsUntil([&] { return Ended(); }, kDeadline));
  }

  // Both threads have ended when the game goes.
  ~Game() {
    if (!Ended()) Close();
  }

private:
  std::string player_, theirs_;
  testing::SocketPair pair_;
  std::unique_ptr<Use> invited_, inviting_;
};

class TwoGamesTest : public testing::GamesFolderTest {
protected:
  void SetUp() override {
    GamesFolderTest::SetUp();
    testing::TestApplication();
    UserName.Set("Fay");
    std::filesystem::copy_file(FOURINAROW_MODULE, folder_ / "FourInARow.so");
    module_->FileName = "FourInARow.so";
    module_->Identity = IdentityOf("FourInARow.so");
    module_->SetupAvailable = true;
  }
  void TearDown() override {
    windowThread_.Close();
    windows_.CloseAll();
    GamesFolderTest::TearDown();
  }

  WindowThread windowThread_;
  WindowTable windows_{windowThread_};
  QtMainDialogPort port_{windowThread_, windows_};
  GameModuleRef module_ = std::make_shared<GameModule>();
};

// The user trial: Dan's game with Fay runs while Eve invites Fay too; Eve
// resigns by closing her board, and Fay closes her finished one.
void AnotherGameEnds(MainDialogPort& port, const GameModule& module) {
  Game eve(port, module, "Eve");
  ASSERT_TRUE(ProcessEventsUntil([&] { return eve.Open(); }, kDeadline));
  ASSERT_TRUE(eve.Move(4));
  eve.Theirs()->close();
  ASSERT_TRUE(ProcessEventsUntil([&] { return eve.Fays() && eve.Fays()->property("phase") == "over"; }, kDeadline))
      << "Fay's board with Eve does not show Eve's resignation";
  EXPECT_EQ(eve.Fays()->property("outcome").toString(), "PeerResigned");
  eve.Fays()->close();
  ASSERT_TRUE(ProcessEventsUntil([&] { return eve.Ended(); }, kDeadline));
}

// "Setup game", and Cancel in the module's options dialog.
void SetupCancelled(MainDialogPort& port, const GameModuleRef& module) {
  QTimer cancel;  // runs inside the dialog's own loop
  bool shown = false;
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog && dialog->objectName() == "FourInARowSetup" && dialog->isVisible()) {
        shown = true;
        dialog->reject();
      }
    }
  });
  cancel.start(10);
  {
    Use setup([&port, module] { SetupGameThread(module, &port); });
    EXPECT_TRUE(ProcessEventsUntil([&] { return setup.done(); }, kDeadline));
  }
  EXPECT_TRUE(shown) << "the options dialog never showed";
  EXPECT_TRUE(module->SetupAvailable) << "the set-up is offered again";
}

// An invitation of another player for the game that the player refuses:
// the module is prepared, and freed again without a game.
void InvitationRefused(MainDialogPort& port, const GameModule& module) {
  bool prepared = false;
  Use invitation([&] {
    GameSession session(module, &port);
    prepared = session.Prepare();
    session.End();
  });
  EXPECT_TRUE(ProcessEventsUntil([&] { return invitation.done(); }, kDeadline));
  EXPECT_TRUE(prepared);
}

TEST_F(TwoGamesTest, WhatEndsBesideARunningGameLeavesItsBoardAlone) {
  // What ends beside a running game of the same module.
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"another game of Fay's, with Eve, played and closed", [this] { AnotherGameEnds(port_, *module_); }},
      {"a set-up of the game, cancelled", [this] { SetupCancelled(port_, module_); }},
      {"an invitation for the game that is refused", [this] { InvitationRefused(port_, *module_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Game dan(port_, *module_, "Dan");
    ASSERT_TRUE(ProcessEventsUntil([&] { return dan.Open(); }, kDeadline));
    ASSERT_TRUE(dan.Move(1));
    ASSERT_TRUE(dan.Move(2));
    c.run();
    ASSERT_TRUE(dan.Open()) << "Dan's game lost its boards";
    EXPECT_EQ(Boards(), 2) << "only Dan's game's boards are left";
    EXPECT_EQ(dan.Fays()->property("phase"), "playing");
    // The late moves reach the same boards, and the game plays to its end.
    dan.PlayToTheInvitingSidesWin();
    dan.Close();
    EXPECT_EQ(Boards(), 0);
  }
}

// Two games side by side, each with its own moves: one game's moves never
// show on the other's boards, and the two end one after the other.
TEST_F(TwoGamesTest, TwoGamesAtOnceKeepTheirOwnBoards) {
  auto dan = std::make_unique<Game>(port_, *module_, "Dan");
  Game eve(port_, *module_, "Eve");
  ASSERT_TRUE(ProcessEventsUntil([&] { return dan->Open() && eve.Open(); }, kDeadline));
  for (int column : {3, 3, 4}) {
    ASSERT_TRUE(dan->Move(column));
  }
  ASSERT_TRUE(eve.Move(7));
  EXPECT_EQ(dan->Moves(), 3);
  EXPECT_EQ(eve.Moves(), 1);
  // Dan's game ends first; Eve's goes on after it.
  dan->PlayToTheInvitingSidesWin();
  dan->Close();
  dan.reset();
  EXPECT_EQ(Boards(), 2);
  ASSERT_TRUE(eve.Open());
  ASSERT_TRUE(eve.Move(6));
  EXPECT_EQ(eve.Moves(), 2);
  eve.Close();
  EXPECT_EQ(Boards(), 0);
}

// A board taken down from outside while its game runs: the game's late
// updates are for nobody, the game ends as if its player had closed it, and
// the other game is untouched.
TEST_F(TwoGamesTest, ABoardTakenDownFromOutsideEndsItsGameAlone) {
  Game dan(port_, *module_, "Dan");
  Game eve(port_, *module_, "Eve");
  ASSERT_TRUE(ProcessEventsUntil([&] { return dan.Open() && eve.Open(); }, kDeadline));
  ASSERT_TRUE(eve.Move(1));
  delete eve.Fays();
  ASSERT_TRUE(ProcessEventsUntil([&] { return eve.Theirs()->property("phase") == "over"; }, kDeadline));
  EXPECT_EQ(eve.Theirs()->property("outcome").toString(), "PeerResigned");
  eve.Theirs()->close();
  EXPECT_TRUE(ProcessEventsUntil([&] { return eve.Ended(); }, kDeadline));
  ASSERT_TRUE(dan.Open());
  dan.PlayToTheInvitingSidesWin();
  dan.Close();
  EXPECT_EQ(Boards(), 0);
}

}  // namespace
}  // namespace quorvil
