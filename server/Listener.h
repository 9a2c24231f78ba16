#pragma once
// The network edge of the server: the listening socket, the connector thread
// that greets, refuses or registers every new connection, and the shutdown
// routines that drop every client and close the socket. Main thread only,
// apart from the connector thread itself.

#include "common/Socket.h"
#include "common/ThreadPool.h"
#include "server/ClientRegistry.h"
#include "server/OutboxWriterPool.h"

#include <cstdint>
#include <string>
#include <thread>

namespace quorvil::server {

// A connection is refused while more than this many clients are registered,
// so at most 513 are registered at a time.
constexpr int32_t kClientLimit = 512;

// The log line that says why binding the port failed, from the bind's errno:
// a port in use, a port below 1024 without the right to bind it (and the two
// ways out), else the system's own words for the error.
std::string BindFailureReason(int error, uint16_t port);

class Listener {
public:
  // The writers serve the outboxes of every client registered here.
  Listener(ClientRegistry& registry, OutboxWriterPool& writers) : registry_(registry), writers_(writers) {}
  ~Listener() { ExitProc(); }

  // 0 on success; 1 no socket layer, 2 no socket, 3 the bind failed.
  int Open_Socket(int32_t port);
  // False when the thread cannot be started.
  bool StartConnector();
  void Cleanup_Clients();
  void Close_Socket();
  // Runs however the program ends: drops what is left and closes the socket.
  void ExitProc();

  // The port the socket is bound to (the system's pick when asked for 0).
  uint16_t BoundPort() const;

private:
  void ConnectorThread();
  void RegisterClient(SocketHandle connection, const sockaddr_in& peer);

  ClientRegistry& registry_;
  OutboxWriterPool& writers_;
  Socket listenSocket_;
  std::thread connector_;
  ThreadPool clientThreads_;  // each client's reader and client thread
};

}  // namespace quorvil::server
