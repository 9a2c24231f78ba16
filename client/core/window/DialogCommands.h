#pragma once
// What the main dialog's controls hand to the rest of the client. The window
// thread calls them; none of them waits on the network.

#include "client/core/lobby/LobbyLink.h"

#include <functional>

namespace quorvil {

struct DialogCommands {
  LobbyLink* lobby = nullptr;    // a new name, a new server address
  std::function<void()> invite;  // "~Invite!"
  std::function<void()> ping;    // "~Ping player"
  std::function<void()> playerSelected;  // the players list's selection has changed
  std::function<void(bool)> routerForwarding;  // "Let the router forward invitations" changed
};

}  // namespace quorvil
