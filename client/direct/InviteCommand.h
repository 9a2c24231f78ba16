#pragma once
// "~Invite!": the selected player and the selected game become a new entry
// of ConnectionList, and InvitationThread starts on it. Window thread; it
// waits on nothing but the window's own calls.

#include "client/core/window/MainDialogPort.h"
#include "client/direct/ConnectionList.h"

namespace quorvil {

void InvitePressed(ConnectionList& connections, MainDialogPort* dialog);

}  // namespace quorvil
