/*
 * Tests sending and receiving CR LF lines over connected local sockets, where the test plays the
 * peer through a raw descriptor. A sent text is cut to 253 characters so that its line end still
 * fits in 255 bytes, while a receiver accepts up to 255 characters and drops the rest of the line.
 * Receives report a line, a closed connection or a time-out, and simpler variants give the text
 * alone. The tests with threads wait until the other thread is blocked in poll before they shut or
 * close a socket, so that they reach a wait in progress.
 */
#include "common/LineTransport.h"

#include "tests/support/BlockedThread.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quorvil {
namespace {

using namespace std::chrono_literals;

// Two connected stream sockets: the code under test uses "ours", the test plays the peer.
class SocketPairTest : public ::testing::Test {
protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = Socket::Adopt(fds[0]);
    peer = fds[1];
  }
  void TearDown() override { ClosePeer(); }
  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // Takes what has arrived without waiting, so it suits only bytes whose send has already
  // returned.
  std::string PeerReceivesAll() {
    std::string all;
    char block[4096];
    ssize_t count;
    while ((count = ::recv(peer, block, sizeof block, MSG_DONTWAIT)) > 0) all.append(block, count);
    return all;
  }
  void ClosePeer() {
    if (peer >= 0) ::close(peer);
    peer = -1;
  }
  Socket ours;
  int peer = -1;
};

TEST_F(SocketPairTest, SplitsLinesAtCrOrLfAndSkipsEmptyOnes) {
  // A CR or an LF each ends a line, so a CR LF pair also yields an empty line, which is skipped.
  // That is why the run of line ends after "def" gives nothing.
  PeerSends("abc\r\ndef\r\n\r\r\n\nghi\rjkl\n");
  EXPECT_EQ(ReceiveLine(ours.Handle()), "abc");
  EXPECT_EQ(ReceiveLine(ours.Handle()), "def");
  EXPECT_EQ(ReceiveLine(ours.Handle()), "ghi");
  EXPECT_EQ(ReceiveLine(ours.Handle()), "jkl");
}

TEST_F(SocketPairTest, CutsLongLinesAndDropsTheRest) {
  PeerSends(std::string(300, 'x') + "\r\nnext\r\n");
  // The 45 characters beyond the limit are read and thrown away up to the line end; otherwise they
  // would turn up as the next line.
  EXPECT_EQ(ReceiveLine(ours.Handle()), std::string(255, 'x'));
  EXPECT_EQ(ReceiveLine(ours.Handle()), "next");
}

TEST_F(SocketPairTest, PassesEveryByteButCrAndLf) {
  // 256 values less CR and LF make 254 bytes, zero included, which stays under the limit of 255,
  // so nothing is cut.
  std::string bytes;
  for (int value = 0; value < 256; ++value) {
    if (value != '\r' && value != '\n') bytes.push_back(static_cast<char>(value));
  }
  PeerSends(bytes + "\n");
  EXPECT_EQ(ReceiveLine(ours.Handle()), bytes.substr(0, 254));
}

TEST_F(SocketPairTest, ReadsNothingPastTheLineEnd) {
  PeerSends("first\r\nsecond\r\n");
  EXPECT_EQ(ReceiveLine(ours.Handle()), "first");
  // What follows stays in the socket for whoever reads next; only the LF of
  // the pair was consumed.
  char rest[16] = {};
  // The CR ended the first line, so the LF of its pair is still there: 1 byte, plus 8 for "second"
  // and its line end. The next receive would skip that LF as an empty line.
  ASSERT_EQ(::recv(ours.Handle(), rest, sizeof rest, MSG_DONTWAIT), 9);
  EXPECT_EQ(std::string(rest, 9), "\nsecond\r\n");
}

TEST_F(SocketPairTest, ReturnsThePartialLineWhenThePeerCloses) {
  PeerSends("ab");
  ClosePeer();
  EXPECT_EQ(ReceiveLine(ours.Handle()), "ab");
  // After the partial line the closed socket gives empty texts at once, even with -1, which sets
  // no time limit.
  EXPECT_EQ(ReceiveLine(ours.Handle()), "");
  EXPECT_EQ(ReceiveLineTimeout(ours.Handle(), -1), "");
}

TEST_F(SocketPairTest, TimeOutAppliesToEachByte) {
  EXPECT_EQ(ReceiveLineTimeout(ours.Handle(), 0), "");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveLineTimeout(ours.Handle(), 200), "");
  // Ten milliseconds less than asked for, as leeway for how the wait and the clock round.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  PeerSends("ab");
  // Without a line end the text comes back when the time is up. It is not kept for later: the next
  // receive gives "cd", not "abcd".
  EXPECT_EQ(ReceiveLineTimeout(ours.Handle(), 200), "ab");
  PeerSends("cd\n");
  EXPECT_EQ(ReceiveLineTimeout(ours.Handle(), 200), "cd");
}

