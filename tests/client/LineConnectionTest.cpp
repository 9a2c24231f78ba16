// The network loop's line connection against a peer the test plays on a
// plain blocking socket: connects that fail or end with the loop, lines in
// blocks or one at a time up to a line's end, a bounded outbox, a close that
// delivers, and one end per connection.

#include "client/core/lobby/LineConnection.h"

#include "client/core/process/NetworkLoop.h"
#include "common/Event.h"
#include "common/LineTransport.h"
#include "tests/support/FullListener.h"
#include "tests/support/LineClient.h"
#include "tests/support/LineListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace quorvil {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;

// Bounds every wait of a test, so a fault fails it instead of hanging it.
constexpr auto kPatience = 10s;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A port where nobody listens: one that was bound and given back.
int ClosedPort() {
  testing::LineListener listener;
  const int port = listener.Port();
  listener.Close();
  return port;
}

// What the connection told its owner, from the loop thread, for the test's thread.
struct Heard {
  void Line(std::string line) {
    std::scoped_lock lock(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  void Ended(LineConnection::End why) {
    std::scoped_lock lock(mutex);
    ends.push_back(why);
    changed.notify_all();
  }
  bool WaitForLines(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return lines.size() >= count; });
  }
  bool WaitForEnd() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return !ends.empty(); });
  }
  std::vector<std::string> Lines() {
    std::scoped_lock lock(mutex);
    return lines;
  }
  std::vector<LineConnection::End> Ends() {
    std::scoped_lock lock(mutex);
    return ends;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<LineConnection::End> ends;
};

class LineConnectionTest : public ::testing::Test {
public:
  void SetUp() override { ASSERT_TRUE(network.Start()); }

  // Runs the work on the loop thread and waits for it.
  template <typename Work>
  auto OnLoop(Work work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    network.Post([&task] { task(); });
    EXPECT_EQ(result.wait_for(kPatience), std::future_status::ready);
    return result.get();
  }

  void TearDown() override {
    // The connection belongs to the loop: it goes there, before the loop ends.
    if (!network.Stopped()) OnLoop([&] { connection.reset(); });
    network.Stop();
    network.Join();
    connection.reset();
  }

  // Our end of a TCP connection on 127.0.0.1, adopted and started; the test plays the peer.
  std::unique_ptr<LineClient> ConnectPair(LineConnection::Reading reading) {
    testing::LineListener listener;
    Event connected;
    OnLoop([&] {
      connection = LineConnection::Create(network.Loop(), reading);
      connection->Connect(Loopback(listener.Port()), kPatience, [&](bool made) { connected.Set(made); });
    });
    auto peer = listener.Accept();
    EXPECT_TRUE(connected.WaitFor(kPatience));
    OnLoop([&] { StartHearing(); });
    return peer;
  }

  void StartHearing() {
    connection->Start([this](std::string line) { heard.Line(std::move(line)); },
                      [this](LineConnection::End why) { heard.Ended(why); });
  }

