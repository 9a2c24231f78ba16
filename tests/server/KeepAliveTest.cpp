// The keep-alive rule, on a server in the test's process whose wait is
// shortened from the programs' 20 s, so each case takes a fraction of a second.

#include "tests/server/InProcessServer.h"

#include "tests/support/LineClient.h"

namespace quorvil::server {
namespace {

using namespace std::chrono_literals;
using quorvil::testing::LineClient;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 200ms;

SessionSettings ShortKeepAlive() {
  SessionSettings settings;
  settings.KeepAlive.Wait = kWait;
  return settings;
}

// Reads the greeting and the registration; the client's id.
int32_t Register(LineClient& client) {
  EXPECT_EQ(client.ReadLine(), "QuorvilServer v1.0");
  auto yourId = client.ReadLine();
  EXPECT_EQ(yourId.value_or("").rfind("YOURID ", 0), 0u);
  EXPECT_TRUE(client.ReadUntil("READY").has_value());
  return yourId ? std::stoi(yourId->substr(7)) : 0;
}

TEST(KeepAliveTest, PingsASilentClientAndDropsItOneWaitLater) {
  InProcessServer server(ShortKeepAlive());
  LineClient silent(server.port);
  const auto start = Clock::now();
  const int32_t silentId = Register(silent);
  LineClient watcher(server.port);
  Register(watcher);
  EXPECT_TRUE(silent.ReadUntil("PING").has_value());
  EXPECT_GE(Clock::now() - start, kWait);  // never before its time
  // The watcher answers its pings and stays; the silent client does not.
  EXPECT_TRUE(watcher.ReadUntil("PING").has_value());
  watcher.Send("PONG");
  EXPECT_EQ(silent.ReadLine(), "ERROR 004 Timeout!");
  EXPECT_EQ(silent.ReadLine(), "DISCONNECT");
  EXPECT_TRUE(silent.WaitForClose());
  EXPECT_GE(Clock::now() - start, 2 * kWait);
  EXPECT_TRUE(watcher.ReadUntil("REMOVEUSER " + std::to_string(silentId)).has_value());
}

TEST(KeepAliveTest, AClientThatAnswersPingsStays) {
  InProcessServer server(ShortKeepAlive());
  LineClient client(server.port);
  Register(client);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(client.ReadLine(), "PING");
    client.Send("PONG");
  }
  client.Send("PING");
  EXPECT_EQ(client.ReadUntil("PONG"), Lines{});
  EXPECT_EQ(server.ClientCount(), 1);
}

// Any line starts the wait again, but only PONG answers a ping: a client
// that keeps talking is never pinged twice, and once it falls silent with
// its ping unanswered it is dropped after one wait.
TEST(KeepAliveTest, AnyLineRestartsTheWaitButOnlyPongAnswersThePing) {
  // A longer wait here: each round trip must come well within it.
  SessionSettings settings;
  settings.KeepAlive.Wait = 1s;
  InProcessServer server(settings);
  LineClient client(server.port);
  Register(client);
  EXPECT_EQ(client.ReadLine(), "PING");
  for (int i = 0; i < 3; ++i) {
    // Well within the wait each time: the server sees a line, never silence.
    client.Send("SET TYPE " + std::to_string(i));
    auto line = client.ReadLine();
    EXPECT_EQ(line.value_or("").rfind("CLIENTINFO ", 0), 0u) << line.value_or("(nothing)");
  }
  EXPECT_EQ(client.ReadUntil("DISCONNECT"), Lines{"ERROR 004 Timeout!"});
  EXPECT_TRUE(client.WaitForClose());
}

}  // namespace
}  // namespace quorvil::server
