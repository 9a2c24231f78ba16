#pragma once
// What other threads need of the connection to the lobby server: a line
// handed over without waiting, and a reconnect to a changed address. Any thread.

#include "common/LobbyProtocol.h"

#include <cstdint>
#include <string_view>

namespace quorvil {

class LobbyLink {
public:
  virtual ~LobbyLink() = default;
  // Queues the line on the current connection and returns at once; false
  // when it is dropped because there is no connection (yet).
  virtual bool PostLine(std::string_view text) = 0;
  // Asks the server for the user's newly chosen name (a SET NAME line), so
  // that its answer is read as the answer to this request.
  virtual void AskForName(std::string_view name) { PostLine(lobby::SetNameLine(name)); }
  // Ends the current connection (or connection attempt) so that the next one
  // goes to ServerAddress as it is now.
  virtual void RequestReconnect() = 0;
  // The client's direct address has changed (both -1: it has none now).
  // Stores it in OwnDirectIp and OwnDirectPort and tells the server once,
  // unless the registration of the current connection carries it already.
  virtual void AnnounceDirectAddress(int32_t ip, int32_t port) = 0;
};

}  // namespace quorvil
