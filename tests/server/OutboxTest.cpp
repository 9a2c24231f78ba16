// The outbox of one client: its lines go out in order and whole, its bound
// counts framed bytes and what the kernel still holds, and a peer that is
// gone is told apart from one that is only full.

#include "server/Outbox.h"

#include "common/LineTransport.h"
#include "tests/server/OutboxSocketPair.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

namespace quorvil::server {
namespace {

using Pair = OutboxSocketPair;

TEST(OutboxTest, SendsLinesInOrderAndWhole) {
  Pair pair;
  Outbox outbox;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    const std::string framed = FrameLine("LINE " + std::to_string(i));
    EXPECT_TRUE(outbox.Append(framed));
    expected += framed;
  }
  EXPECT_EQ(outbox.PendingBytes(), expected.size());
  EXPECT_EQ(outbox.SendTo(pair.ours), Outbox::SendResult::Sent);
  EXPECT_TRUE(outbox.Empty());
  EXPECT_EQ(outbox.TotalSent(), expected.size());
  EXPECT_EQ(pair.Read(expected.size()), expected);
}

TEST(OutboxTest, TheLimitCountsFramedBytesAndWhatTheKernelHolds) {
  struct Case { size_t kernelQueued; size_t lines; };
  const std::string framed = FrameLine(std::string(8, 'x'));  // 10 bytes
  const Case cases[] = {{0, 10}, {30, 7}, {100, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kernelQueued);
    Outbox outbox(100);
    outbox.SetKernelQueued(c.kernelQueued);
    size_t taken = 0;
    while (outbox.Append(framed)) ++taken;
    EXPECT_EQ(taken, c.lines);
    EXPECT_EQ(outbox.PendingBytes(), c.lines * framed.size());  // the refused line left nothing behind
  }
}

TEST(OutboxTest, AFullSocketKeepsTheRestForLater) {
  Pair pair;
  pair.ShrinkSendBuffer();
  Outbox outbox;
  std::string expected;
  const std::string framed = FrameLine(std::string(200, 'f'));
  while (expected.size() < 256 * 1024) {
    ASSERT_TRUE(outbox.Append(framed));
    expected += framed;
  }
  EXPECT_EQ(outbox.SendTo(pair.ours), Outbox::SendResult::Full);
  EXPECT_FALSE(outbox.Empty());
  std::string received;
  while (!outbox.Empty()) {
    // Whatever the socket holds now: at least a byte, as the peer would read it.
    pollfd readable{pair.peer, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    char block[65536];
    ssize_t got = ::recv(pair.peer, block, sizeof block, 0);
    ASSERT_GT(got, 0);
    received.append(block, static_cast<size_t>(got));
    ASSERT_NE(outbox.SendTo(pair.ours), Outbox::SendResult::Broken);
  }
  received += pair.Read(expected.size() - received.size());
  EXPECT_EQ(received, expected);
}

TEST(OutboxTest, APeerThatIsGoneBreaksTheSend) {
  Pair pair;
  pair.sockets.Peer.Close();
  Outbox outbox;
  ASSERT_TRUE(outbox.Append(FrameLine("LOST")));
  EXPECT_EQ(outbox.SendTo(pair.ours), Outbox::SendResult::Broken);
}

}  // namespace
}  // namespace quorvil::server
