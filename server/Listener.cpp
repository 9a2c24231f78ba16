#include "server/Listener.h"

#include "common/ErrorTable.h"
#include "common/LineTransport.h"
#include "common/StringRoutines.h"
#include "server/ClientThread.h"
#include "server/ServerLog.h"

#include <cerrno>
#include <system_error>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil::server {

std::string BindFailureReason(int error, uint16_t port) {
  if (error == EADDRINUSE) return "Open_Socket: the port is in use by another program";
  if (error == EACCES && port < 1024) {
    return "Open_Socket: a port below 1024 needs the right to bind it; choose a port above 1023 with /P<port>,"
           " or give the binary that right with setcap cap_net_bind_service=+ep";
  }
  return "Open_Socket: " + std::error_code(error, std::generic_category()).message();
}

int Listener::Open_Socket(int32_t port) {
  listenSocket_ = Socket::CreateTcp();
  if (!listenSocket_.IsOpen()) {
    DebugLine("Open_Socket: Error creating new socket, Socket, rc=", listenSocket_.Handle());
    return 2;
  }
  const auto portNumber = static_cast<uint16_t>(port);
  int result = BindAnyAddress(listenSocket_.Handle(), portNumber);
  if (result != 0) {
    const int error = errno;
    DebugLine("Open_Socket: Error binding socket, Bind, rc=", result);
    WriteLine(BindFailureReason(error, portNumber));
    listenSocket_.Close();
    return 3;
  }
  WriteLine(DebugMessages ? "Open_Socket: Socket opened on port " + IntToStr(port) : "Using port " + IntToStr(port));
  return 0;
}

uint16_t Listener::BoundPort() const {
  sockaddr_in address{};
  return LocalAddress(listenSocket_.Handle(), &address) ? SwapWord(address.sin_port) : 0;
}

bool Listener::StartConnector() {
  try {
    connector_ = std::thread([this] { ConnectorThread(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Listener::ConnectorThread() {
  WriteLine("Starting Service...");
  const SocketHandle listener = listenSocket_.Handle();
  if (ListenSocket(listener)) {
    for (;;) {
      sockaddr_in peer{};
      SocketHandle connection = AcceptConnection(listener, &peer);
      if (connection < 0) break;
      if (DebugMessages) DebugLine("New client from ", lobby::FormatAddress(peer.sin_addr.s_addr, peer.sin_port));
      SendLine(connection, lobby::kGreeting);
      if (registry_.ClientCount() > kClientLimit) {
        DebugLine("  * Disconnecting, too many clients! (", registry_.ClientCount(), ")");
        SendError(connection, ERR_TOO_MANY_CLIENTS);
        SendLine(connection, lobby::kDisconnect);
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
        continue;
      }
      DebugLine("  * Registering new client");
      RegisterClient(connection, peer);
    }
  }
  WriteLine("Stopping service...");
}

void Listener::RegisterClient(SocketHandle connection, const sockaddr_in& peer) {
  auto slot = std::make_shared<ClientSlot>();
  slot->Socket = connection;
  slot->PeerAddress = peer;
  // Started before it is listed, so that its writer feeds it every broadcast
  // from the first; the writer serves it to the end.
  ClientSlot& client = *slot;
  slot->Out.Start(writers_.Pick(), connection, [&client] { client.Lines.Wake(); });
  {
    // One hold, so that no client takes the default name before the slot is listed.
    std::scoped_lock lock(registry_.Mutex());
    slot->Name = registry_.MakeDefaultName();
    registry_.AddClient(slot);
  }
  try {
    clientThreads_.Start([this, slot](std::stop_token stop) { ClientThread(stop, registry_, clientThreads_, slot); });
  } catch (const std::system_error&) {
    // No thread for it: the client is dropped as if it had left at once.
    CloseConnection(registry_, *slot, std::chrono::milliseconds(0));
    registry_.RemoveClient(slot);
  }
}

void Listener::Cleanup_Clients() {
  {
    std::scoped_lock lock(registry_.Mutex());
    for (auto& slot : registry_.Clients()) {
      LogLine("Cleanup_Clients: Cleaning up ", slot->Name);
      slot->Out.Queue(ErrorLine(ERR_SHUTTING_DOWN));
      slot->Out.Queue(lobby::kDisconnect);
      slot->Out.Seal();
    }
  }
  // Each client thread sends what is queued, closes its connection and ends.
  clientThreads_.StopAndJoinAll();
  while (auto slot = registry_.FirstClient()) registry_.RemoveClient(slot);
}

void Listener::Close_Socket() {
  if (!listenSocket_.IsOpen()) return;
  CancelSocket(listenSocket_.Handle());  // ends the connector's wait for a connection
  if (connector_.joinable()) connector_.join();
  listenSocket_.Close();
  DebugLine("Close_Socket: Service closed");
}

void Listener::ExitProc() {
  Cleanup_Clients();
  if (listenSocket_.IsOpen()) {
    DebugLine("ExitProc: Closing Main Socket");
    Close_Socket();
  }
  if (connector_.joinable()) connector_.join();
}

}  // namespace quorvil::server
