#include "client/direct/InvitedExchange.h"

#include "common/ErrorTable.h"
#include "common/LineTransport.h"

#include <chrono>

namespace quorvil {

namespace {

// An error line and the end of the connection; failed sends are not reported.
void Refuse(SocketHandle socket, int32_t code) {
  SendError(socket, code);
  SendLine(socket, kDirectDisconnect);
}

InvitedOutcome OutcomeOfError(int32_t code) {
  return code == ERR_INVALID_PARAMETER ? InvitedOutcome::InvalidParameter : InvitedOutcome::WrongProtocol;
}

}  // namespace

InvitedResult RunInvitedExchange(const InvitedExchangeSetup& setup) {
  InvitedResult result;
  const SocketHandle socket = setup.Socket;
  if (setup.Full) {
    Refuse(socket, ERR_TOO_MANY_CLIENTS);
    result.Outcome = InvitedOutcome::Full;
    return result;
  }
  SendLine(socket, kDirectGreeting);
  if (setup.AutoReject) {
    Refuse(socket, ERR_NOT_ACCEPTED);
    result.Outcome = InvitedOutcome::AutoRejected;
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(setup.Limits.LineMs);
  const ReceivedLine line = ReceiveLineWithStatus(socket, setup.Limits.CharacterMs, deadline);
  if (line.Status == ReceiveStatus::Cancelled) {
    result.Outcome = InvitedOutcome::Withdrawn;
    return result;
  }
  const InvitationReading reading = ReadInvitation(line.Status == ReceiveStatus::Line ? line.Text : std::string());
  if (!reading.IsInvitation()) {
    Refuse(socket, reading.Error);
    result.Outcome = OutcomeOfError(reading.Error);
    return result;
  }
  result.Invite = reading.Fields;

  const Invitation& invite = result.Invite;
  result.Module = setup.FindGame ? setup.FindGame(invite.GameName, invite.ProtocolMajor, invite.ProtocolMinor)
                                 : nullptr;
  if (!result.Module) {
    Refuse(socket, ERR_NO_SUCH_GAME);
    result.Outcome = InvitedOutcome::NoSuchGame;
    return result;
  }
  const UserAnswer answer = setup.AskUser ? setup.AskUser(invite, *result.Module) : UserAnswer::No;
  if (answer == UserAnswer::Withdrawn) {
    result.Outcome = InvitedOutcome::Withdrawn;
    return result;
  }
  if (answer != UserAnswer::Yes) {
    Refuse(socket, ERR_NOT_ACCEPTED);
    result.Outcome = InvitedOutcome::Declined;
    return result;
  }

  if (!SendLine(socket, kDirectAccepted)) {
    result.Outcome = InvitedOutcome::AcceptFailed;
    return result;
  }
  switch (result.Module->Info.GameType) {
    case QUORVIL_TWO_PLAYER_GAME:
      result.Outcome = InvitedOutcome::PlayServerMode;
      break;
    case QUORVIL_MULTIPLAYER_GAME:
      SendLine(socket, kDirectDisconnect);
      result.Outcome = InvitedOutcome::Multiplayer;
      break;
    default:
      Refuse(socket, ERR_UNSUPPORTED_GAME_TYPE);
      result.Outcome = InvitedOutcome::UnsupportedType;
      break;
  }
  return result;
}

}  // namespace quorvil
