#pragma once
// The invited side of one direct connection, on a thread of its own: the
// exchange up to the user's answer (InvitedExchange), the question box, the
// game in server mode, and the end of the connection.

#include "client/core/window/MainDialogPort.h"
#include "client/core/process/ThreadGroup.h"
#include "client/direct/ConnectionList.h"
#include "client/direct/InvitedExchange.h"

namespace quorvil {

// The thread body for an accepted connection whose entry holds its socket.
// It closes the connection and removes the entry as it ends.
void IncomingConnectionThread(ConnectionList& connections, const DirectConnectionRef& entry,
                              MainDialogPort* dialog, const InvitationLimits& limits, ThreadGroup::Member& self);

// ERROR 001 and "DISCONNECT", in place of the greeting; the caller closes.
void RefuseFullClient(SocketHandle socket);

// The question of an invitation: "<inviter> is inviting you for <game>!",
// LF CR, "Do you accept it?".
std::string InvitationQuestionText(const Invitation& invitation);

// Asks the user in a box owned by the desktop, while watching the socket:
// when the inviter sends anything (its DISCONNECT) or goes, or the socket is
// cancelled, the box closes and the answer is Withdrawn. Without a window
// table the answer is No.
UserAnswer AskAboutInvitation(MainDialogPort* dialog, SocketHandle socket, const Invitation& invitation);

}  // namespace quorvil
