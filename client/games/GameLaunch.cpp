/*
 * Runs the invited side's game in a session local to the call, and fills fixed-size name fields.
 */
#include "client/games/GameLaunch.h"

#include "client/games/GameSession.h"

#include <algorithm>
#include <cstring>

namespace quorvil {

void FillNameField(char (&field)[20], std::string_view name) {
  std::memset(field, 0, sizeof field);
  // A name of 20 bytes or more leaves no terminating zero, so readers must stop at the field's
  // size.
  std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
}

bool LaunchServerMode(const GameModule& module, SocketHandle socket, std::string_view peerName,
                      MainDialogPort* dialog) {
  GameSession session(module, dialog);
  return session.Prepare() && session.Play(GameMode::Server, socket, peerName);
}

}  // namespace quorvil
