/*
 * Exercises an event loop that runs posted tasks, descriptor handlers and timers on the thread
 * that calls Run. Most tests queue their work first, run the loop on the test's own thread and let
 * a handler, task or timer stop it, so that results can be checked without locks once Run returns.
 * Where another thread has to be involved, LoopThread or a plain thread runs the loop, or posts to
 * it. A missed wake-up shows as a test that hangs.
 */
#include "common/EventLoop.h"

#include "common/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvil {
namespace {

using namespace std::chrono_literals;

// Two connected stream sockets, closed at the end.
struct SocketPair {
  // The sockets do not block, so a receive in a handler cannot hold up the loop. EXPECT is used
  // because ASSERT returns from the function, which a constructor does not allow.
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

// Runs the loop on a thread of its own; stops and joins it at the end.
struct LoopThread {
  EventLoop loop;
  // Declared after the loop, since the thread starts at once and needs a constructed loop.
  std::thread thread{[this] { loop.Run(); }};
  ~LoopThread() {
    loop.Stop();
    thread.join();
  }
};

TEST(EventLoopTest, PostedTasksRunOnTheLoopThreadInTheOrderPosted) {
  EventLoop loop;
  ASSERT_TRUE(loop.IsValid());
  std::vector<int> order;
  std::thread::id ranOn;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) loop.Post([&order, i] { order.push_back(i); });
    // Posted last, so in posting order it stops the loop only after the 100 numbers are in.
    loop.Post([&] {
      ranOn = std::this_thread::get_id();
      EXPECT_TRUE(loop.IsInLoopThread());
      loop.Stop();
    });
  });
  loop.Run();
  poster.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(EventLoopTest, AStopBeforeRunEndsItAndTheTasksPostedBeforeStillRun) {
  EventLoop loop;
  bool ran = false;
  loop.Post([&] { ran = true; });
  loop.Stop();
  loop.Run();  // returns at once instead of waiting for ever
  EXPECT_TRUE(ran);
  EXPECT_TRUE(loop.Stopped());
  loop.Run();  // still stopped
}

TEST(EventLoopTest, TasksFromManyThreadsAllRunOnce) {
  std::atomic<int> ran{0};
  {
    LoopThread runner;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) runner.loop.Post([&] { ++ran; });
      });
    }
    // Joining the posters before the scope ends puts their 4 x 2000 posts ahead of the stop in
    // LoopThread's destructor.
    for (auto& poster : posters) poster.join();
  }  // the tasks posted before the stop still run
  EXPECT_EQ(ran.load(), 8000);
}

TEST(EventLoopTest, AReadableDescriptorCallsItsHandlerUntilItIsRead) {
  SocketPair pair;
  EventLoop loop;
  std::string received;
  ASSERT_TRUE(loop.Watch(pair.fds[0], EventLoop::kReadable, [&](uint32_t events) {
    EXPECT_TRUE(events & EventLoop::kReadable);
    // Smaller than the 10 bytes sent, so one call cannot take them: the handler has to be called
    // again for what is left, as in 4, 4 and 2 bytes.
    char buffer[4];
    ssize_t got = ::recv(pair.fds[0], buffer, sizeof buffer, 0);
    if (got > 0) received.append(buffer, static_cast<size_t>(got));
    if (received.size() == 10) loop.Stop();
  }));
  EXPECT_FALSE(loop.Watch(pair.fds[0], EventLoop::kReadable, [](uint32_t) {}));  // watched already
  ASSERT_EQ(::send(pair.fds[1], "0123456789", 10, 0), 10);
  loop.Run();
  EXPECT_EQ(received, "0123456789");
  EXPECT_EQ(loop.WatchCount(), 1u);
}

TEST(EventLoopTest, WritableIsReportedOnlyWhileAskedFor) {
  SocketPair pair;
  EventLoop loop;
  int writable = 0;
  ASSERT_TRUE(loop.Watch(pair.fds[0], EventLoop::kReadable, [&](uint32_t events) {
    if (events & EventLoop::kWritable) ++writable;
    loop.Modify(pair.fds[0], EventLoop::kReadable);  // once is enough
    // Stopping through a timer instead of directly leaves the loop running after the Modify, so a
    // further writable report would be counted.
    loop.StartTimer(0ms, [&] { loop.Stop(); });
  }));
  ASSERT_TRUE(loop.Modify(pair.fds[0], EventLoop::kReadable | EventLoop::kWritable));
  loop.Run();
  EXPECT_EQ(writable, 1);
}

