/*
 * Checks how the pool reuses, keeps, retires and joins its threads while bodies start and end.
 * Start hands back a task whose Wait returns after the body has ended; the tests use it, events
 * and atomics to fix the order of things before they look at the thread counts. Bodies capture
 * locals by reference, so each test waits for them or stops the pool before those locals go.
 */
#include "common/ThreadPool.h"

#include "common/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace quorvil {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPoolTest, ABodyThatEndedLeavesItsThreadForTheNext) {
  ThreadPool pool;
  std::set<std::thread::id> used;
  std::mutex usedMutex;
  for (int round = 0; round < 20; ++round) {
    auto task = pool.Start([&](std::stop_token) {
      std::scoped_lock lock(usedMutex);
      used.insert(std::this_thread::get_id());
    });
    // The next Start follows at once, so the count of 1 holds only if the thread can take another
    // body by the time Wait returns.
    task->Wait();
    EXPECT_TRUE(task->Done());
  }
  EXPECT_EQ(used.size(), 1u);
  EXPECT_EQ(pool.ThreadCount(), 1u);
}

TEST(ThreadPoolTest, BodiesAtTheSameTimeEachHaveAThreadAndTheThreadsAreKept) {
  ThreadPool pool;
  Event release;
  std::atomic<int> running{0};
  std::vector<ThreadPool::TaskPointer> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(pool.Start([&](std::stop_token) {
      ++running;
      // Holds all four bodies at once; one that ended early would free its thread for the next and
      // the count could stay below 4.
      release.Wait();
    }));
  }
  while (running < 4) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.ThreadCount(), 4u);
  EXPECT_EQ(pool.IdleCount(), 0u);
  EXPECT_FALSE(tasks[0]->Done());
  release.Set();
  for (auto& task : tasks) task->Wait();
  while (pool.IdleCount() < 4) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 4; ++i) pool.Start([](std::stop_token) {})->Wait();
  EXPECT_EQ(pool.ThreadCount(), 4u);
}

TEST(ThreadPoolTest, WaitReturnsOnceWhatTheBodyCapturedIsGone) {
  ThreadPool pool;
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;
  // The move leaves the body as the only owner. The task handle is still alive at the check, so
  // the pool must destroy the body itself, not just finish running it, before Wait returns.
  auto task = pool.Start([captured = std::move(captured)](std::stop_token) {});
  task->Wait();
  EXPECT_TRUE(watch.expired());
}

TEST(ThreadPoolTest, StopAndJoinAllStopsRunningBodiesAndEndsIdleThreads) {
  ThreadPool pool;
  pool.Start([](std::stop_token) {})->Wait();  // leaves an idle thread
  Event started;
  std::atomic<bool> sawStop{false};
  auto task = pool.Start([&](std::stop_token stop) {
    started.Set();
    Event never;
    // This event is never set, so only the stop request can end the wait.
    never.Wait(stop);
    sawStop = stop.stop_requested();
  });
  started.Wait();
  pool.StopAndJoinAll();
  EXPECT_TRUE(task->Done());
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(pool.ThreadCount(), 0u);
  // The pool still serves afterwards, on a new thread.
  std::atomic<bool> ran{false};
  pool.Start([&](std::stop_token) { ran = true; })->Wait();
  EXPECT_TRUE(ran);
}

// Whoever waits for a body would otherwise wait for ever.
TEST(ThreadPoolTest, ABodyHandedToAnIdleThreadRunsWhenTheStopComesBeforeItStarts) {
  // Repeated because the outcome depends on whether the idle thread wakes before or after the
  // stop; a single round might meet only one order.
  for (int round = 0; round < 50; ++round) {
    ThreadPool pool;
    pool.Start([](std::stop_token) {})->Wait();
    std::atomic<bool> ran{false};
    auto task = pool.Start([&](std::stop_token) { ran = true; });
    pool.StopAndJoinAll();
    ASSERT_TRUE(task->Done()) << round;
    EXPECT_TRUE(ran) << round;
  }
}

TEST(ThreadPoolTest, AThreadIdleForItsLimitEndsAndANewOneIsMadeWhenNeeded) {
  ThreadPool pool(20ms);
  pool.Start([](std::stop_token) {})->Wait();
  // Polls for up to 500 * 10 ms = 5 s, far beyond the 20 ms limit, so a slow machine does not fail
  // the test.
  for (int i = 0; i < 500 && pool.ThreadCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.ThreadCount(), 0u);
  std::atomic<bool> ran{false};
  pool.Start([&](std::stop_token) { ran = true; })->Wait();  // also joins the one that ended
  EXPECT_TRUE(ran);
}

TEST(ThreadPoolTest, ManyThreadsStartingAndEndingBodiesAtOnce) {
  ThreadPool pool(1ms);  // threads also end and are made again while others start
  std::atomic<int> ran{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t) {
    starters.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto task = pool.Start([&](std::stop_token) { ++ran; });
        // Waits for every third body only; the other handles are dropped at once, and their bodies
        // must run all the same.
        if (i % 3 == 0) task->Wait();
      }
    });
  }
  for (auto& starter : starters) starter.join();
  // Comes after the starters are joined, so nothing new arrives, and before the count is read: 4
  // threads * 200 bodies = 800, with none lost to the stop.
  pool.StopAndJoinAll();
  EXPECT_EQ(ran, 800);
}

}  // namespace
}  // namespace quorvil
