#include "client/direct/InvitedExchange.h"

#include "common/LineTransport.h"
#include "tests/support/SocketPair.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvil {
namespace {

using testing::MakeSocketPair;
using testing::SocketPair;

// Every wait of the test's own is bounded by this.
constexpr int32_t kPeerWaitMs = 5000;

const std::string kGreeting = "DIRECT-CLIENT CONNECTION READY.";

GameModuleRef MakeModule(const char* name, uint16_t major, uint16_t minor, int32_t type) {
  auto module = std::make_shared<GameModule>();
  module->FileName = std::string(name) + ".so";
  std::strncpy(module->Info.GameName, name, sizeof(module->Info.GameName) - 1);
  module->Info.ProtocolMajor = major;
  module->Info.ProtocolMinor = minor;
  module->Info.GameType = type;
  return module;
}

// The installed games of the invited client, and what the exchange asked.
struct FakeClient {
  std::vector<GameModuleRef> Games = {
      MakeModule("Chess", 1, 3, QUORVIL_TWO_PLAYER_GAME),
      MakeModule("Party", 2, 0, QUORVIL_MULTIPLAYER_GAME),
      MakeModule("Odd", 1, 0, 2),
      MakeModule("Negative", 1, 0, -1),
      MakeModule("Big Game", 65535, 0, QUORVIL_TWO_PLAYER_GAME),
  };
  UserAnswer UserSays = UserAnswer::Yes;
  struct Lookup { std::string Name; uint16_t Major; uint16_t Minor; };
  std::vector<Lookup> Lookups;
  std::vector<Invitation> Questions;
  std::vector<GameModuleRef> AskedFor;

  GameModuleRef Find(std::string_view name, uint16_t major, uint16_t minor) {
    Lookups.push_back({std::string(name), major, minor});
    for (const auto& game : Games)
      if (GameNameOf(*game) == name && game->Info.ProtocolMajor == major && game->Info.ProtocolMinor == minor)
        return game;
    return nullptr;
  }

