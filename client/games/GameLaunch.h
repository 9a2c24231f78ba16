#pragma once
// Handing a direct connection to a game module: the invited side's whole
// game in one call, a GameSession of its own from the load to the unload,
// and the name fields of the start record. The calling connection thread.

#include "client/core/window/MainDialogPort.h"
#include "client/games/GameList.h"
#include "common/Socket.h"

#include <string_view>

namespace quorvil {

// The invited side, after "ACCEPTED": load, set up, play, unload. True
// when the game was played.
bool LaunchServerMode(const GameModule& module, SocketHandle socket, std::string_view peerName,
                      MainDialogPort* dialog);

// Copies a name into a 20-byte field of the start record: zero-filled, and
// cut to 20 bytes, never past the field.
void FillNameField(char (&field)[20], std::string_view name);

}  // namespace quorvil
