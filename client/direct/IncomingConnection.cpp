#include "client/direct/IncomingConnection.h"

#include "client/core/window/DialogControls.h"
#include "client/core/process/PmAttachment.h"
#include "client/core/process/RunningGames.h"
#include "client/games/GameLaunch.h"
#include "common/LineTransport.h"

#include <chrono>
#include <sys/socket.h>

namespace quorvil {
namespace {

// The line ends left of the invitation (the LF after the CR that ended it)
// and empty lines are no message: they are read and dropped. True when only
// such bytes were waiting; false for anything else, and for the peer's end.
bool SkipLineEnds(SocketHandle socket) {
  char bytes[64];
  const ssize_t count = ::recv(socket, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
  if (count <= 0) return false;
  for (ssize_t i = 0; i < count; ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') return false;
  }
  return ::recv(socket, bytes, static_cast<size_t>(count), MSG_DONTWAIT) == count;
}

}  // namespace

std::string InvitationQuestionText(const Invitation& invitation) {
  return invitation.InviterName + " is inviting you for " + invitation.GameName + "!\n\rDo you accept it?";
}

UserAnswer AskAboutInvitation(MainDialogPort* dialog, SocketHandle socket, const Invitation& invitation) {
  WindowTable* windows = dialog ? dialog->Windows() : nullptr;
  if (!windows) return UserAnswer::No;
  const WindowHandle box = dialog->OpenMessageBox(
      {BoxOwner::Desktop, InvitationQuestionText(invitation), "Invitation arrived", BoxButtons::YesNo, BoxIcon::Question});
  if (box == kNoWindow) return UserAnswer::Withdrawn;  // the window loop has ended: the client is ending
  int result = WindowTable::kClosedByLoop;
  WindowTable::Wait wait;
  while ((wait = windows->WaitForEnd(box, &result, socket)) == WindowTable::Wait::SocketReadable &&
         SkipLineEnds(socket)) {
  }
  if (wait == WindowTable::Wait::Ended) {
    if (result == WindowTable::kClosedByLoop) return UserAnswer::Withdrawn;
    return static_cast<BoxAnswer>(result) == BoxAnswer::Yes ? UserAnswer::Yes : UserAnswer::No;
  }
  // The inviter has said or done something before the answer: it can only
  // be its end. The question goes with it, and the user is told.
  windows->Close(box);
  windows->Forget(box);
  if (wait == WindowTable::Wait::SocketReadable) {
    const WindowHandle notice = dialog->OpenMessageBox({BoxOwner::Desktop, invitation.InviterName +
                                                        " withdrew the invitation.", "Invitation withdrawn",
                                                        BoxButtons::Ok, BoxIcon::Information});
    windows->Forget(notice);
  }
  return UserAnswer::Withdrawn;
}

void RefuseFullClient(SocketHandle socket) {
  InvitedExchangeSetup setup;
  setup.Socket = socket;
  setup.Full = true;
  RunInvitedExchange(setup);
}

void IncomingConnectionThread(ConnectionList& connections, const DirectConnectionRef& entry,
                              MainDialogPort* dialog, const InvitationLimits& limits, ThreadGroup::Member& self) {
  AttachThreadToPm();
  const std::shared_ptr<Connection> connection = connections.SocketOf(entry);
  if (connection && self.SetWaker([&connections, entry] { connections.CancelEntry(entry); })) {
    const SocketHandle socket = connection->Handle();
    InvitedExchangeSetup setup;
    setup.Socket = socket;
    setup.Limits = limits;
    setup.AutoReject = dialog && dialog->IsItemChecked(kAutoRejectCheckBox);
    setup.FindGame = FindGameModule;
    setup.AskUser = [dialog, socket](const Invitation& invitation, const GameModule&) {
      return AskAboutInvitation(dialog, socket, invitation);
    };
    const InvitedResult result = RunInvitedExchange(setup);
    if (result.Outcome == InvitedOutcome::AcceptFailed) {
      ShowMessageBox(dialog, {BoxOwner::Desktop, "The peer has closed the connection!", "Connection lost",
                              BoxButtons::Ok, BoxIcon::Error});
    } else if (result.Outcome == InvitedOutcome::PlayServerMode) {
      RunningGameScope game(result.Invite.InviterName);
      LaunchServerMode(*result.Module, socket, result.Invite.InviterName, dialog);
    }
    if (CallerSendsDisconnect(result.Outcome)) SendLine(socket, kDirectDisconnect);
  }
  if (connection) connection->Close();
  connections.SetSocket(entry, nullptr);
  connections.RemoveConnection(entry);
  DetachThreadFromPm();
}

}  // namespace quorvil
