#pragma once
// Handing a direct connection to a game module. Each connection thread loads
// its own copy of the module (the thread's module state below), gives it the
// line functions, starts the game with the socket and both players' names,
// and unloads it when the game is over; the game runs inside the start call.
// Every failure is told in a box owned by the desktop, which blocks nothing
// but the asking thread. The calling connection thread only.

#include "client/core/MainDialogPort.h"
#include "client/games/GameList.h"
#include "common/Socket.h"

#include <string>
#include <string_view>

namespace quorvil {

// Loads the module for this thread and finds its three play exports. On a
// failed load it says so ("DosLoadModule rc=..."); a missing export unloads
// it again without a word. False when the thread has no playable module.
bool LoadThreadGameModule(const std::string& fileName, MainDialogPort* dialog);
// Unloads this thread's module, if any. The last use of the module in the
// process first closes whatever windows of it are left and runs what it left
// queued; while other uses run, their windows are theirs and stay.
void FreeThreadGameModule(MainDialogPort* dialog);

// The invited side, after "ACCEPTED": load, initialise, play, unload. True
// when the game was played.
bool LaunchServerMode(const GameModule& module, SocketHandle socket, std::string_view peerName,
                      MainDialogPort* dialog);

// The inviting side, before it connects: load and initialise. False (after
// its box) when the invitation cannot go on; the module is unloaded then.
bool PrepareClientMode(const GameModule& module, MainDialogPort* dialog);
// The inviting side, after "ACCEPTED": play. True when the game was played.
// The module stays loaded until FreeThreadGameModule.
bool StartClientMode(SocketHandle socket, std::string_view peerName, MainDialogPort* dialog);

// Copies a name into a 20-byte field of the start record: zero-filled, and
// cut to 20 bytes, never past the field.
void FillNameField(char (&field)[20], std::string_view name);

}  // namespace quorvil
