#pragma once
// ConnectionList: every direct connection of the client, incoming and
// outgoing, in the order of creation, guarded by ConnectionListMutex, from
// its first line to its game's end. It caps the connections that others may
// open. The connections themselves live on the network loop, their games on
// their own threads (GameThreads). Any thread.

#include "client/core/process/ClientGlobals.h"
#include "client/core/lobby/PlayerList.h"
#include "client/games/GameList.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

namespace quorvil {

// Connections that others may open while this many are listed are refused.
constexpr int32_t kMaxDirectConnections = 25;

struct DirectConnection {
  // Outgoing invitations only: the game and a copy of the invited player,
  // taken when the entry is made, so a player who leaves the lobby meanwhile
  // is never read after removal.
  GameModuleRef Game;
  std::optional<PlayerEntry> Player;
};
using DirectConnectionRef = std::shared_ptr<DirectConnection>;

class ConnectionList {
public:
  // Appends a copy of the record; the reference stays valid for whoever
  // holds it, also after its removal.
  DirectConnectionRef AddConnection(const DirectConnection& connection);
  // Takes the entry out by identity; nothing for one that is not listed.
  void RemoveConnection(const DirectConnectionRef& entry);
  int32_t ConnectionCount() const { return count_.load(); }

  // The client's end, after its connections and games have ended or been
  // left: every entry is removed.
  void CloseAll();

private:
  std::list<DirectConnectionRef> entries_ GUARDED_BY(ConnectionListMutex);
  std::atomic<int32_t> count_{0};  // changed under ConnectionListMutex, read without it
};

}  // namespace quorvil
