#pragma once
// The client's listener for direct connections, on the network loop for the
// whole life of the client: a listening socket on a port that the system
// picks, announced to the lobby server with SET DIRECTADDR, and an
// IncomingConnection for every inviting client that it accepts (or a
// refusal once 25 direct connections are listed, or 4 from the same address:
// once a router forwards the port, anyone on the internet can connect, and
// one address must not take every place). With a ReachabilityKeeper, each
// new listener's address goes to the keeper, which announces it and asks the
// router to forward it. Loop thread only, unless marked.

#include "client/core/lobby/LobbyLink.h"
#include "client/core/window/MainDialogPort.h"
#include "client/direct/ConnectionList.h"
#include "client/direct/IncomingConnection.h"
#include "client/direct/InvitedExchange.h"
#include "client/direct/ReachabilityKeeper.h"
#include "client/games/GameThreads.h"
#include "common/EventLoop.h"
#include "common/Socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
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
  // connections: where the direct connections are counted; games: where
  // accepted games run; dialog: for the automatic rejection and the
  // question; lobby: where the address is announced.
  LocalServer(EventLoop& loop, ConnectionList& connections, GameThreads& games, MainDialogPort* dialog,
              LobbyLink* lobby, InvitationLimits limits = {}, ReachabilityKeeper* reach = nullptr)
      : loop_(loop), connections_(connections), games_(games), dialog_(dialog), lobby_(lobby), limits_(limits),
        reach_(reach) {}
  // Stop (and the loop's end) must have come first.
  ~LocalServer() = default;
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Opens the listener and announces it (and starts the reachability work).
  void Start();
  // The client's end: the listener closes, and every connection that has
  // not reached its game ends without another word. No new one comes.
  void Stop();
  // Any thread: the listening socket's descriptor, kNoSocket while there is none.
  SocketHandle DirectListenSocket() const { return listenerHandle_.load(); }
  // Connections that have not reached their game (or their end) yet.
  size_t Pending() const { return sessions_.size(); }

private:
  void Open();
  void Failed();
  void CloseListener();
  void Accept();
  void Announce(int32_t ip, int32_t port);
  void Admit(Socket peer, uint32_t address, bool refused);

  EventLoop& loop_;
  ConnectionList& connections_;
  GameThreads& games_;
  MainDialogPort* const dialog_;
  LobbyLink* const lobby_;
  const InvitationLimits limits_;
  ReachabilityKeeper* const reach_;

  Socket listener_;
  std::atomic<SocketHandle> listenerHandle_{kNoSocket};
  EventLoop::TimerId restart_ = EventLoop::kNoTimer;
  bool stopped_ = false;
  // Open connections by peer address.
  std::unordered_map<uint32_t, int> shares_;
  std::list<std::shared_ptr<IncomingConnection>> sessions_;
};

}  // namespace quorvil