  // Connects to the address on the loop; what the handler said, or nothing when it never spoke.
  std::optional<bool> ConnectTo(const sockaddr_in& address, std::chrono::milliseconds limit) {
    std::promise<bool> done;
    auto answer = done.get_future();
    OnLoop([&] {
      if (!connection) connection = LineConnection::Create(network.Loop(), LineConnection::Reading::InBlocks);
      connection->Connect(address, limit, [&](bool made) { done.set_value(made); });
    });
    if (answer.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  NetworkLoop network;
  std::shared_ptr<LineConnection> connection;  // loop thread only
  Heard heard;
};

TEST_F(LineConnectionTest, AConnectThatFailsSaysSoAndMayBeMadeAgain) {
  EXPECT_EQ(ConnectTo(Loopback(ClosedPort()), kPatience), false) << "refused";
  testing::FullListener unanswered;
  ASSERT_GT(unanswered.port, 0);
  EXPECT_EQ(ConnectTo(Loopback(unanswered.port), 20ms), false) << "no answer within the limit";
  EXPECT_FALSE(OnLoop([&] { return connection->IsConnected(); }));
  EXPECT_FALSE(OnLoop([&] { return connection->Send("LIST"); })) << "nothing goes out unconnected";

  testing::LineListener listener;
  EXPECT_EQ(ConnectTo(Loopback(listener.Port()), kPatience), true) << "the same connection, once more";
  auto peer = listener.Accept();
  ASSERT_TRUE(peer);
  EXPECT_TRUE(OnLoop([&] { return connection->Send("LIST"); }));
  EXPECT_EQ(peer->ReadLine(), "LIST");
}

TEST_F(LineConnectionTest, TheLoopsStopEndsAConnectUnderWay) {
  testing::FullListener unanswered;
  ASSERT_GT(unanswered.port, 0);
  std::promise<std::pair<bool, bool>> done;  // connected, and on the loop's thread
  auto answer = done.get_future();
  OnLoop([&] {
    connection = LineConnection::Create(network.Loop(), LineConnection::Reading::InBlocks);
    connection->Connect(Loopback(unanswered.port), 1h,
                        [&](bool made) { done.set_value({made, network.IsInLoopThread()}); });
  });
  network.Stop();
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::make_pair(false, true));
  network.Join();
}

TEST_F(LineConnectionTest, ReadsLinesInBlocksWhateverTheirCutOnTheWire) {
  auto peer = ConnectPair(LineConnection::Reading::InBlocks);
  ASSERT_TRUE(peer);
  std::string burst;
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; ++i) {
    expected.push_back("USER " + std::to_string(i));
    burst += expected.back() + "\r\n";
  }
  ASSERT_TRUE(peer->SendRaw(burst + "SPLIT ACR"));
  ASSERT_TRUE(peer->SendRaw("OSS SENDS\n\n\rLAST\r"));
  expected.push_back("SPLIT ACROSS SENDS");
  expected.push_back("LAST");
  ASSERT_TRUE(heard.WaitForLines(expected.size()));
  EXPECT_EQ(heard.Lines(), expected);
  EXPECT_TRUE(heard.Ends().empty());

  ASSERT_TRUE(peer->SendRaw("\r\n\r\npart"));
  peer->Close();
  ASSERT_TRUE(heard.WaitForEnd());
  expected.push_back("part");  // cut short by the close, still a line
  EXPECT_EQ(heard.Lines(), expected);
  EXPECT_EQ(heard.Ends(), std::vector{LineConnection::End::Closed});
}

