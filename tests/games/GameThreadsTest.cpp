// The threads of the client's games: started, ended and joined, and at the
// client's end waited for a bounded time and left to the process after it.

#include "client/games/GameThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvil {
namespace {

using namespace std::chrono_literals;

// A game that runs until the test lets it end.
struct HeldGame {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool released = false;

  void Run() {
    std::unique_lock lock(mutex);
    running = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
  bool WaitRunning() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [this] { return running; });
  }
  void Release() {
    std::scoped_lock lock(mutex);
    released = true;
    changed.notify_all();
  }
};

bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(GameThreadsTest, TheEndWaitsForGamesThatEndAndStartsNoMore) {
  GameThreads games;
  auto game = std::make_shared<HeldGame>();
  ASSERT_TRUE(games.Start([game] { game->Run(); }));
  ASSERT_TRUE(game->WaitRunning());
  EXPECT_EQ(games.Running(), 1u);
  // The game ends while the end waits for it, as a game whose socket the end has shut.
  std::thread ender([game] { game->Release(); });
  EXPECT_EQ(games.StopAll(10s), 0u);
  ender.join();
  EXPECT_EQ(games.Running(), 0u);
  EXPECT_EQ(GameThreads::LeftToTheProcess(), 0u);
  bool ran = false;
  EXPECT_FALSE(games.Start([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(GameThreadsTest, AGameThatDoesNotEndIsLeftAfterTheGraceAndMayEndLater) {
  auto game = std::make_shared<HeldGame>();
  {
    GameThreads games;
    ASSERT_TRUE(games.Start([game] { game->Run(); }));
    ASSERT_TRUE(game->WaitRunning());
    EXPECT_EQ(games.StopAll(20ms), 1u);
    EXPECT_EQ(GameThreads::LeftToTheProcess(), 1u);
  }
  // Its group has gone; the game still ends on its own, and is no longer left.
  EXPECT_EQ(GameThreads::LeftToTheProcess(), 1u);
  game->Release();
  EXPECT_TRUE(WaitUntil([] { return GameThreads::LeftToTheProcess() == 0; }));
}

// The end that waits for nothing: told once the last game's thread ends
// (on that thread), or at once when none runs, and never after a stop.
TEST(GameThreadsTest, EndAllTellsWhenTheLastGameHasEndedAndAStopTakesItBack) {
  {
    GameThreads games;
    auto first = std::make_shared<HeldGame>(), second = std::make_shared<HeldGame>();
    ASSERT_TRUE(games.Start([first] { first->Run(); }));
    ASSERT_TRUE(games.Start([second] { second->Run(); }));
    ASSERT_TRUE(first->WaitRunning() && second->WaitRunning());
    std::mutex mutex;
    std::condition_variable changed;
    int told = 0;
    std::thread::id toldOn;
    games.EndAll([&] {
      std::scoped_lock lock(mutex);
      ++told;
      toldOn = std::this_thread::get_id();
      changed.notify_all();
    });
    EXPECT_FALSE(games.Start([] {})) << "nothing starts once the end has begun";
    first->Release();
    EXPECT_TRUE(WaitUntil([&] { return games.Running() == 1; }));
    {
      std::scoped_lock lock(mutex);
      EXPECT_EQ(told, 0) << "one game still runs";
    }
    second->Release();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return told > 0; }));
    EXPECT_NE(toldOn, std::this_thread::get_id()) << "told by the last game's thread";
    lock.unlock();
    EXPECT_EQ(games.StopAll(0ms), 0u) << "its thread has finished: joined";
    EXPECT_EQ(told, 1);
  }
  {
    GameThreads games;
    bool told = false;
    games.EndAll([&] { told = true; });
    EXPECT_TRUE(told) << "with no game, at once";
  }
  {
    GameThreads games;
    auto game = std::make_shared<HeldGame>();
    ASSERT_TRUE(games.Start([game] { game->Run(); }));
    ASSERT_TRUE(game->WaitRunning());
    std::atomic<bool> told{false};
    games.EndAll([&] { told = true; });
    EXPECT_EQ(games.StopAll(0ms), 1u);
    game->Release();
    EXPECT_TRUE(WaitUntil([] { return GameThreads::LeftToTheProcess() == 0; }));
    EXPECT_FALSE(told) << "taken back by the stop that left the game";
  }
}

TEST(GameThreadsTest, EndedGamesAreJoinedAsNewOnesStart) {
  GameThreads games;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(games.Start([] {}));
  EXPECT_TRUE(WaitUntil([&] { return games.Running() == 0; }));
  EXPECT_EQ(games.StopAll(0ms), 0u);
}

}  // namespace
}  // namespace quorvil
