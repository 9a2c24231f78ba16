/*
 * Runs the invited side's exchange step by step, with no socket, window or clock. FakeClient
 * supplies the three callbacks the exchange works through (send a line, find a game, ask the user)
 * and records what each was given. The test plays the outside world: it calls Start and then
 * reports a line, a time-out, an answer or an end. Each such call returns nothing while the
 * exchange still waits and the result once it is decided, and from then on further events must
 * change nothing.
 */
#include "client/direct/InvitedExchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quorvil {
namespace {

// Spelled out instead of using the client's own constant, so that a change to the text on the wire
// fails here.
const std::string kGreeting = "DIRECT-CLIENT CONNECTION READY.";

GameModuleRef MakeModule(const char* name, uint16_t major, uint16_t minor, int32_t type) {
  auto module = std::make_shared<GameModule>();
  module->FileName = std::string(name) + ".so";
  // The last byte of GameName is left untouched, so a name that fills the field relies on that
  // byte being zero already.
  std::strncpy(module->Info.GameName, name, sizeof(module->Info.GameName) - 1);
  module->Info.ProtocolMajor = major;
  module->Info.ProtocolMinor = minor;
  module->Info.GameType = type;
  return module;
}

// The installed games of the invited client, and what the exchange asked.
struct FakeClient {
  // One game for each way an accepted invitation can go: two-player, multiplayer, and the types 2
  // and -1, which are neither. Big Game sits at 65535, the highest level 16 bits can hold.
  std::vector<GameModuleRef> Games = {
      MakeModule("Chess", 1, 3, QUORVIL_TWO_PLAYER_GAME),
      MakeModule("Party", 2, 0, QUORVIL_MULTIPLAYER_GAME),
      MakeModule("Odd", 1, 0, 2),
      MakeModule("Negative", 1, 0, -1),
      MakeModule("Big Game", 65535, 0, QUORVIL_TWO_PLAYER_GAME),
  };
  // Keeps its own copy of the name, since the view handed to Find need not outlive the call.
  struct Lookup { std::string Name; uint16_t Major; uint16_t Minor; };
  std::vector<Lookup> Lookups;
  std::vector<Invitation> Questions;
  std::vector<GameModuleRef> AskedFor;

  // Records the request before searching, so that lookups which find nothing count too. Name and
  // both level numbers must match exactly, upper and lower case included; nullptr means the game
  // is not installed.
  GameModuleRef Find(std::string_view name, uint16_t major, uint16_t minor) {
    Lookups.push_back({std::string(name), major, minor});
    for (const auto& game : Games)
      if (GameNameOf(*game) == name && game->Info.ProtocolMajor == major && game->Info.ProtocolMinor == minor)
        return game;
    return nullptr;
  }

  // What went out, in order; after Closed every send fails, as on a
  // connection whose peer has gone.
  std::vector<std::string> Sent;
  bool Closed = false;

  // The callbacks hold a pointer to this object, so the client has to stay in place and outlive
  // the exchange. The tests declare it first for that reason.
  InvitedExchangeSetup Setup() {
    InvitedExchangeSetup setup;
    setup.Send = [this](std::string_view text) {
      if (Closed) return false;
      Sent.emplace_back(text);
      return true;
    };
    setup.FindGame = [this](std::string_view name, uint16_t major, uint16_t minor) {
      return Find(name, major, minor);
    };
    // Only notes the question; the answer comes later through Answered, as it would from a real
    // user. The module is matched by address, which lets a test check that the very same module
    // ends up in the result.
    setup.AskUser = [this](const Invitation& invitation, const GameModule& module) {
      Questions.push_back(invitation);
      for (const auto& game : Games)
        if (game.get() == &module) AskedFor.push_back(game);
    };
    return setup;
  }
};

// One run from Start to its result. Rows that end before the question still carry a UserSays,
// which is then not used. A row without an InvitationLine stands for a silent peer and is ended
// with TimedOut.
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
  // Level 65537 65539 is cut to 1 and 3 and so finds Chess. A full client refuses without the
  // greeting, and does so even when it would auto-reject as well. A game of an unsupported type is
  // found out only after the user's yes, so its error follows ACCEPTED.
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
    FakeClient client;
    InvitedExchangeSetup setup = client.Setup();
    setup.Full = c.Full;
    setup.AutoReject = c.AutoReject;
    InvitedExchange exchange(setup);

