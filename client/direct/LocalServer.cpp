#include "client/direct/LocalServer.h"

#include "client/core/process/ClientGlobals.h"
#include "client/core/window/DialogIds.h"
#include "client/core/process/PmAttachment.h"
#include "client/direct/IncomingConnection.h"
#include "common/LobbyProtocol.h"
#include "common/Threads.h"

#include <cstring>

namespace quorvil {
namespace {

// Refused connections whose last lines are still being seen out; beyond
// this many a refusal closes at once, so that a flood of connections cannot
// make threads without bound.
constexpr int kMaxLingeringRefusals = 32;

}  // namespace

int32_t DirectIpField(uint32_t networkAddress) {
  int32_t field = 0;
  std::memcpy(&field, &networkAddress, sizeof field);  // the bytes as the socket layer holds them
  return field;
}

int32_t DirectPortField(uint16_t networkPort) {
  uint16_t field = 0;
  std::memcpy(&field, &networkPort, sizeof field);
  return field;
}

SocketHandle LocalServer::DirectListenSocket() const {
  std::scoped_lock lock(mutex_);
  return listener_;
}

void LocalServer::SetListener(SocketHandle listener) {
  std::scoped_lock lock(mutex_);
  listener_ = listener;
}

void LocalServer::Cancel() {
  std::scoped_lock lock(mutex_);
  if (listener_ != kNoSocket) CancelSocket(listener_);
}

void LocalServer::Announce(int32_t ip, int32_t port) {
  if (lobby_) {
    lobby_->AnnounceDirectAddress(ip, port);
  } else {
    OwnDirectIp = ip;
    OwnDirectPort = port;
  }
}

void LocalServer::LocalServerThread(std::stop_token stop) {
  AttachThreadToPm();
  if (reach_) reach_->Start(dialog_ ? dialog_->IsItemChecked(kRouterForwardCheckBox) : true);
  LocalServerReady.Set();
  while (!stop.stop_requested() && !ShuttingDown.IsSet()) {
    Socket listener = Socket::CreateTcp();
    if (listener.IsOpen()) {
      sockaddr_in bound{};
      // Listening before the address goes out, so that no inviter who heard
      // it can come too early.
      if (BindAnyAddress(listener.Handle(), 0) == 0 && LocalAddress(listener.Handle(), &bound) &&
          ListenSocket(listener.Handle())) {
        SetListener(listener.Handle());  // from here a stop's cancel reaches it; Serve sees an earlier stop
        const DirectAddress own{DirectIpField(PrimaryHostAddress()), DirectPortField(bound.sin_port)};
        if (reach_) {
          reach_->ListenerOpened(own);
        } else {
          Announce(own.ip, own.port);
        }
        Serve(stop, listener.Handle());
      }
      {
        std::scoped_lock lock(mutex_);
        listener_ = kNoSocket;
        listener.Close();
      }
      if (reach_) {
        reach_->ListenerClosed();
      } else {
        Announce(-1, -1);
      }
    }
    ShuttingDown.WaitFor(stop, kListenerRestartPause);
  }
  // The router's mapping goes with the listener, within the client's end.
  if (reach_) reach_->Stop();
  LocalServerReady.Clear();
  DetachThreadFromPm();
  LocalServerThreadId = kNoThread;
}

void LocalServer::Serve(const std::stop_token& stop, SocketHandle listener) {
  // Listening since before the announcement; listening anew here could
  // bring back a socket that has just failed.
  for (;;) {
    if (stop.stop_requested() || ShuttingDown.IsSet() || IsCancelled(listener)) return;
    sockaddr_in peer{};
    const SocketHandle accepted = AcceptConnection(listener, &peer);
    // A cancel (the stop), or a listener that fails for good: passing
    // troubles are waited out inside the accept, so this one is not retried
    // on the same socket, which could only fail again at once.
    if (accepted == kNoSocket) return;
    Socket socket = Socket::Adopt(accepted);
    const uint32_t address = peer.sin_addr.s_addr;
    if (connections_.ConnectionCount() >= kMaxDirectConnections || !shares_->Take(address)) {
      Refuse(std::move(socket));
    } else {
      Admit(std::move(socket), address);
    }
  }
}

bool LocalServer::AddressShares::Take(uint32_t address) {
  std::scoped_lock lock(mutex);
  int& count = open[address];
  if (count >= kMaxConnectionsPerAddress) return false;
  ++count;
  return true;
}

void LocalServer::AddressShares::Give(uint32_t address) {
  std::scoped_lock lock(mutex);
  if (--open[address] <= 0) open.erase(address);
}

void LocalServer::Admit(Socket peer, uint32_t address) {
  auto connection = Connection::Adopt(std::move(peer));
  if (!connection) {
    shares_->Give(address);
    return;
  }
  DirectConnection record;
  record.Socket = connection;
  DirectConnectionRef entry = connections_.AddConnection(record);
  const bool started = connections_.Threads().Start([this, entry, address, shares = shares_](ThreadGroup::Member& self) {
    IncomingConnectionThread(connections_, entry, dialog_, limits_, self);
    shares->Give(address);
  });
  if (!started) {  // the client is ending
    shares_->Give(address);
    connections_.RemoveConnection(entry);
    connection->Close(std::chrono::milliseconds(0));
    return;
  }
  SetThreadPriority(PriorityClass::TimeCritical, 1);  // the new thread's
}

void LocalServer::Refuse(Socket peer) {
  auto connection = Connection::Adopt(std::move(peer));
  if (!connection) return;
  RefuseFullClient(connection->Handle());
  // The peer's last bytes are read on a thread of their own, so that the
  // listener goes on at once; beyond the bound the refusal closes at once.
  if (lingering_.fetch_add(1) < kMaxLingeringRefusals &&
      connections_.Threads().Start([this, connection](ThreadGroup::Member& self) {
        self.SetWaker([connection] { connection->Cancel(); });
        connection->Close();
        lingering_.fetch_sub(1);
      })) {
    return;
  }
  lingering_.fetch_sub(1);
  connection->Close(std::chrono::milliseconds(0));
}

}  // namespace quorvil
