// A module's windows and queued calls are gone before the module is
// unloaded, with the client's real window layer.

#include "client/core/window/WindowTable.h"
#include "client/games/GameLaunch.h"
#include "client/games/GameSession.h"
#include "client/ui/QtMainDialogPort.h"
#include "client/ui/WindowThread.h"
#include "tests/client/QtTestApplication.h"
#include "tests/games/GamesFixture.h"
#include "tests/support/SocketPair.h"

#include <QWidget>

#include <atomic>
#include <thread>

namespace quorvil {
namespace {

using ModuleWindowsTest = testing::GamesFolderTest;

int ModuleWindows() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) count += widget->objectName() == "FixtureWindow";
  return count;
}

TEST_F(ModuleWindowsTest, AGameThatLeavesItsWindowOpenHasItClosedBeforeTheUnload) {
  testing::TestApplication();
  Put("FixtureWindowGame", "window.so");
  WindowThread windowThread;
  WindowTable windows(windowThread);
  QtMainDialogPort port(windowThread, windows);
  auto pair = testing::MakeSocketPair();
  GameModule module;
  module.FileName = "window.so";
  module.Identity = IdentityOf("window.so");

  std::atomic<bool> done{false}, played{false};
  std::thread game([&] {
    played = LaunchServerMode(module, pair.Ours.Handle(), "Ann", &port);
    done = true;
  });
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return done.load(); }));
  game.join();
  EXPECT_TRUE(played);
  EXPECT_EQ(ModuleWindows(), 0) << "the module's window and its late one are gone";
  // Nothing of the unloaded module is left to run.
  testing::ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(ModuleWindows(), 0);
  windowThread.Close();
  windows.CloseAll();
}

// While another use of the module runs, a game's leftovers may belong to
// it as far as the client can tell: they stay, and go with the last use.
TEST_F(ModuleWindowsTest, LeftoverWindowsGoWithTheLastUseOfTheModule) {
  testing::TestApplication();
  Put("FixtureWindowGame", "window.so");
  WindowThread windowThread;
  WindowTable windows(windowThread);
  QtMainDialogPort port(windowThread, windows);
  GameModule module;
  module.FileName = "window.so";
  module.Identity = IdentityOf("window.so");

  // An invitation for the game, prepared and waiting for its answer.
  std::atomic<bool> prepared{false}, answered{false}, invitationDone{false};
  std::thread invitation([&] {
    GameSession session(module, &port);
    prepared = session.Prepare();
    answered.wait(false);
    session.End();
    invitationDone = true;
  });
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return prepared.load(); }));

  auto pair = testing::MakeSocketPair();
  std::atomic<bool> gameDone{false};
  std::thread game([&] {
    LaunchServerMode(module, pair.Ours.Handle(), "Ann", &port);
    gameDone = true;
  });
  EXPECT_TRUE(testing::ProcessEventsUntil([&] { return gameDone.load() && ModuleWindows() == 2; }))
      << "the game's window and its late one stay while the invitation holds the module: " << ModuleWindows();
  game.join();

  answered = true;
  answered.notify_one();
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return invitationDone.load(); }));
  invitation.join();
  EXPECT_EQ(ModuleWindows(), 0) << "the last use took them down";
  windowThread.Close();
  windows.CloseAll();
}

}  // namespace
}  // namespace quorvil
