#include "server/Outbox.h"

#include "common/LineTransport.h"
#include "server/OutboxWriter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quorvil::server {
namespace {

using namespace std::chrono_literals;

class OutboxTest : public ::testing::Test {
protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = fds[0];
    peer = fds[1];
  }
  void TearDown() override {
    ::close(ours);
    ::close(peer);
  }
  std::string ReadExactly(size_t count) {
    std::string all;
    char block[65536];
    while (all.size() < count) {
      ssize_t n = ::recv(peer, block, std::min(sizeof block, count - all.size()), 0);
      if (n <= 0) break;
      all.append(block, n);
    }
    return all;
  }
  int ours = -1, peer = -1;
  OutboxWriter writer;  // this test's own: no thread or state is shared with another test
};

TEST_F(OutboxTest, SendsLinesInOrderAndFlushesOnFinish) {
  std::string expected = "before start\r\n";
  for (int i = 0; i < 1000; ++i) expected += "line " + std::to_string(i) + "\r\n";
  expected += std::string(255, 'x');
  // The peer reads all along: a socket pair's buffer counts every small send
  // at far more than its bytes, so a peer that waited could fill it.
  std::string received;
  std::thread reader([&] { received = ReadExactly(expected.size()); });
  Outbox outbox;
  EXPECT_TRUE(outbox.Queue("before start"));  // lines may wait for the writer
  outbox.Start(writer, ours, [] {});
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(outbox.Queue("line " + std::to_string(i)));
  EXPECT_TRUE(outbox.Queue(std::string(300, 'x')));  // cut to 255 with no terminator
  outbox.Finish(10s);
  EXPECT_FALSE(outbox.Queue("after finish"));
  reader.join();
  EXPECT_EQ(received, expected);
  EXPECT_FALSE(outbox.Failed());
}

TEST_F(OutboxTest, FramesEveryLengthAsFrameLineDoes) {
  const size_t lengths[] = {0, 1, 2, 100, 252, 253, 254, 255, 256, 1000};
  std::string expected;
  for (size_t length : lengths) expected += FrameLine(std::string(length, static_cast<char>('a' + length % 26)));
  std::string received;
  std::thread reader([&] { received = ReadExactly(expected.size()); });
  Outbox outbox;
  outbox.Start(writer, ours, [] {});
  for (size_t length : lengths) EXPECT_TRUE(outbox.Queue(std::string(length, static_cast<char>('a' + length % 26))));
  outbox.Finish(10s);
  reader.join();
  EXPECT_EQ(received, expected);
}

TEST_F(OutboxTest, TheLimitCountsFramedBytes) {
  // 253 characters and the line end fill a limit of 255 exactly; one byte more overflows.
  Outbox exact(255);
  EXPECT_TRUE(exact.Queue(std::string(253, 'e')));
  EXPECT_EQ(exact.PendingBytes(), 255u);
  EXPECT_FALSE(exact.Queue(""));
  EXPECT_TRUE(exact.Failed());
  // A cut line counts as its 255 bytes on the wire, not as its text.
  Outbox cut(255);
  EXPECT_TRUE(cut.Queue(std::string(1000, 'c')));
  EXPECT_EQ(cut.PendingBytes(), 255u);
}

TEST_F(OutboxTest, OverflowFailsTheOutboxAndCallsBack) {
  std::atomic<int> failures{0};
  Outbox outbox(100);  // never started: nothing drains it
  EXPECT_TRUE(outbox.Queue(std::string(60, 'a')));
  outbox.Start(writer, ours, [&] { ++failures; });
  int bufferSize = 1024;
  ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  // The peer never reads; sooner or later the socket and the queue are full.
  bool queued = true;
  for (int i = 0; i < 100000 && queued; ++i) queued = outbox.Queue(std::string(60, 'b'));
  EXPECT_FALSE(queued);
  EXPECT_TRUE(outbox.Failed());
  EXPECT_EQ(failures.load(), 1);
  EXPECT_FALSE(outbox.Queue("x"));
  EXPECT_EQ(outbox.PendingBytes(), 0u);
}

TEST_F(OutboxTest, AStalledPeerFailsAfterTheStallTime) {
  std::atomic<int> failures{0};
  Outbox outbox(1 << 20, 200ms);
  int bufferSize = 1024;
  ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  outbox.Start(writer, ours, [&] { ++failures; });
  for (int i = 0; i < 2000; ++i) outbox.Queue(std::string(200, 'c'));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!outbox.Failed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(outbox.Failed());
  EXPECT_EQ(failures.load(), 1);
}

TEST_F(OutboxTest, FinishGivesUpOnAStalledPeerAtItsDeadline) {
  Outbox outbox;
  int bufferSize = 1024;
  ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  outbox.Start(writer, ours, [] {});
  for (int i = 0; i < 2000; ++i) outbox.Queue(std::string(200, 'd'));
  outbox.Finish(100ms);  // returns although the peer never reads
  EXPECT_TRUE(outbox.Failed());
}

TEST_F(OutboxTest, APeerThatIsGoneTakesLinesSilently) {
  Outbox outbox;
  outbox.Start(writer, ours, [] { FAIL() << "a broken connection is left to the keep-alive rule"; });
  ::close(peer);
  peer = -1;
  for (int i = 0; i < 100; ++i) outbox.Queue("into the void");
  outbox.Finish(1s);
  EXPECT_FALSE(outbox.Failed());
}

}  // namespace
}  // namespace quorvil::server