TEST_F(SocketPairTest, NoSocketMeansNothingHappens) {
  EXPECT_FALSE(SendLine(kNoSocket, "x"));
  EXPECT_EQ(ReceiveLine(kNoSocket), "");
  EXPECT_EQ(ReceiveLineTimeout(kNoSocket, 100), "");
}

TEST_F(SocketPairTest, FramesLinesWithinTheLimit) {
  // wireLength counts the line end, so 253 characters make 255 bytes and 254 do too, having lost
  // one. The ending shows that the cut took text and not the CR LF.
  struct Case { size_t length; std::string ending; size_t wireLength; };
  // A longer text is cut so that its line end still follows.
  const Case cases[] = {{0, "\r\n", 2}, {253, "x\r\n", 255}, {254, "x\r\n", 255}, {255, "x\r\n", 255}, {400, "x\r\n", 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_TRUE(SendLine(ours.Handle(), std::string(c.length, 'x')));
    std::string wire = PeerReceivesAll();
    ASSERT_EQ(wire.size(), c.wireLength);
    EXPECT_EQ(wire.substr(wire.size() - c.ending.size()), c.ending);
  }
}

// How a receive ends, on a fresh socket pair for each case.
struct ReceiveCase {
  const char* name;
  std::string sent;  // by the peer before the receive
  enum class Then { Nothing, ClosePeer, ShutOurs } then;
  // -1 waits without limit, 0 takes only what has already arrived.
  int32_t timeoutMs;
  ReceiveStatus status;
  // For Closed and TimedOut this is the part of a line read so far.
  std::string text;
};

using Then = ReceiveCase::Then;
// A case may use -1 only if a line end, a close or a shut is there to end the receive; otherwise
// the test would hang. In "\r\nab" the leading line end is skipped, so the time-out reports just
// "ab".
const ReceiveCase kReceiveCases[] = {
    {"a line", "abc\r\n", Then::Nothing, -1, ReceiveStatus::Line, "abc"},
    {"a line that has arrived, no wait", "abc\r\nnext", Then::Nothing, 0, ReceiveStatus::Line, "abc"},
    {"a line, then the peer closes", "abc\n", Then::ClosePeer, -1, ReceiveStatus::Line, "abc"},
    {"the peer closed", "", Then::ClosePeer, -1, ReceiveStatus::Closed, ""},
    {"the peer closed in a line", "ab", Then::ClosePeer, 0, ReceiveStatus::Closed, "ab"},
    {"a time-out", "", Then::Nothing, 0, ReceiveStatus::TimedOut, ""},
    {"a time-out in a line", "\r\nab", Then::Nothing, 0, ReceiveStatus::TimedOut, "ab"},
    {"our side shut, as the client's end does to a game", "", Then::ShutOurs, -1, ReceiveStatus::Closed, ""},
};

// The pair of a case, with what the peer did before the receive.
struct CasePair {
  explicit CasePair(const ReceiveCase& c) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = Socket::Adopt(fds[0]);
    peer = fds[1];
    // Sent before the close or shut, so the bytes are already queued and are read before the end
    // of the stream.
    if (!c.sent.empty()) {
      EXPECT_EQ(::send(peer, c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
    }
    if (c.then == Then::ClosePeer) ClosePeer();
    if (c.then == Then::ShutOurs) {
      EXPECT_EQ(::shutdown(ours.Handle(), SHUT_RDWR), 0);
    }
  }
  ~CasePair() { ClosePeer(); }
  void ClosePeer() {
    if (peer >= 0) ::close(peer);
    peer = -1;
  }
  Socket ours;
  int peer = -1;
};

TEST(ReceiveStatusTest, TellsALineFromAClosedPeerAndATimeOut) {
  for (const auto& c : kReceiveCases) {
    SCOPED_TRACE(c.name);
    CasePair pair(c);
    ReceivedLine received = ReceiveLineWithStatus(pair.ours.Handle(), c.timeoutMs);
    EXPECT_EQ(received.Status, c.status);
    EXPECT_EQ(received.Text, c.text);
  }
  // No socket counts as closed and returns at once, despite the unlimited wait.
  ReceivedLine none = ReceiveLineWithStatus(kNoSocket, -1);
  EXPECT_EQ(none.Status, ReceiveStatus::Closed);
  EXPECT_EQ(none.Text, "");
}

TEST(ReceiveStatusTest, TheOldFunctionsGiveTheTextAlone) {
  for (const auto& c : kReceiveCases) {
    SCOPED_TRACE(c.name);
    {
      CasePair pair(c);
      EXPECT_EQ(ReceiveLineTimeout(pair.ours.Handle(), c.timeoutMs), c.text);
    }
    // ReceiveLine takes no time limit, so the cases with 0 are left out: those that expect a
    // time-out would never return. Each variant gets a new pair because a receive uses up the
    // bytes.
    if (c.timeoutMs < 0) {
      CasePair pair(c);
      EXPECT_EQ(ReceiveLine(pair.ours.Handle()), c.text);
    }
    {
      CasePair pair(c);
      char buffer[300];
      std::memset(buffer, 'z', sizeof buffer);
      // The result is 1 for a closed peer and a time-out as well, so it does not tell the caller
      // that a line came.
      EXPECT_EQ(ReceiveLineZ(pair.ours.Handle(), sizeof buffer, buffer, c.timeoutMs), 1);
      EXPECT_EQ(std::string(buffer), c.text);
    }
  }
}

TEST(ReceiveStatusTest, AWaitInProgressEndsWithTheCloseOrShutThatEndedIt) {
  // The peer's close, or our own side shut (the client's end, for a game):
  // what was sent before is read before the end is seen.
  for (Then then : {Then::ClosePeer, Then::ShutOurs}) {
    SCOPED_TRACE(then == Then::ShutOurs ? "shut" : "close");
    // Only the bytes to send and the Nothing step matter here, as CasePair reads no other field.
    // "ab" has no line end, so the receive takes it and then waits.
    CasePair pair({"", "ab", Then::Nothing, -1, ReceiveStatus::Line, ""});
    ReceivedLine received;
    // Atomic because the receiver writes it while this thread is running. The plain received is
    // read only after the join.
    std::atomic<pid_t> receiverId{0};
    std::thread receiver([&] {
      receiverId = testing::ThisThreadsKernelId();
      received = ReceiveLineWithStatus(pair.ours.Handle(), -1);
    });
    ASSERT_TRUE(testing::WaitUntilBlockedInPoll(receiverId)) << "the receive never waited";
    if (then == Then::ShutOurs) {
      EXPECT_EQ(::shutdown(pair.ours.Handle(), SHUT_RDWR), 0);
    } else {
      pair.ClosePeer();
    }
    receiver.join();
    EXPECT_EQ(received.Status, ReceiveStatus::Closed);
    EXPECT_EQ(received.Text, "ab");
  }
}

TEST(LineFramingTest, AppendingFramesAsFrameLineDoes) {
  struct Case { size_t length; std::string wire; };
  // The cut begins at 254: 253 characters fit whole, and from there on the wire stays at 253 + 2 =
  // 255 bytes.
  const Case cases[] = {
      {0, "\r\n"},
      {1, "x\r\n"},
      {253, std::string(253, 'x') + "\r\n"},
      {254, std::string(253, 'x') + "\r\n"},
      {255, std::string(253, 'x') + "\r\n"},
      {256, std::string(253, 'x') + "\r\n"},
      {400, std::string(253, 'x') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'x');
    EXPECT_EQ(FrameLine(text), c.wire);
    // The length is that of the cut line: 255 for a text of 400, not 402.
    EXPECT_EQ(FramedLength(text), c.wire.size());
    // Appended behind what the buffer holds, which stays as it was.
    std::string buffer = "kept\r\n";
    AppendFramedLine(buffer, text);
    EXPECT_EQ(buffer, "kept\r\n" + c.wire);
  }
}

TEST_F(SocketPairTest, SendToAGonePeerFails) {
  // Writing to a stream socket whose peer has closed raises SIGPIPE by default, which would end
  // the process. Both variants have to report the failure by their result instead.
  ClosePeer();
  EXPECT_FALSE(SendLine(ours.Handle(), "hello"));
  EXPECT_EQ(SendLineZ(ours.Handle(), "hello"), 0);
}

TEST_F(SocketPairTest, LinesFromManyThreadsStayWhole) {
  // Lines far larger than a socket pair's buffer must each go out in one
  // piece even when many threads send at once.
  constexpr int kThreads = 8, kLines = 200;
  std::string received;
  // Has to run while the senders do, since 8 x 200 x 255 = 408000 bytes do not fit the socket's
  // buffers and the sends would wait for ever. It ends by count, as the peer stays open.
  std::thread reader([&] {
    char block[65536];
    while (received.size() < size_t(kThreads * kLines * 255)) {
      ssize_t count = ::recv(peer, block, sizeof block, 0);
      if (count <= 0) break;
      received.append(block, count);
    }
  });
  // A small send buffer makes senders wait for room often, which is when another thread's bytes
  // could slip into a line.
  int bufferSize = 1024;
  ::setsockopt(ours.Handle(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) SendLine(ours.Handle(), std::string(253, static_cast<char>('a' + t)));
    });
  }
  for (auto& sender : senders) sender.join();
  reader.join();
  ASSERT_EQ(received.size(), size_t(kThreads * kLines * 255));
  // Each line is 255 bytes long, so whole lines start at multiples of 255, and each holds the
  // letter of one thread only. A line broken by another shows as mixed letters or a misplaced line
  // end.
  for (size_t offset = 0; offset < received.size(); offset += 255) {
    std::string line = received.substr(offset, 255);
    ASSERT_EQ(line, std::string(253, line[0]) + "\r\n") << "at byte " << offset;
  }
}

