// The keep-alive rule against a real server, in real time: these tests take
// 40 s each, so they live apart and run beside the others.

#include "tests/server/LobbyServerFixture.h"

namespace quorvil::testing {
namespace {

using Lines = std::vector<std::string>;

class KeepAliveTest : public LobbyServerFixture {};

TEST_F(KeepAliveTest, PingsASilentClientAndDropsItTwentySecondsLater) {
  StartServer({"/DEBUG"});
  int32_t silentId = 0;
  auto silent = ConnectAndRegister(&silentId);
  auto watcher = ConnectAndRegister();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent->ReadUntil("PING", 25s).has_value());  // after the watcher's arrival
  auto pinged = std::chrono::steady_clock::now() - start;
  EXPECT_GE(pinged, 19s);
  EXPECT_TRUE(server->WaitForOutput("  - Pinging Unnamed1\n"));
  // The watcher answers its ping and stays; the silent client does not.
  EXPECT_EQ(watcher->ReadLine(5s), "PING");
  watcher->Send("PONG");
  EXPECT_EQ(silent->ReadLine(25s), "ERROR 004 Timeout!");
  EXPECT_EQ(silent->ReadLine(), "DISCONNECT");
  EXPECT_TRUE(silent->WaitForClose());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 39s);
  EXPECT_TRUE(server->WaitForOutput("  - Unnamed1 is not responding for 20000 ms, forcing Disconnect...\n"));
  auto lines = watcher->ReadUntil("REMOVEUSER " + std::to_string(silentId), 5s);
  EXPECT_TRUE(lines.has_value());
}

TEST_F(KeepAliveTest, AClientThatAnswersPingsStays) {
  StartServer();
  auto client = ConnectAndRegister();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(client->ReadLine(25s), "PING");
    client->Send("PONG");
  }
  EXPECT_EQ(LinesBeforePong(*client), Lines{});
}

}  // namespace
}  // namespace quorvil::testing
