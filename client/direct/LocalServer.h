#pragma once
// The client's listener for direct connections, kept by LocalServerThread
// for the whole life of the client: a listening socket on a port that the
// system picks, announced to the lobby server with SET DIRECTADDR, and a
// connection thread for every inviting client that it accepts (or a refusal
// once 25 direct connections are listed). Owns DirectListenSocket.

#include "client/core/LobbyLink.h"
#include "client/core/MainDialogPort.h"
#include "client/direct/ConnectionList.h"
#include "client/direct/InvitedExchange.h"
#include "common/Socket.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace quorvil {

// The pause after the listener failed, before a new one is opened.
constexpr std::chrono::milliseconds kListenerRestartPause{500};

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
              InvitationLimits limits = {})
      : connections_(connections), dialog_(dialog), lobby_(lobby), limits_(limits) {}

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
  void Admit(Socket peer);
  void Refuse(Socket peer);
  void SetListener(SocketHandle listener);

  ConnectionList& connections_;
  MainDialogPort* const dialog_;
  LobbyLink* const lobby_;
  const InvitationLimits limits_;
  mutable std::mutex mutex_;
  SocketHandle listener_ = kNoSocket;  // guarded by mutex_; closed only under it
  std::atomic<int> lingering_{0};      // refused connections still reading the peer's last bytes
};

}  // namespace quorvil