// A game's socket shut for reading wakes its module's wait; our last line
// still goes out.
TEST_F(SocketPairTest, AShutWakesABlockedReceiveAndLaterSendsStillWork) {
  // Differs from the empty text expected later, so that result must come from the receive.
  std::string line = "unset";
  std::atomic<pid_t> readerId{0};
  std::thread reader([&] {
    readerId = testing::ThisThreadsKernelId();
    line = ReceiveLine(ours.Handle());
  });
  ASSERT_TRUE(testing::WaitUntilBlockedInPoll(readerId)) << "the receive never waited";
  // Shuts the reading side alone, which leaves the sending side usable for the last line below.
  EXPECT_EQ(::shutdown(ours.Handle(), SHUT_RD), 0);
  reader.join();
  EXPECT_EQ(line, "");
  EXPECT_EQ(ReceiveLineTimeout(ours.Handle(), -1), "");
  EXPECT_TRUE(SendLine(ours.Handle(), "DISCONNECT"));
  EXPECT_EQ(PeerReceivesAll(), "DISCONNECT\r\n");
}

TEST_F(SocketPairTest, AShutWakesASendWaitingForRoom) {
  int bufferSize = 1024;
  ::setsockopt(ours.Handle(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  std::atomic<pid_t> senderId{0};
  std::thread sender([&] {
    senderId = testing::ThisThreadsKernelId();
    // The peer never reads, so the buffers fill up and a send has to wait. Only a failed send ends
    // this loop.
    while (SendLine(ours.Handle(), std::string(200, 'x'))) {
    }
  });
  ASSERT_TRUE(testing::WaitUntilBlockedInPoll(senderId)) << "the send never waited for room";
  EXPECT_EQ(::shutdown(ours.Handle(), SHUT_RDWR), 0);
  sender.join();  // it ends: the send failed
}

TEST_F(SocketPairTest, ZeroTerminatedVariantsForGameModules) {
  EXPECT_EQ(SendLineZ(ours.Handle(), nullptr), 0);
  EXPECT_EQ(PeerReceivesAll(), "");
  EXPECT_EQ(SendLineZ(ours.Handle(), "move e2e4"), 1);
  EXPECT_EQ(PeerReceivesAll(), "move e2e4\r\n");

  char buffer[10];
  EXPECT_EQ(ReceiveLineZ(ours.Handle(), 10, nullptr, 100), 0);
  PeerSends("abcdefghijk\r\n");
  // Of 11 characters the buffer of 10 takes nine and the closing zero.
  EXPECT_EQ(ReceiveLineZ(ours.Handle(), sizeof buffer, buffer, 1000), 1);
  EXPECT_STREQ(buffer, "abcdefghi");
  std::memset(buffer, 'z', sizeof buffer);
  // Times out with an empty text, which shows that the "jk" cut off above was dropped with its
  // line. Only the zero is written, so the next byte keeps its 'z'.
  EXPECT_EQ(ReceiveLineZ(ours.Handle(), sizeof buffer, buffer, 50), 1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'z');
  // A size of 0 still gives 1, while a null buffer gives 0.
  EXPECT_EQ(ReceiveLineZ(ours.Handle(), 0, buffer, 0), 1);
}

TEST(LineAssemblerTest, FeedsBlocksLikeBytes) {
  LineAssembler assembler;
  std::vector<std::string> lines;
  // The leading CR LF yields no line, the 260 characters are cut to 255, and "cd" has no line end
  // yet, so it stays in Partial and is not handed to the callback.
  const std::string input = "\r\nab\r\n" + std::string(260, 'y') + "\ncd";
  assembler.FeedBlock(input.data(), input.size(), [&](std::string line) { lines.push_back(std::move(line)); });
  EXPECT_EQ(lines, (std::vector<std::string>{"ab", std::string(255, 'y')}));
  EXPECT_EQ(assembler.Partial(), "cd");
}

}  // namespace
}  // namespace quorvil
