/*
 * Checks that lines leave the queue in the order they entered, in one thread and between two, and
 * that a full queue holds up the thread that adds. EnqueueLine waits for room and returns false
 * when stopped; WaitForLine waits for a line, and DequeueLine takes one without waiting.
 */
#include "server/LineQueue.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace quorvil::server {
namespace {

using namespace std::chrono_literals;

TEST(LineQueueTest, GivesBackEveryLineInOrderWhateverItsLength) {
  LineQueue queue;
  std::stop_source stop;
  // The empty line and the one of zero bytes show that neither an empty text nor a zero byte ends
  // or hides a line.
  const std::vector<std::string> lines = {"", "PING", std::string(255, 'x'), "SET NAME \"a\"", std::string(16, '\0'),
                                          "SET TYPE 1"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const auto& line : lines) ASSERT_TRUE(queue.EnqueueLine(stop.get_token(), line));
    EXPECT_EQ(queue.WaitForLine(stop.get_token(), 0ms), LineQueue::WaitResult::LineArrived);
    for (const auto& line : lines) EXPECT_EQ(queue.DequeueLine(), line);
    EXPECT_EQ(queue.DequeueLine(), std::nullopt);
  }
}

TEST(LineQueueTest, KeepsOrderWhenTakenWhileFilled) {
  // Taken while the reader adds more, and full at times: the buffer moves its
  // rest to the front and the reader waits for room.
  LineQueue queue(8);
  std::stop_source stop;
  constexpr int kLines = 5000;
  std::thread reader([&] {
    for (int i = 0; i < kLines; ++i) {
      ASSERT_TRUE(queue.EnqueueLine(stop.get_token(), "line " + std::to_string(i) + std::string(i % 40, '.')));
    }
  });
  for (int i = 0; i < kLines;) {
    if (queue.WaitForLine(stop.get_token(), 10s) != LineQueue::WaitResult::LineArrived) break;
    // One wait may stand for many lines, so all are taken before the next.
    while (auto line = queue.DequeueLine()) {
      ASSERT_EQ(*line, "line " + std::to_string(i) + std::string(i % 40, '.'));
      ++i;
    }
  }
  reader.join();
  EXPECT_EQ(queue.DequeueLine(), std::nullopt);
}

TEST(LineQueueTest, AStopEndsTheWaitForRoom) {
  LineQueue queue(1);
  std::stop_source stop;
  ASSERT_TRUE(queue.EnqueueLine(stop.get_token(), "first"));
  // The stop may come before the wait for room or during it; both must give false.
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(queue.EnqueueLine(stop.get_token(), "second"));
  stopper.join();
  EXPECT_EQ(queue.DequeueLine(), "first");
}

}  // namespace
}  // namespace quorvil::server
