#pragma once
// The network edge of the server: the listening socket, the loops that serve
// every connection (SessionLoop), the greeting, refusal or adoption of each
// new one, and the shutdown routines that drop every client and close the
// socket. Main thread only; new connections are accepted on the first loop.

#include "common/Socket.h"
#include "server/ClientRegistry.h"
#include "server/SessionLoop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvil::server {

// How many clients are registered at a time unless /MAXCLIENTS says otherwise;
// the next newcomer is refused.
constexpr int32_t kDefaultMaxClients = 513;

// The log line that says why binding the port failed, from the bind's errno:
// a port in use, a port below 1024 without the right to bind it (and the two
// ways out), else the system's own words for the error.
std::string BindFailureReason(int error, uint16_t port);

class Listener {
public:
  // At 500 clients on 15 cores, 8 loops serve as fast as 15: the sending,
  // not the number of threads, is the work.
  static constexpr size_t kMaxLoops = 8;

  Listener(ClientRegistry& registry, SessionSettings settings = {}, int32_t maxClients = kDefaultMaxClients,
           size_t loops = DefaultLoopCount());
  ~Listener() { ExitProc(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // 0 on success; 1 no socket layer, 2 no socket, 3 the bind failed.
  int Open_Socket(int32_t port);
  // Listens and starts the loops: a connection made once this returns is
  // served. False when a loop cannot be started.
  bool StartConnector();
  void Cleanup_Clients();
  void Close_Socket();
  // Runs however the program ends: drops what is left and closes the socket.
  void ExitProc();

  // The port the socket is bound to (the system's pick when asked for 0).
  uint16_t BoundPort() const;
  size_t LoopCount() const { return loops_.size(); }
  size_t Sessions() const { return count_.Get(); }

  // The cores this process may run on (its affinity), between 1 and kMaxLoops.
  static size_t DefaultLoopCount();

private:
  void OnConnections();
  void Refuse(int connection);
  void StopLoops();

  ClientRegistry& registry_;
  const SessionSettings settings_;
  const int32_t maxClients_;
  SessionCount count_;
  std::vector<std::unique_ptr<SessionLoop>> loops_;
  Socket listenSocket_;
  bool listening_ = false;  // watched by the first loop
  bool listened_ = false;   // listen() succeeded
  bool cleanedUp_ = false;
  size_t nextLoop_ = 0;     // the first loop's: where the next connection goes
};

}  // namespace quorvil::server
