// "Ping player" against scripted peers on 127.0.0.1 and against the client's
// own listener, and the information box that shows its result.

#include "client/direct/LocalServer.h"
#include "client/direct/PlayerPing.h"
#include "tests/direct/DirectFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FullListener.h"
#include "tests/support/LineListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <future>
#include <thread>

namespace quorvil {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::LineListener;

PlayerEntry PlayerAt(int port) { return testing::PlayerOnLoopback(7, "Bob", port); }

// One ping on a network loop of its own, waited for.
PingResult Ping(const PlayerEntry& player) {
  NetworkLoop loop;
  EXPECT_TRUE(loop.Start());
  auto result = std::make_shared<std::promise<PingResult>>();
  loop.Post([&loop, player, result] {
    PingPlayer(loop.Loop(), player, kPingLimit, [result](const PingResult& found) { result->set_value(found); });
  });
  std::future<PingResult> found = result->get_future();
  EXPECT_EQ(found.wait_for(20s), std::future_status::ready);
  return found.get();
}

TEST(PlayerPingTest, TellsEachKindOfPeerApart) {
  struct Case {
    const char* title;
    // What the scripted peer does with the connection; empty: nobody listens.
    std::function<void(LineClient&)> peer;
    PingOutcome outcome;
    std::vector<std::string> peerReads;  // what reaches the peer after its part
  };
  const std::vector<Case> cases = {
      {"greets", [](LineClient& c) { c.Send("DIRECT-CLIENT CONNECTION READY."); }, PingOutcome::Reachable,
       {"DISCONNECT"}},
      {"never greets", [](LineClient&) {}, PingOutcome::NoAnswer, {"DISCONNECT"}},
      {"closes at once", [](LineClient& c) { c.Close(); }, PingOutcome::ClosedWithoutGreeting, {}},
      {"is full", [](LineClient& c) { c.Send("ERROR 001 Too many clients!"); c.Send("DISCONNECT"); },
       PingOutcome::Full, {"DISCONNECT"}},
      {"says something else", [](LineClient& c) { c.Send("HELLO"); }, PingOutcome::Unexpected, {"DISCONNECT"}},
      {"nothing listens", nullptr, PingOutcome::Refused, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    LineListener listener;
    const int port = c.peer ? listener.Port() : testing::FreePort();  // nothing listens there
    std::vector<std::string> reached;
    std::thread peer([&] {
      if (!c.peer) return;
      auto connection = listener.Accept();
      ASSERT_TRUE(connection);
      c.peer(*connection);
      if (!connection->Connected()) return;
      while (auto line = connection->ReadLine(10s)) reached.push_back(*line);
    });
    const PingResult result = Ping(PlayerAt(port));
    peer.join();
    EXPECT_EQ(result.Outcome, c.outcome);
    if (c.peer && c.outcome != PingOutcome::ClosedWithoutGreeting) {
      EXPECT_EQ(reached, c.peerReads);
    }
    if (c.outcome == PingOutcome::Reachable) {
      EXPECT_LE(result.ConnectMs, result.GreetingMs);
      EXPECT_NE(PingResultText(result).find("reachable: connected in "), std::string::npos);
    } else {
      EXPECT_EQ(PingResultText(result).rfind("not reachable: ", 0), 0u) << PingResultText(result);
    }
  }
}

TEST(PlayerPingTest, APlayerWithoutAnAddressIsNotTried) {
  const PingResult result = Ping(PlayerAt(0));
  EXPECT_EQ(result.Outcome, PingOutcome::NoAddress);
  EXPECT_EQ(PingResultText(result).rfind("not reachable: the player has no direct address (at ", 0), 0u);
}

TEST(PlayerPingTest, TheInformationTextNamesThePlayerItsAddressAndTheLastPing) {
  EXPECT_EQ(PlayerInformationText(PlayerAt(5000), nullptr),
            "Name: Bob\r\nDirect address: 127.0.0.1:5000\r\nLast ping: none yet");
  EXPECT_EQ(PlayerInformationText(PlayerAt(0), nullptr), "Name: Bob\r\nDirect address: none\r\nLast ping: none yet");
  PingResult refused;
  refused.Outcome = PingOutcome::Refused;
  const std::string text = PlayerInformationText(PlayerAt(5000), &refused);
  EXPECT_EQ(text.rfind("Name: Bob\r\nDirect address: 127.0.0.1:5000\r\nLast ping: not reachable: the connection "
                       "was refused (nothing listens there) (at ",
                       0),
            0u)
      << text;
}

class PlayerPingFolderTest : public testing::DirectFolderTest {};

// The client's own listener sees a connection that says DISCONNECT first:
// its user is asked nothing and the connection is gone again.
TEST_F(PlayerPingFolderTest, AClientThatIsPingedAsksItsUserNothing) {
  testing::OtherClient bob;
  ASSERT_TRUE(bob.Listening());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ping(PlayerAt(bob.port)).Outcome, PingOutcome::Reachable);
  EXPECT_TRUE(testing::WaitUntil(
      [&] { return bob.client.Quiet(); }));
  EXPECT_EQ(bob.dialog.WindowCount(), 0u);
  EXPECT_TRUE(bob.dialog.Shown().empty());
}

TEST_F(PlayerPingFolderTest, TheInformationBoxFollowsTheSelectionAndThePing) {
  testing::DirectDialog dialog;
  NetworkLoop loop;
  ASSERT_TRUE(loop.Start());
  PlayerPings pings(loop.Loop());
  pings.PingPressed(&dialog);
  EXPECT_EQ(dialog.Text(kInformationBox), "Please select a player to ping!");
  LineListener listener;
  StorePlayer(PlayerAt(listener.Port()));
  dialog.selectedPlayer = 7;
  pings.Selected(&dialog);
  EXPECT_EQ(dialog.Text(kInformationBox), PlayerInformationText(PlayerAt(listener.Port()), nullptr));
  pings.PingPressed(&dialog);
  auto peer = listener.Accept();
  ASSERT_TRUE(peer);
  peer->Send("DIRECT-CLIENT CONNECTION READY.");
  EXPECT_EQ(peer->ReadLine(), "DISCONNECT");
  ASSERT_TRUE(testing::WaitUntil([&] { return pings.LastPing(7).has_value(); }));
  EXPECT_TRUE(dialog.WaitFor([](testing::FakeMainDialog& d) {
    return d.TextHeld(kInformationBox).find("Last ping: reachable: connected in ") != std::string::npos;
  }));
  // The next ping shows the last one's result while it runs (this one is
  // never greeted, and the end below wakes it).
  const PingResult last = *pings.LastPing(7);
  pings.PingPressed(&dialog);
  EXPECT_EQ(dialog.Text(kInformationBox),
            PlayerInformationText(PlayerAt(listener.Port()), &last) + "\r\nPinging Bob...");
  // The player leaves: the selection goes, and the box is emptied.
  RemovePlayer(7);
  pings.Selected(&dialog);
  EXPECT_EQ(dialog.Text(kInformationBox), "");
  loop.Stop();  // the client's end cuts the ping short
  loop.Join();
}

TEST_F(PlayerPingFolderTest, APingThatEndsAfterTheSelectionMovedLeavesTheBoxToTheNewOne) {
  testing::DirectDialog dialog;
  NetworkLoop loop;
  ASSERT_TRUE(loop.Start());
  PlayerPings pings(loop.Loop());
  LineListener listener;
  StorePlayer(PlayerAt(listener.Port()));
  StorePlayer(testing::PlayerOnLoopback(8, "Carl", 0));
  dialog.selectedPlayer = 7;
  pings.PingPressed(&dialog);
  auto peer = listener.Accept();
  ASSERT_TRUE(peer);
  dialog.selectedPlayer = 8;
  pings.Selected(&dialog);
  const std::string carl = PlayerInformationText(testing::PlayerOnLoopback(8, "Carl", 0), nullptr);
  EXPECT_EQ(dialog.Text(kInformationBox), carl);
  peer->Send("DIRECT-CLIENT CONNECTION READY.");  // Bob's ping ends now
  EXPECT_EQ(peer->ReadLine(), "DISCONNECT");
  ASSERT_TRUE(testing::WaitUntil([&] { return pings.LastPing(7).has_value(); }));
  loop.Stop();
  loop.Join();  // the ping has ended, its last call with it
  EXPECT_EQ(dialog.Text(kInformationBox), carl);
}

TEST_F(PlayerPingFolderTest, PingsDoNotCountAsDirectConnections) {
  testing::DirectDialog dialog;
  NetworkLoop loop;
  ASSERT_TRUE(loop.Start());
  PlayerPings pings(loop.Loop());
  testing::FullListener unanswered;  // each ping waits there until the end
  ASSERT_GT(unanswered.port, 0);
  StorePlayer(PlayerAt(unanswered.port));
  dialog.selectedPlayer = 7;
  ConnectionList connections;
  for (int i = 0; i < 3; ++i) pings.PingPressed(&dialog);
  EXPECT_EQ(connections.ConnectionCount(), 0);
  EXPECT_FALSE(pings.LastPing(7));
  loop.Stop();  // the client's end cuts every ping short
  loop.Join();
  const auto last = pings.LastPing(7);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Outcome, PingOutcome::NoAnswer);
}

}  // namespace
}  // namespace quorvil
