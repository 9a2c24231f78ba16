/*
 * Turns the events of one direct connection into a single decision, moving step_ from NotStarted
 * through Invitation and UserAnswer to Done. Each event method checks step_ first, so an event
 * that comes late or out of turn returns nothing. Every ending passes through Decide, by way of
 * Refuse where an error line has to go out first, and result_ gathers the invitation and the
 * module on the way.
 */
#include "client/direct/InvitedExchange.h"

#include "common/ErrorTable.h"

namespace quorvil {
namespace {

InvitedOutcome OutcomeOfError(int32_t code) {
  return code == ERR_INVALID_PARAMETER ? InvitedOutcome::InvalidParameter : InvitedOutcome::WrongProtocol;
}

}  // namespace

std::optional<InvitedResult> InvitedExchange::Decide(InvitedOutcome outcome) {
  // Done makes every later call return nothing, so the owner gets the result once.
  step_ = Step::Done;
  result_.Outcome = outcome;
  return result_;
}

// An error line and the end of the connection; failed sends are not reported.
std::optional<InvitedResult> InvitedExchange::Refuse(int32_t code, InvitedOutcome outcome) {
  setup_.Send(ErrorLine(code));
  setup_.Send(kDirectDisconnect);
  return Decide(outcome);
}

std::optional<InvitedResult> InvitedExchange::Start() {
  if (step_ != Step::NotStarted) return std::nullopt;
  // Checked before the greeting, so that the error is the first line the peer reads; a ping tells
  // a full client by just that.
  if (setup_.Full) return Refuse(ERR_TOO_MANY_CLIENTS, InvitedOutcome::Full);
  setup_.Send(kDirectGreeting);
  if (setup_.AutoReject) return Refuse(ERR_NOT_ACCEPTED, InvitedOutcome::AutoRejected);
  step_ = Step::Invitation;
  return std::nullopt;
}

std::optional<InvitedResult> InvitedExchange::Invited(std::string_view line) {
  const InvitationReading reading = ReadInvitation(line);
  if (!reading.IsInvitation()) return Refuse(reading.Error, OutcomeOfError(reading.Error));
  // Filled before the lookup, so that a NoSuchGame result still carries the invitation.
  result_.Invite = reading.Fields;
  const Invitation& invite = result_.Invite;
  result_.Module = setup_.FindGame ? setup_.FindGame(invite.GameName, invite.ProtocolMajor, invite.ProtocolMinor)
                                   : nullptr;
  if (!result_.Module) return Refuse(ERR_NO_SUCH_GAME, InvitedOutcome::NoSuchGame);
  if (!setup_.AskUser) return Refuse(ERR_NOT_ACCEPTED, InvitedOutcome::Declined);
  // Set before the question goes out, as Answered drops an answer that arrives in any other step.
  step_ = Step::UserAnswer;
  setup_.AskUser(invite, *result_.Module);
  return std::nullopt;
}

std::optional<InvitedResult> InvitedExchange::LineArrived(std::string_view line) {
  if (step_ == Step::Invitation) return Invited(line);
  // The inviter has said something before the answer: it can only be its end.
  if (step_ == Step::UserAnswer) return Decide(InvitedOutcome::Withdrawn);
  return std::nullopt;
}

std::optional<InvitedResult> InvitedExchange::PeerEnded() {
  if (step_ == Step::Invitation) return Invited("");
  if (step_ == Step::UserAnswer) return Decide(InvitedOutcome::Withdrawn);
  return std::nullopt;
}

std::optional<InvitedResult> InvitedExchange::TimedOut() {
  if (step_ != Step::Invitation) return std::nullopt;
  return Invited("");
}

std::optional<InvitedResult> InvitedExchange::Answered(UserAnswer answer) {
  if (step_ != Step::UserAnswer) return std::nullopt;
  if (answer == UserAnswer::Withdrawn) return Decide(InvitedOutcome::Withdrawn);
  if (answer != UserAnswer::Yes) return Refuse(ERR_NOT_ACCEPTED, InvitedOutcome::Declined);
  if (!setup_.Send(kDirectAccepted)) return Decide(InvitedOutcome::AcceptFailed);
  // Module is not null here: UserAnswer is reached only after the lookup in Invited has found one.
  switch (result_.Module->Info.GameType) {
    case QUORVIL_TWO_PLAYER_GAME:
      return Decide(InvitedOutcome::PlayServerMode);
    case QUORVIL_MULTIPLAYER_GAME:
      setup_.Send(kDirectDisconnect);
      return Decide(InvitedOutcome::Multiplayer);
    default:
      return Refuse(ERR_UNSUPPORTED_GAME_TYPE, InvitedOutcome::UnsupportedType);
  }
}

std::optional<InvitedResult> InvitedExchange::Stopped() {
  // Unlike the other events, this one also decides an exchange that has not been started.
  if (step_ == Step::Done) return std::nullopt;
  return Decide(InvitedOutcome::Withdrawn);
}

}  // namespace quorvil