    std::optional<InvitedResult> result = exchange.Start();
    const bool refusedUnread = c.Full || c.AutoReject;
    // Full and auto-reject are settled inside Start, before a line is read; in all other cases
    // Start must leave the exchange waiting.
    EXPECT_EQ(result.has_value(), refusedUnread);
    if (!result) {
      EXPECT_EQ(exchange.Waiting(), InvitedExchange::Step::Invitation);
      result = c.InvitationLine ? exchange.LineArrived(*c.InvitationLine) : exchange.TimedOut();
    }
    if (!result) {
      EXPECT_EQ(exchange.Waiting(), InvitedExchange::Step::UserAnswer);
      // A withdrawal is the inviter's DISCONNECT while the question is open.
      result = c.UserSays == UserAnswer::Withdrawn ? exchange.LineArrived("DISCONNECT") : exchange.Answered(c.UserSays);
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(exchange.Waiting(), InvitedExchange::Step::Done);
    EXPECT_EQ(result->Outcome, c.Outcome);
    EXPECT_EQ(client.Sent, c.PeerReceives);
    // Among these cases only a two-player game leaves DISCONNECT to the caller, because its
    // connection goes on to serve the game. Where the exchange itself ends things, the line is
    // already in Sent, except after a withdrawal, when none is sent.
    EXPECT_EQ(CallerSendsDisconnect(result->Outcome), c.Outcome == InvitedOutcome::PlayServerMode);
    // Decided: nothing more moves it, and nothing more goes out.
    EXPECT_FALSE(exchange.LineArrived("INVITE \"Anna\" \"Chess\" 1 3"));
    EXPECT_FALSE(exchange.Answered(UserAnswer::Yes));
    EXPECT_FALSE(exchange.PeerEnded());
    EXPECT_FALSE(exchange.Stopped());
    EXPECT_EQ(client.Sent, c.PeerReceives);

    // A lookup needs a line that was read without error, so it shows in just two ways: the game
    // was missing, or the user was asked about it.
    const bool looked = !refusedUnread && (c.Outcome == InvitedOutcome::NoSuchGame || c.Asked);
    EXPECT_EQ(client.Lookups.size(), looked ? 1u : 0u);
    ASSERT_EQ(client.Questions.size(), c.Asked ? 1u : 0u);
    if (c.Asked) {
      const InvitationReading expected = ReadInvitation(*c.InvitationLine);
      EXPECT_EQ(client.Questions[0].InviterName, expected.Fields.InviterName);
      EXPECT_EQ(client.Questions[0].GameName, expected.Fields.GameName);
      ASSERT_EQ(client.AskedFor.size(), 1u);
      // Compares the pointers: the game the user agreed to has to be the one that is started, not
      // just one of the same name.
      EXPECT_EQ(client.AskedFor[0], result->Module);
      EXPECT_EQ(result->Invite.InviterName, expected.Fields.InviterName);
      ASSERT_NE(result->Module, nullptr);
      EXPECT_EQ(GameNameOf(*result->Module), expected.Fields.GameName);
    } else if (c.Outcome != InvitedOutcome::NoSuchGame) {
      EXPECT_EQ(result->Module, nullptr);
    }
  }
}

