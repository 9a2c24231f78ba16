// The writer that every outbox shares: one full socket holds up nobody else,
// lines keep their order per client however the queuing threads interleave,
// after Finish the writer never touches the descriptor again, and no line
// waits for Nagle's algorithm.

#include "server/Outbox.h"

#include "server/OutboxWriter.h"

#include "tests/server/OutboxSocketPair.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvil::server {
namespace {

using namespace std::chrono_literals;

using Pair = OutboxSocketPair;

// Every test has a writer of its own, so no test sees another's outboxes.
class OutboxWriterTest : public ::testing::Test {
protected:
  OutboxWriter writer;
};

TEST_F(OutboxWriterTest, AFullSocketHoldsUpNobodyElse) {
  Pair stuck, flowing;
  stuck.ShrinkSendBuffer();
  Outbox stuckOut, flowingOut;
  stuckOut.Start(writer, stuck.ours, [] {});
  flowingOut.Start(writer, flowing.ours, [] {});
  for (int i = 0; i < 2000; ++i) stuckOut.Queue(std::string(200, 's'));  // never read
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    std::string line = "line " + std::to_string(i);
    ASSERT_TRUE(flowingOut.Queue(line));
    expected += line + "\r\n";
  }
  EXPECT_EQ(flowing.Read(expected.size()), expected);
  EXPECT_FALSE(flowingOut.Failed());
  stuckOut.Finish(0ms);
  flowingOut.Finish(1s);
}

TEST_F(OutboxWriterTest, EachClientGetsItsLinesInOrderFromManyThreads) {
  constexpr int kClients = 20, kThreads = 4, kLinesPerThread = 500;
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<std::unique_ptr<Outbox>> outboxes;
  for (int c = 0; c < kClients; ++c) {
    pairs.push_back(std::make_unique<Pair>());
    outboxes.push_back(std::make_unique<Outbox>());
    outboxes.back()->Start(writer, pairs.back()->ours, [] {});
  }
  // As broadcasts do: each thread queues one line to every client in turn,
  // under one lock, so every client must see the same global order.
  std::mutex order;
  std::vector<std::string> sequence;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        std::scoped_lock lock(order);
        std::string line = "CLIENTINFO " + std::to_string(t) + " " + std::to_string(i);
        sequence.push_back(line);
        for (auto& outbox : outboxes) outbox->Queue(line);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string expected;
  for (const auto& line : sequence) expected += line + "\r\n";
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(pairs[c]->Read(expected.size()), expected);
    outboxes[c]->Finish(1s);
    EXPECT_FALSE(outboxes[c]->Failed());
  }
}

TEST_F(OutboxWriterTest, AfterFinishTheDescriptorIsNeverWrittenAgain) {
  Pair first;
  first.ShrinkSendBuffer();
  auto outbox = std::make_unique<Outbox>();
  outbox->Start(writer, first.ours, [] {});
  for (int i = 0; i < 200; ++i) outbox->Queue(std::string(200, 'x'));  // leaves the writer waiting for room
  outbox->Finish(0ms);
  // The number now belongs to another connection, as it would after close.
  Pair second;
  ASSERT_EQ(::dup2(second.ours, first.ours), first.ours);
  first.Read(1 << 20, 50ms);  // the old peer's backlog makes room, waking any stale wait
  EXPECT_EQ(second.Read(1, 300ms), "");
  outbox.reset();
}

TEST(OutboxWriterLifeTest, WritersComeAndGoEachWithItsOwnOutboxes) {
  // One writer stops, with lines it never sent, while another runs; a third
  // starts after both. Each sends its own outboxes' lines.
  Pair first, second, third;
  first.ShrinkSendBuffer();
  auto firstWriter = std::make_unique<OutboxWriter>();
  OutboxWriter secondWriter;
  {
    Outbox stuck, flowing;
    stuck.Start(*firstWriter, first.ours, [] {});
    flowing.Start(secondWriter, second.ours, [] {});
    for (int i = 0; i < 200; ++i) stuck.Queue(std::string(200, 's'));  // never read before the end
    stuck.Finish(0ms);
    firstWriter.reset();
    ASSERT_TRUE(flowing.Queue("second"));
    EXPECT_EQ(second.Read(8), "second\r\n");
    flowing.Finish(1s);
  }
  OutboxWriter thirdWriter;
  Outbox late;
  late.Start(thirdWriter, third.ours, [] {});
  ASSERT_TRUE(late.Queue("third"));
  EXPECT_EQ(third.Read(7), "third\r\n");
  late.Finish(1s);
  EXPECT_EQ(second.Read(1, 50ms), "");
}

TEST_F(OutboxWriterTest, StartTurnsOffNaglesDelayOnTcp) {
  // A lone line must not wait for the acknowledgement of the one before it.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  {
    Outbox outbox;
    outbox.Start(writer, accepted, [] {});
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    outbox.Finish(0ms);
  }
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace quorvil::server