// A game takes the socket over after a line; it must find the stream where
// that line ended, whatever came behind it in the same packet.
TEST_F(LineConnectionTest, ReadsNoBytePastALinesEndSoAGameFindsTheRest) {
  struct Case {
    const char* name;
    std::string wire;  // sent at once
    std::string handOverAfter;
    std::vector<std::string> linesBefore;
    std::string rest;  // what a plain read of the released socket finds
  };
  const Case cases[] = {
      {"LF", "GREETING\nACCEPT\n\x01\x02game bytes", "ACCEPT", {"GREETING", "ACCEPT"}, "\x01\x02game bytes"},
      {"CR LF", "ACCEPT\r\nMOVE 3\r\n", "ACCEPT", {"ACCEPT"}, "\nMOVE 3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LineListener listener;
    Event connected;
    std::promise<Socket> released;
    auto handedOver = released.get_future();
    std::vector<std::string> lines;
    OnLoop([&] {
      connection = LineConnection::Create(network.Loop(), LineConnection::Reading::NeverPastLineEnd);
      connection->Connect(Loopback(listener.Port()), kPatience, [&](bool made) { connected.Set(made); });
      connection->Start(
          [&](std::string line) {
            lines.push_back(line);
            if (line == c.handOverAfter) released.set_value(connection->Release());
          },
          [&](LineConnection::End) { ADD_FAILURE() << "a released connection has no end of the loop's"; });
    });
    auto peer = listener.Accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(connected.WaitFor(kPatience));
    ASSERT_TRUE(peer->SendRaw(c.wire));
    ASSERT_EQ(handedOver.wait_for(kPatience), std::future_status::ready);
    Socket game = handedOver.get();
    ASSERT_TRUE(game.IsOpen());
    EXPECT_EQ(OnLoop([&] { return lines; }), c.linesBefore);
    std::string rest(c.rest.size(), '\0');
    size_t got = 0;
    while (got < rest.size()) {
      const ssize_t received = ::recv(game.Handle(), rest.data() + got, rest.size() - got, 0);  // blocking
      ASSERT_GT(received, 0);
      got += static_cast<size_t>(received);
    }
    EXPECT_EQ(rest, c.rest);
    peer->Close();
    char byte = 0;
    EXPECT_EQ(::recv(game.Handle(), &byte, 1, 0), 0) << "nothing past the peer's own bytes";
    OnLoop([&] {
      EXPECT_FALSE(connection->IsConnected());
      EXPECT_FALSE(connection->Send("LATE")) << "a released connection sends nothing";
      connection.reset();
    });
  }
}

TEST_F(LineConnectionTest, AnOutboxForAPeerThatNeverReadsIsBounded) {
  auto peer = ConnectPair(LineConnection::Reading::InBlocks);
  ASSERT_TRUE(peer);
  // Sending never waits: the outbox takes what the socket cannot, up to its
  // bound, and then lines are dropped.
  const std::vector<std::string> accepted = OnLoop([&] {
    std::vector<std::string> taken;
    const std::string filler(200, 'x');
    for (int i = 0; i < 100000; ++i) {
      const std::string line = std::to_string(i) + filler;
      if (!connection->Send(line)) break;
      taken.push_back(line.substr(0, kMaxTextLength));
    }
    return taken;
  });
  ASSERT_LT(accepted.size(), 100000u) << "the outbox is bounded";
  // Once the peer reads again, every accepted line arrives, in order.
  for (const std::string& line : accepted) ASSERT_EQ(peer->ReadLine(), line);
  EXPECT_TRUE(OnLoop([&] { return connection->Send("AFTER"); }));
  EXPECT_EQ(peer->ReadLine(), "AFTER");
}

TEST_F(LineConnectionTest, CloseDeliversTheLastLinesThoughThePeerStillSends) {
  auto peer = ConnectPair(LineConnection::Reading::InBlocks);
  ASSERT_TRUE(peer);
  // Lines that we never read: closed over them, the socket would reset the
  // connection and could throw away what the peer has not read yet.
  ASSERT_TRUE(peer->SendRaw(std::string(64 * 1024, 'z') + "\r\n"));
  bool closing = false;
  OnLoop([&] {
    connection->Start([this](std::string line) { heard.Line(std::move(line)); },
                      [&](LineConnection::End why) {
                        EXPECT_FALSE(closing) << "not from inside Close";
                        heard.Ended(why);
                      });
    for (int i = 0; i < 500; ++i) connection->Send("LINE " + std::to_string(i));
    connection->Send("DISCONNECT");
    closing = true;
    connection->Close(kPatience);
    closing = false;
    EXPECT_FALSE(connection->Send("AFTER THE CLOSE"));
    connection.reset();  // the close runs to its end without its owner
  });
  auto lines = peer->ReadUntil("DISCONNECT");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 500u);
  EXPECT_EQ(lines->back(), "LINE 499");
  EXPECT_TRUE(peer->WaitForClose()) << "our side is shut";
  EXPECT_TRUE(heard.Ends().empty()) << "the close waits for the peer's end";
  peer->Close();
  ASSERT_TRUE(heard.WaitForEnd());
  EXPECT_EQ(heard.Ends(), std::vector{LineConnection::End::ClosedByUs});
}

TEST_F(LineConnectionTest, CloseEndsWithinItsLingerWhenThePeerNeverCloses) {
  auto peer = ConnectPair(LineConnection::Reading::InBlocks);
  ASSERT_TRUE(peer);
  OnLoop([&] {
    connection->Send("DISCONNECT");
    connection->Close(20ms);
  });
  ASSERT_TRUE(heard.WaitForEnd());
  EXPECT_EQ(heard.Ends(), std::vector{LineConnection::End::ClosedByUs});
  EXPECT_EQ(peer->ReadLine(), "DISCONNECT");
  EXPECT_TRUE(peer->WaitForClose());
}

