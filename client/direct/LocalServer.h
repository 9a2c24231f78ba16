#pragma once
// The client's listener for direct connections, kept by LocalServerThread
// for the whole life of the client: a listening socket on a port that the
// system picks, announced to the lobby server with SET DIRECTADDR, and a
// connection thread for every inviting client that it accepts (or a refusal
// once 25 direct connections are listed, or 4 from the same address: once a
// router forwards the port, anyone on the internet can connect, and one
// address must not take every place). Owns DirectListenSocket. With a
// ReachabilityKeeper, each new listener's address goes to the keeper, which
// announces it and asks the router to forward it.

#include "client/core/lobby/LobbyLink.h"
#include "client/core/window/MainDialogPort.h"
#include "client/direct/ConnectionList.h"
#include "client/direct/InvitedExchange.h"
#include "client/direct/ReachabilityKeeper.h"
#include "common/Socket.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <unordered_map>

namespace quorvil {

// The pause after the listener failed, before a new one is opened.
constexpr std::chrono::milliseconds kListenerRestartPause{500};
// Direct connections open at once from one address; the next is refused.
constexpr int kMaxConnectionsPerAddress = 4;

// The direct address as SET DIRECTADDR carries it: the IPv4 address and the
// port exactly as the socket layer holds them (network order), each read as
// a little-endian signed 32-bit number; the port zero-extended from 16 bits.
int32_t DirectIpField(uint32_t networkAddress);
int32_t DirectPortField(uint16_t networkPort);

class LocalServer {
public:
  // dialog: for the automatic rejection and the question; lobby: where the
  // address is announced.
  LocalServer(ConnectionList& connections, MainDialogPort* dialog, LobbyLink* lobby,
              InvitationLimits limits = {}, ReachabilityKeeper* reach = nullptr)
      : connections_(connections), dialog_(dialog), lobby_(lobby), limits_(limits), reach_(reach) {}

  // The thread body, started once by the main routine. It ends when
  // ShuttingDown is set or a stop is requested, with a cancel.
  void LocalServerThread(std::stop_token stop);
  // Any thread: wakes the listener's accept.
  void Cancel();
  // Any thread: the listening socket's descriptor, kNoSocket while there is none.
  SocketHandle DirectListenSocket() const;

private:
  // Accepts on the listening socket until it fails or the client ends.
  void Serve(const std::stop_token& stop, SocketHandle listener);
  void Announce(int32_t ip, int32_t port);
  void Admit(Socket peer, uint32_t address);
  void Refuse(Socket peer);
  void SetListener(SocketHandle listener);

  ConnectionList& connections_;
  MainDialogPort* const dialog_;
  LobbyLink* const lobby_;
  const InvitationLimits limits_;
  ReachabilityKeeper* const reach_;
  mutable std::mutex mutex_;
  // Open connections by peer address, shared with the connection threads,
  // which may outlive the listener (a game that does not end).
  struct AddressShares {
    std::mutex mutex;
    std::unordered_map<uint32_t, int> open;  // guarded by mutex
    bool Take(uint32_t address);  // false when the address has its share
    void Give(uint32_t address);
  };
  const std::shared_ptr<AddressShares> shares_ = std::make_shared<AddressShares>();
  SocketHandle listener_ = kNoSocket;  // guarded by mutex_; closed only under it
  std::atomic<int> lingering_{0};      // refused connections still reading the peer's last bytes
};

}  // namespace quorvil
