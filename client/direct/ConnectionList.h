#pragma once
// ConnectionList: every thread that holds a direct connection, incoming and
// outgoing, in the order of creation, guarded by ConnectionListMutex. It caps
// the connections that others may open, and lets the shutdown wake every
// connection's thread. The threads themselves run in the list's thread group,
// which the shutdown stops. Any thread.

#include "client/core/process/ClientGlobals.h"
#include "client/core/lobby/Connection.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/process/ThreadGroup.h"
#include "client/games/GameList.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

namespace quorvil {

// Connections that others may open while this many are listed are refused.
constexpr int32_t kMaxDirectConnections = 25;

struct DirectConnection {
  // The connection once it exists; nullptr before, and after its thread has
  // closed it. Once listed, read and written through the list alone, under
  // its mutex; a record being made is its maker's (hence no annotation).
  std::shared_ptr<Connection> Socket;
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

  void SetSocket(const DirectConnectionRef& entry, std::shared_ptr<Connection> socket);
  std::shared_ptr<Connection> SocketOf(const DirectConnectionRef& entry) const;
  // Cancels the blocking call of the entry's connection, if it has one.
  void CancelEntry(const DirectConnectionRef& entry) const;

  // Where the connection threads run.
  ThreadGroup& Threads() { return threads_; }

  // The shutdown's part: wakes every connection's thread (its socket
  // cancelled; nothing is sent to the peers by the stop itself) and waits
  // for each to end, except one inside a game, which gets the grace time and
  // is then left to end with the process. Every entry is removed. Returns
  // how many threads were left inside a game.
  size_t CloseAll(std::chrono::milliseconds grace);

private:
  std::list<DirectConnectionRef> entries_ GUARDED_BY(ConnectionListMutex);
  std::atomic<int32_t> count_{0};  // changed under ConnectionListMutex, read without it
  ThreadGroup threads_;
};

}  // namespace quorvil