// Every way a connection ends tells its owner once, and after it nothing goes out.
TEST_F(LineConnectionTest, EachEndIsToldOnce) {
  using End = LineConnection::End;
  struct Case {
    const char* name;
    std::function<void(LineClient& peer, LineConnectionTest& test)> end;
    End expected;
  };
  const Case cases[] = {
      {"the peer closes", [](LineClient& peer, LineConnectionTest&) { peer.Close(); }, End::Closed},
      {"the peer resets", [](LineClient& peer, LineConnectionTest&) { peer.Reset(); }, End::Failed},
      {"we close",
       [](LineClient& peer, LineConnectionTest& test) {
         test.OnLoop([&] { test.connection->Close(0ms); });
         peer.Close();
       },
       End::ClosedByUs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heard.ends.clear();
    auto peer = ConnectPair(LineConnection::Reading::InBlocks);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->Send("HELLO"));
    ASSERT_TRUE(heard.WaitForLines(1));
    c.end(*peer, *this);
    ASSERT_TRUE(heard.WaitForEnd());
    // A round of the loop after the end, for a second end to show up in.
    OnLoop([&] {
      EXPECT_FALSE(connection->Send("LATE"));
      EXPECT_FALSE(connection->IsConnected());
      connection->Close();
    });
    OnLoop([] {});
    EXPECT_EQ(heard.Ends(), std::vector{c.expected});
    OnLoop([&] { connection.reset(); });
    heard.lines.clear();
  }
}

// A server that greets and resets at once: our send fails on the reset,
// and the greeting that came before it is still read.
TEST_F(LineConnectionTest, LinesBeforeAResetAreReadThoughASendFailedFirst) {
  testing::LineListener listener;
  Event connected;
  OnLoop([&] {
    connection = LineConnection::Create(network.Loop(), LineConnection::Reading::InBlocks);
    connection->Connect(Loopback(listener.Port()), kPatience, [&](bool made) { connected.Set(made); });
  });
  auto peer = listener.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(connected.WaitFor(kPatience));
  ASSERT_TRUE(peer->Send("QuorvilServer v1.0"));
  peer->Reset();
  OnLoop([&] {
    StartHearing();
    // The reset may take a send or two to be seen.
    for (int i = 0; i < 100 && connection->Send("SET NAME \"Bob\""); ++i) {
    }
    EXPECT_FALSE(connection->Send("SET TYPE 1"));
    EXPECT_FALSE(connection->IsConnected());
  });
  ASSERT_TRUE(heard.WaitForEnd());
  EXPECT_EQ(heard.Lines(), std::vector<std::string>{"QuorvilServer v1.0"});
  EXPECT_EQ(heard.Ends(), std::vector{LineConnection::End::Failed});
}

TEST_F(LineConnectionTest, TheLoopsStopEndsAnOpenConnection) {
  auto peer = ConnectPair(LineConnection::Reading::InBlocks);
  ASSERT_TRUE(peer);
  std::thread::id endedOn;
  OnLoop([&] {
    connection->Start([](std::string) {}, [&](LineConnection::End why) {
      endedOn = std::this_thread::get_id();
      heard.Ended(why);
    });
  });
  const std::thread::id loopThread = OnLoop([] { return std::this_thread::get_id(); });
  network.Stop();
  network.Join();
  EXPECT_EQ(heard.Ends(), std::vector{LineConnection::End::ClosedByUs});
  EXPECT_EQ(endedOn, loopThread);
  EXPECT_TRUE(peer->WaitForClose());
}

TEST(NetworkLoopTest, AStopBeforeTheStartEndsTheLoopAtOnce) {
  NetworkLoop network;
  std::atomic<bool> ran{false};
  network.Post([&] { ran = true; });
  network.Stop();
  ASSERT_TRUE(network.Start());
  network.Join();
  EXPECT_TRUE(network.Stopped());
  EXPECT_TRUE(ran) << "what was posted before the stop still runs";
}

TEST(NetworkLoopTest, WhatTheLoopHeldIsGoneOnceItIsJoined) {
  NetworkLoop network;
  ASSERT_TRUE(network.Start());
  auto held = std::make_shared<int>(0);
  Event armed;
  network.Post([&, held] {
    network.Loop().StartTimer(1h, [held] {});
    network.Loop().AtStop([held] {});
    armed.Set();
  });
  ASSERT_TRUE(armed.WaitFor(kPatience));
  network.Stop();
  network.Join();
  EXPECT_EQ(held.use_count(), 1) << "the timer's and the stop task's copies are gone";
}

}  // namespace
}  // namespace quorvil