TEST(EventLoopTest, AHangUpIsReportedAsReadable) {
  SocketPair pair;
  EventLoop loop;
  // A value recv never returns, so the 0 expected below proves that the handler ran and saw the
  // end of the stream.
  ssize_t lastReceive = -2;
  ASSERT_TRUE(loop.Watch(pair.fds[0], EventLoop::kReadable, [&](uint32_t events) {
    EXPECT_TRUE(events & EventLoop::kReadable);
    char byte;
    lastReceive = ::recv(pair.fds[0], &byte, 1, 0);
    loop.Unwatch(pair.fds[0]);
    loop.Stop();
  }));
  ::close(pair.fds[1]);
  // Keeps the destructor from closing the same number again.
  pair.fds[1] = -1;
  loop.Run();
  EXPECT_EQ(lastReceive, 0);
  EXPECT_EQ(loop.WatchCount(), 0u);
}

// Both descriptors are readable in the same round; whichever handler runs
// first unwatches both, and the other is not called. Each handler uses what
// it captured after unwatching itself, which must still be alive.
TEST(EventLoopTest, AHandlerUnwatchedInTheSameRoundIsNotCalledAndOutlivesTheRound) {
  SocketPair first, second;
  EventLoop loop;
  int calls = 0;
  auto handlerFor = [&](int fd, int other) {
    // Held by the handler alone once handlerFor has returned, so it lives just as long as the
    // handler does. The parameters fd and other are captured by value because they end with this
    // call.
    auto tally = std::make_shared<std::string>("tally");
    return [&, fd, other, tally](uint32_t) {
      loop.Unwatch(fd);
      loop.Unwatch(other);
      tally->append("!");  // the handler's own capture, after its Unwatch
      ++calls;
      loop.StartTimer(0ms, [&] { loop.Stop(); });
    };
  };
  ASSERT_TRUE(loop.Watch(first.fds[0], EventLoop::kReadable, handlerFor(first.fds[0], second.fds[0])));
  ASSERT_TRUE(loop.Watch(second.fds[0], EventLoop::kReadable, handlerFor(second.fds[0], first.fds[0])));
  ASSERT_EQ(::send(first.fds[1], "a", 1, 0), 1);
  ASSERT_EQ(::send(second.fds[1], "b", 1, 0), 1);
  loop.Run();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loop.WatchCount(), 0u);
}

TEST(EventLoopTest, TimersRunOnceInTheOrderTheyAreDueAndCancelledOnesNever) {
  EventLoop loop;
  std::vector<std::string> ran;
  loop.StartTimer(30ms, [&] { ran.push_back("late"); });
  loop.StartTimer(1ms, [&] { ran.push_back("early"); });
  auto cancelled = loop.StartTimer(10ms, [&] { ran.push_back("cancelled"); });
  // Declared ahead of the timer that captures it by reference. Its id is filled in before Run, and
  // so before the canceller can read it.
  EventLoop::TimerId cancelledByAnother = EventLoop::kNoTimer;
  loop.StartTimer(5ms, [&] {
    ran.push_back("canceller");
    loop.CancelTimer(cancelledByAnother);
  });
  cancelledByAnother = loop.StartTimer(20ms, [&] { ran.push_back("cancelled by another"); });
  loop.StartTimer(40ms, [&] { loop.Stop(); });
  loop.CancelTimer(cancelled);
  loop.CancelTimer(cancelled);  // twice is harmless
  // Six timers were started and one was cancelled; the second cancel of the same id does not
  // change the count.
  EXPECT_EQ(loop.TimerCount(), 5u);
  loop.Run();
  EXPECT_EQ(ran, (std::vector<std::string>{"early", "canceller", "late"}));
  EXPECT_EQ(loop.TimerCount(), 0u);
}

TEST(EventLoopTest, ATimerStartedFromAnotherThreadThroughPostRuns) {
  // Declared before the runner, whose destructor joins the loop's thread first, so the timer
  // cannot set an event that is gone.
  Event fired;
  LoopThread runner;
  runner.loop.Post([&] { runner.loop.StartTimer(1ms, [&] { fired.Set(); }); });
  EXPECT_TRUE(fired.WaitFor(10s));
}

TEST(EventLoopTest, AStopFromAnotherThreadEndsAnIdleLoop) {
  EventLoop loop;
  std::thread runner([&] { loop.Run(); });
  // This may come before or after the runner has entered Run; the loop has to end in both cases.
  loop.Stop();
  runner.join();  // would hang if the idle wait were not woken
  EXPECT_TRUE(loop.Stopped());
}

TEST(EventLoopTest, DescriptorsTheLoopDoesNotTakeAreRefused) {
  EventLoop loop;
  EXPECT_FALSE(loop.Watch(-1, EventLoop::kReadable, [](uint32_t) {}));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // The number is still in fds[0] but names no open descriptor, so watching it has to fail.
  EXPECT_FALSE(loop.Watch(fds[0], EventLoop::kReadable, [](uint32_t) {}));  // closed
  ::close(fds[1]);
  EXPECT_FALSE(loop.Modify(fds[0], EventLoop::kReadable));
  loop.Unwatch(fds[0]);  // not watched: left alone
  EXPECT_EQ(loop.WatchCount(), 0u);
}

}  // namespace
}  // namespace quorvil