  InvitedExchangeSetup Setup(SocketHandle socket) {
    InvitedExchangeSetup setup;
    setup.Socket = socket;
    setup.FindGame = [this](std::string_view name, uint16_t major, uint16_t minor) {
      return Find(name, major, minor);
    };
    setup.AskUser = [this](const Invitation& invitation, const GameModule& module) {
      Questions.push_back(invitation);
      for (const auto& game : Games)
        if (game.get() == &module) AskedFor.push_back(game);
      return UserSays;
    };
    return setup;
  }
};

// Every line the peer can still read, after our side has stopped sending.
std::vector<std::string> LinesArrivedAtPeer(SocketPair& pair) {
  ::shutdown(pair.Ours.Handle(), SHUT_WR);
  std::vector<std::string> lines;
  for (;;) {
    ReceivedLine line = ReceiveLineWithStatus(pair.Peer.Handle(), kPeerWaitMs);
    if (line.Status != ReceiveStatus::Line) break;
    lines.push_back(line.Text);
  }
  return lines;
}

struct ExchangeCase {
  std::string Title;
  bool Full = false;
  bool AutoReject = false;
  std::optional<std::string> InvitationLine;  // sent by the peer up front
  UserAnswer UserSays = UserAnswer::Yes;
  InvitedOutcome Outcome;
  std::vector<std::string> PeerReceives;
  bool Asked = false;  // the user saw the question
};

TEST(InvitedExchangeTest, AnswersEveryInvitationWithTheRightLines) {
  const std::string chess = "INVITE \"Anna\" \"Chess\" 1 3";
  const std::vector<ExchangeCase> cases = {
      {"two-player game accepted", false, false, chess, UserAnswer::Yes, InvitedOutcome::PlayServerMode,
       {kGreeting, "ACCEPTED"}, true},
      {"names with blanks, hexadecimal level", false, false, "INVITE \"Anna Maria\" \"Big Game\" $FFFF $0", UserAnswer::Yes,
       InvitedOutcome::PlayServerMode, {kGreeting, "ACCEPTED"}, true},
      {"level above 16 bits", false, false, "INVITE \"Anna\" \"Chess\" 65537 65539", UserAnswer::Yes,
       InvitedOutcome::PlayServerMode, {kGreeting, "ACCEPTED"}, true},
      {"multiplayer game accepted", false, false, "INVITE \"Anna\" \"Party\" 2 0", UserAnswer::Yes,
       InvitedOutcome::Multiplayer, {kGreeting, "ACCEPTED", "DISCONNECT"}, true},
      {"game type 2", false, false, "INVITE \"Anna\" \"Odd\" 1 0", UserAnswer::Yes, InvitedOutcome::UnsupportedType,
       {kGreeting, "ACCEPTED", "ERROR 009 Not supported game type!", "DISCONNECT"}, true},
      {"game type -1", false, false, "INVITE \"Anna\" \"Negative\" 1 0", UserAnswer::Yes, InvitedOutcome::UnsupportedType,
       {kGreeting, "ACCEPTED", "ERROR 009 Not supported game type!", "DISCONNECT"}, true},
      {"full", true, false, chess, UserAnswer::Yes, InvitedOutcome::Full, {"ERROR 001 Too many clients!", "DISCONNECT"}},
      {"full and auto-reject", true, true, chess, UserAnswer::Yes, InvitedOutcome::Full,
       {"ERROR 001 Too many clients!", "DISCONNECT"}},
      {"auto-reject", false, true, chess, UserAnswer::Yes, InvitedOutcome::AutoRejected,
       {kGreeting, "ERROR 008 Not accepted by user!", "DISCONNECT"}},
      {"nothing arrives", false, false, std::nullopt, UserAnswer::Yes, InvitedOutcome::WrongProtocol,
       {kGreeting, "ERROR 005 Wrong protocol!", "DISCONNECT"}},
      {"keyword in lower case", false, false, "invite \"Anna\" \"Chess\" 1 3", UserAnswer::Yes,
       InvitedOutcome::WrongProtocol, {kGreeting, "ERROR 005 Wrong protocol!", "DISCONNECT"}},
      {"another line", false, false, "DISCONNECT", UserAnswer::Yes, InvitedOutcome::WrongProtocol,
       {kGreeting, "ERROR 005 Wrong protocol!", "DISCONNECT"}},
      {"protocol number not a number", false, false, "INVITE \"Anna\" \"Chess\" one 3", UserAnswer::Yes,
       InvitedOutcome::InvalidParameter, {kGreeting, "ERROR 006 Invalid parameter!", "DISCONNECT"}},
      {"blank after the last number", false, false, "INVITE \"Anna\" \"Chess\" 1 3 ", UserAnswer::Yes,
       InvitedOutcome::InvalidParameter, {kGreeting, "ERROR 006 Invalid parameter!", "DISCONNECT"}},
      {"missing quotes", false, false, "INVITE Anna Chess 1 3", UserAnswer::Yes, InvitedOutcome::InvalidParameter,
       {kGreeting, "ERROR 006 Invalid parameter!", "DISCONNECT"}},
      {"other protocol level", false, false, "INVITE \"Anna\" \"Chess\" 1 4", UserAnswer::Yes, InvitedOutcome::NoSuchGame,
       {kGreeting, "ERROR 007 No such game here!", "DISCONNECT"}},
      {"unknown game", false, false, "INVITE \"Anna\" \"Go\" 1 3", UserAnswer::Yes, InvitedOutcome::NoSuchGame,
       {kGreeting, "ERROR 007 No such game here!", "DISCONNECT"}},
      {"game name in other case", false, false, "INVITE \"Anna\" \"chess\" 1 3", UserAnswer::Yes, InvitedOutcome::NoSuchGame,
       {kGreeting, "ERROR 007 No such game here!", "DISCONNECT"}},
      {"user says no", false, false, chess, UserAnswer::No, InvitedOutcome::Declined,
       {kGreeting, "ERROR 008 Not accepted by user!", "DISCONNECT"}, true},
      {"the inviter goes while the user is asked", false, false, chess, UserAnswer::Withdrawn,
       InvitedOutcome::Withdrawn, {kGreeting}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    SocketPair pair = MakeSocketPair();
    ASSERT_TRUE(pair.IsOpen());
    if (c.InvitationLine) {
      ASSERT_TRUE(SendLine(pair.Peer.Handle(), *c.InvitationLine));
    }
    FakeClient client;
    client.UserSays = c.UserSays;
    InvitedExchangeSetup setup = client.Setup(pair.Ours.Handle());
    setup.Full = c.Full;
    setup.AutoReject = c.AutoReject;
    setup.Limits.CharacterMs = 50;  // only the "nothing arrives" case waits for it

    const InvitedResult result = RunInvitedExchange(setup);

    EXPECT_EQ(result.Outcome, c.Outcome);
    EXPECT_EQ(LinesArrivedAtPeer(pair), c.PeerReceives);
    EXPECT_EQ(CallerSendsDisconnect(result.Outcome), c.Outcome == InvitedOutcome::PlayServerMode);
    const bool refusedUnread = c.Full || c.AutoReject;
    if (refusedUnread) {
      // Nothing was read: the invitation is still waiting on the socket.
      EXPECT_EQ(ReceiveLineTimeout(pair.Ours.Handle(), kPeerWaitMs), *c.InvitationLine);
    } else {
      // Exactly one line was read.
      EXPECT_EQ(ReceiveLineTimeout(pair.Ours.Handle(), 0), "");
    }
    const bool looked = !refusedUnread && (c.Outcome == InvitedOutcome::NoSuchGame || c.Asked);
    EXPECT_EQ(client.Lookups.size(), looked ? 1u : 0u);
    ASSERT_EQ(client.Questions.size(), c.Asked ? 1u : 0u);
    if (c.Asked) {
      const InvitationReading expected = ReadInvitation(*c.InvitationLine);
      EXPECT_EQ(client.Questions[0].InviterName, expected.Fields.InviterName);
      EXPECT_EQ(client.Questions[0].GameName, expected.Fields.GameName);
      ASSERT_EQ(client.AskedFor.size(), 1u);
      EXPECT_EQ(client.AskedFor[0], result.Module);
      EXPECT_EQ(result.Invite.InviterName, expected.Fields.InviterName);
      ASSERT_NE(result.Module, nullptr);
      EXPECT_EQ(GameNameOf(*result.Module), expected.Fields.GameName);
    } else if (c.Outcome != InvitedOutcome::NoSuchGame) {
      EXPECT_EQ(result.Module, nullptr);
    }
  }
}

TEST(InvitedExchangeTest, LooksTheGameUpByTheLinesNameAndLevel) {
  struct Case { std::string line; std::string name; uint16_t major; uint16_t minor; };
  const Case cases[] = {
      {"INVITE \"Anna\" \"Chess\" 1 3", "Chess", 1, 3},
      {"INVITE \"Anna\" \"Big Game\" $FFFF 0", "Big Game", 65535, 0},
      {"INVITE \"Anna\" \"Chess\" 65537 -1", "Chess", 1, 65535},
      {"INVITE \"Anna\" Chess\"\" 1  4", "Chess", 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SocketPair pair = MakeSocketPair();
    ASSERT_TRUE(pair.IsOpen());
    ASSERT_TRUE(SendLine(pair.Peer.Handle(), c.line));
    FakeClient client;
    client.UserSays = UserAnswer::No;
    RunInvitedExchange(client.Setup(pair.Ours.Handle()));
    ASSERT_EQ(client.Lookups.size(), 1u);
    EXPECT_EQ(client.Lookups[0].Name, c.name);
    EXPECT_EQ(client.Lookups[0].Major, c.major);
    EXPECT_EQ(client.Lookups[0].Minor, c.minor);
  }
}

TEST(InvitedExchangeTest, WaitsFiveSecondsForEachCharacterByDefault) {
  EXPECT_EQ(InvitedExchangeSetup{}.Limits.CharacterMs, 5000);
  EXPECT_EQ(kInvitationTimeoutMs, 5000);
}

TEST(InvitedExchangeTest, APeerThatClosesGetsWrongProtocolWithoutWaiting) {
  SocketPair pair = MakeSocketPair();
  ASSERT_TRUE(pair.IsOpen());
  ::shutdown(pair.Peer.Handle(), SHUT_WR);
  FakeClient client;
  InvitedExchangeSetup setup = client.Setup(pair.Ours.Handle());
  setup.Limits.CharacterMs = -1;  // no limit: only the close can end the read
  const InvitedResult result = RunInvitedExchange(setup);
  EXPECT_EQ(result.Outcome, InvitedOutcome::WrongProtocol);
  const std::vector<std::string> expected = {kGreeting, "ERROR 005 Wrong protocol!", "DISCONNECT"};
  EXPECT_EQ(LinesArrivedAtPeer(pair), expected);
  EXPECT_TRUE(client.Lookups.empty());
}

TEST(InvitedExchangeTest, AcceptedThatCannotBeSentIsToldApart) {
  SocketPair pair = MakeSocketPair();
  ASSERT_TRUE(pair.IsOpen());
  ASSERT_TRUE(SendLine(pair.Peer.Handle(), "INVITE \"Anna\" \"Chess\" 1 3"));
  FakeClient client;
  InvitedExchangeSetup setup = client.Setup(pair.Ours.Handle());
  setup.AskUser = [&](const Invitation&, const GameModule&) {
    pair.Peer.Close();  // the inviter gives up while the question is open
    return UserAnswer::Yes;
  };
  const InvitedResult result = RunInvitedExchange(setup);
  EXPECT_EQ(result.Outcome, InvitedOutcome::AcceptFailed);
  EXPECT_TRUE(CallerSendsDisconnect(result.Outcome));
  EXPECT_EQ(result.Invite.InviterName, "Anna");
  ASSERT_NE(result.Module, nullptr);
  EXPECT_EQ(GameNameOf(*result.Module), "Chess");
}

// The inviting peer as it really behaves: it waits for the greeting before it
// invites, and for the answer before it says anything more.
TEST(InvitedExchangeTest, TalksWithAPeerThatWaitsForEachLine) {
  SocketPair pair = MakeSocketPair();
  ASSERT_TRUE(pair.IsOpen());
  FakeClient client;
  InvitedExchangeSetup setup = client.Setup(pair.Ours.Handle());
  setup.Limits.CharacterMs = kPeerWaitMs;
  InvitedResult result;
  std::thread invited([&] { result = RunInvitedExchange(setup); });

  const SocketHandle peer = pair.Peer.Handle();
  EXPECT_EQ(ReceiveLineTimeout(peer, kPeerWaitMs), kGreeting);
  EXPECT_TRUE(SendLine(peer, InvitationLine("Bob", "Party", 2, 0)));
  const std::string answer = ReceiveLineTimeout(peer, kPeerWaitMs);
  EXPECT_EQ(ReadInvitationAnswer(answer).Kind, InvitationAnswerKind::Accepted);
  EXPECT_EQ(ReceiveLineTimeout(peer, kPeerWaitMs), "DISCONNECT");
  invited.join();

  EXPECT_EQ(result.Outcome, InvitedOutcome::Multiplayer);
  EXPECT_EQ(result.Invite.InviterName, "Bob");
  ASSERT_EQ(client.Questions.size(), 1u);
  EXPECT_EQ(client.Questions[0].InviterName, "Bob");
  EXPECT_EQ(client.Questions[0].GameName, "Party");
  EXPECT_EQ(LinesArrivedAtPeer(pair), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvil
