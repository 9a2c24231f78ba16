#pragma once
// What other threads need of the connection to the lobby server: a line
// handed over without waiting, and a reconnect to a changed address. Any thread.

#include <string_view>

namespace quorvil {

class LobbyLink {
public:
  virtual ~LobbyLink() = default;
  // Queues the line on the current connection and returns at once; false
  // when it is dropped because there is no connection (yet).
  virtual bool PostLine(std::string_view text) = 0;
  // Ends the current connection (or connection attempt) so that the next one
  // goes to ServerAddress as it is now.
  virtual void RequestReconnect() = 0;
};

}  // namespace quorvil