TEST(InvitedExchangeTest, LooksTheGameUpByTheLinesNameAndLevel) {
  struct Case { std::string line; std::string name; uint16_t major; uint16_t minor; };
  // The third and fourth rows name levels that are not installed. That does not matter here, since
  // the lookup is recorded whether or not it succeeds. -1 is cut to 65535, and the second blank
  // before 4 is skipped.
  const Case cases[] = {
      {"INVITE \"Anna\" \"Chess\" 1 3", "Chess", 1, 3},
      {"INVITE \"Anna\" \"Big Game\" $FFFF 0", "Big Game", 65535, 0},
      {"INVITE \"Anna\" \"Chess\" 65537 -1", "Chess", 1, 65535},
      {"INVITE \"Anna\" Chess\"\" 1  4", "Chess", 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeClient client;
    InvitedExchange exchange(client.Setup());
    exchange.Start();
    exchange.LineArrived(c.line);
    ASSERT_EQ(client.Lookups.size(), 1u);
    EXPECT_EQ(client.Lookups[0].Name, c.name);
    EXPECT_EQ(client.Lookups[0].Major, c.major);
    EXPECT_EQ(client.Lookups[0].Minor, c.minor);
  }
}

// The ends that can come at any step: the inviter's close, the client's own end.
TEST(InvitedExchangeTest, EndsOfTheConnectionAtEachStep) {
  const std::string chess = "INVITE \"Anna\" \"Chess\" 1 3";
  struct Case {
    std::string Title;
    bool Invited;  // the invitation came, and the user is being asked
    bool ClientEnds;
    InvitedOutcome Outcome;
    std::vector<std::string> Sent;
  };
  // A close before the invitation is handled like a wrong first line, and the error is still sent.
  // Once the user is being asked, a close counts as a withdrawal and nothing more goes out. The
  // client's own end is silent at both steps.
  const Case cases[] = {
      {"inviter closes before inviting", false, false, InvitedOutcome::WrongProtocol,
       {kGreeting, "ERROR 005 Wrong protocol!", "DISCONNECT"}},
      {"inviter closes while the user is asked", true, false, InvitedOutcome::Withdrawn, {kGreeting}},
      {"client ends before the invitation", false, true, InvitedOutcome::Withdrawn, {kGreeting}},
      {"client ends while the user is asked", true, true, InvitedOutcome::Withdrawn, {kGreeting}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    FakeClient client;
    InvitedExchange exchange(client.Setup());
    ASSERT_FALSE(exchange.Start());
    if (c.Invited) {
      ASSERT_FALSE(exchange.LineArrived(chess));
    }
    const std::optional<InvitedResult> result = c.ClientEnds ? exchange.Stopped() : exchange.PeerEnded();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Outcome, c.Outcome);
    EXPECT_EQ(client.Sent, c.Sent);
    // A late answer of the user finds the exchange over.
    EXPECT_FALSE(exchange.Answered(UserAnswer::Yes));
    EXPECT_EQ(client.Sent, c.Sent);
  }
}

TEST(InvitedExchangeTest, AcceptedThatCannotBeSentIsToldApart) {
  FakeClient client;
  InvitedExchange exchange(client.Setup());
  exchange.Start();
  ASSERT_FALSE(exchange.LineArrived("INVITE \"Anna\" \"Chess\" 1 3"));
  client.Closed = true;  // the inviter has gone, and the connection has not told yet
  // The yes is given but ACCEPTED fails to go out, so the game must not start as if the inviter
  // had heard it.
  const std::optional<InvitedResult> result = exchange.Answered(UserAnswer::Yes);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Outcome, InvitedOutcome::AcceptFailed);
  // The second outcome that leaves DISCONNECT to the caller, next to PlayServerMode.
  EXPECT_TRUE(CallerSendsDisconnect(result->Outcome));
  // The result still names the inviter and the game, so the caller can tell the user which
  // invitation failed.
  EXPECT_EQ(result->Invite.InviterName, "Anna");
  ASSERT_NE(result->Module, nullptr);
  EXPECT_EQ(GameNameOf(*result->Module), "Chess");
}

}  // namespace
}  // namespace quorvil
