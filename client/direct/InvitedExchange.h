#pragma once
// The invited client's side of one direct connection, from the greeting to
// the decision: greet (or refuse a full client), read the invitation, find
// the game, ask the user, answer. It is the exchange's logic alone, driven
// by what happens to the connection (a line, its end, the time running out,
// the user's answer), so it never waits: it sends every line of the exchange
// itself through its setup's Send, but launches nothing, shows nothing and
// never closes the connection. Its owner does that, after the result tells
// it what is left to do. The owner's thread only (the network loop's).

#include "client/direct/DirectProtocol.h"
#include "client/games/GameList.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvil {

// How long the invitation may wait for each of its characters, the first
// counted from the greeting.
constexpr int32_t kInvitationTimeoutMs = 5000;
// And at most, whatever the limit above: the port is open to anyone, and a
// peer that trickles a byte every few seconds must not hold a place for long.
constexpr int32_t kInvitationLineLimitMs = 30000;

// How the exchange ended, and what the owner still has to do.
enum class InvitedOutcome {
  // Everything has been sent, "DISCONNECT" included; the owner closes.
  Full,              // ERROR 001 in place of the greeting
  AutoRejected,      // greeting, ERROR 008 before anything was read
  WrongProtocol,     // ERROR 005: no invitation, or none in time
  InvalidParameter,  // ERROR 006: a protocol number is not a number
  NoSuchGame,        // ERROR 007: no module has that name and protocol level
  Declined,          // ERROR 008: the user did not say yes
  Multiplayer,       // ACCEPTED, then DISCONNECT
  UnsupportedType,   // ACCEPTED, then ERROR 009 and DISCONNECT
  // Nothing more is sent; the owner closes.
  Withdrawn,         // the inviter went while the user was asked, or the client is ending
  // The owner still sends "DISCONNECT" and closes.
  AcceptFailed,      // "ACCEPTED" could not be sent: the peer has closed
  PlayServerMode,    // ACCEPTED sent; run the module in server mode first
};

struct InvitedResult {
  InvitedOutcome Outcome = InvitedOutcome::WrongProtocol;
  // The invitation as it arrived (from NoSuchGame on).
  Invitation Invite;
  // The module that matched (from Declined on).
  GameModuleRef Module;
};

// The game for an exact name and protocol level, or nullptr (FindGameModule).
using InvitedGameLookup = std::function<GameModuleRef(std::string_view name, uint16_t protocolMajor,
                                                      uint16_t protocolMinor)>;
// The invited user's answer; Withdrawn when the inviter has gone (or the
// client is ending) before the user answered.
enum class UserAnswer { Yes, No, Withdrawn };
// Puts the question to the invited user and returns at once: the answer
// comes later, through Answered. The invitation names the inviter and the
// game as the line gave them.
using InvitedUserQuestion = std::function<void(const Invitation& invitation, const GameModule& module)>;
// Hands one line to the connection; false when it could not go out.
using InvitedLineSender = std::function<bool(std::string_view text)>;

// How long an invitation may take to arrive.
struct InvitationLimits {
  int32_t CharacterMs = kInvitationTimeoutMs;
  int32_t LineMs = kInvitationLineLimitMs;
};

struct InvitedExchangeSetup {
  InvitedLineSender Send;
  // The client holds too many direct connections already.
  bool Full = false;
  // The user has automatic rejection of invitations switched on.
  bool AutoReject = false;
  InvitedGameLookup FindGame;
  InvitedUserQuestion AskUser;
};

class InvitedExchange {
public:
  // What the exchange waits for now.
  enum class Step { NotStarted, Invitation, UserAnswer, Done };

  explicit InvitedExchange(InvitedExchangeSetup setup) : setup_(std::move(setup)) {}

  // Each returns the result once the exchange is decided, and nothing while
  // it waits; after the decision every call returns nothing.
  // Greets, or refuses at once.
  std::optional<InvitedResult> Start();
  // A line from the inviter (empty lines never come here).
  std::optional<InvitedResult> LineArrived(std::string_view line);
  // The inviter has closed the connection, or it failed.
  std::optional<InvitedResult> PeerEnded();
  // The invitation did not come within its limit.
  std::optional<InvitedResult> TimedOut();
  std::optional<InvitedResult> Answered(UserAnswer answer);
  // The client is ending: nothing more is sent.
  std::optional<InvitedResult> Stopped();

  Step Waiting() const { return step_; }

private:
  std::optional<InvitedResult> Refuse(int32_t code, InvitedOutcome outcome);
  std::optional<InvitedResult> Decide(InvitedOutcome outcome);
  std::optional<InvitedResult> Invited(std::string_view line);

  const InvitedExchangeSetup setup_;
  Step step_ = Step::NotStarted;
  InvitedResult result_;
};

// True for the outcomes after which the owner still sends "DISCONNECT".
constexpr bool CallerSendsDisconnect(InvitedOutcome outcome) {
  return outcome == InvitedOutcome::AcceptFailed || outcome == InvitedOutcome::PlayServerMode;
}

}  // namespace quorvil
