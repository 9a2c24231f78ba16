#pragma once
// The invited client's side of one direct connection, from the greeting to
// the decision: greet (or refuse a full client), read the invitation, find
// the game, ask the user, answer. A cancel of the socket (the client ending)
// stops it without another line. It sends every line of the exchange itself
// but launches nothing, shows nothing and never closes the socket: the
// connection thread that calls it does that, after the result tells it what
// is left to do. The calling connection thread only.

#include "client/direct/DirectProtocol.h"
#include "client/games/GameList.h"
#include "common/Socket.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace quorvil {

// How long the invitation may take, for each of its characters.
constexpr int32_t kInvitationTimeoutMs = 5000;
// And for the whole line: the port is open to anyone, and a peer that
// trickles a byte every few seconds must not hold a place for long.
constexpr int32_t kInvitationLineLimitMs = 30000;

// How the exchange ended, and what the caller still has to do.
enum class InvitedOutcome {
  // Everything has been sent, "DISCONNECT" included; the caller closes.
  Full,              // ERROR 001 in place of the greeting
  AutoRejected,      // greeting, ERROR 008 before anything was read
  WrongProtocol,     // ERROR 005: no invitation, or none in time
  InvalidParameter,  // ERROR 006: a protocol number is not a number
  NoSuchGame,        // ERROR 007: no module has that name and protocol level
  Declined,          // ERROR 008: the user did not say yes
  Multiplayer,       // ACCEPTED, then DISCONNECT
  UnsupportedType,   // ACCEPTED, then ERROR 009 and DISCONNECT
  // Nothing more is sent; the caller closes.
  Withdrawn,         // the inviter went while the user was asked, or the client is ending
  // The caller still sends "DISCONNECT" and closes.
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
// Asks the invited user about the invitation, which names the inviter and the
// game as the line gave them. Withdrawn when the inviter has gone (or the
// client is ending) before the user answered.
enum class UserAnswer { Yes, No, Withdrawn };
using InvitedUserQuestion = std::function<UserAnswer(const Invitation& invitation, const GameModule& module)>;

// How long an invitation may take to arrive.
struct InvitationLimits {
  int32_t CharacterMs = kInvitationTimeoutMs;
  int32_t LineMs = kInvitationLineLimitMs;
};

struct InvitedExchangeSetup {
  SocketHandle Socket = kNoSocket;
  // The client holds too many direct connections already.
  bool Full = false;
  // The user has automatic rejection of invitations switched on.
  bool AutoReject = false;
  InvitedGameLookup FindGame;
  InvitedUserQuestion AskUser;
  InvitationLimits Limits;
};

InvitedResult RunInvitedExchange(const InvitedExchangeSetup& setup);

// True for the outcomes after which the caller still sends "DISCONNECT".
constexpr bool CallerSendsDisconnect(InvitedOutcome outcome) {
  return outcome == InvitedOutcome::AcceptFailed || outcome == InvitedOutcome::PlayServerMode;
}

}  // namespace quorvil
