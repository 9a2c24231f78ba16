#pragma once
// The server's record of one connected client. The registry owns it (shared,
// so a thread that still serves the client keeps it alive). Name, ClientType,
// DirectIp, DirectPort, WantsExtensions, Status and Socket are guarded by the
// registry lock; the client's own client thread is their only writer.
// SaidLines is the client thread's alone; Kicked is set by the console.

#include "common/ChatProtocol.h"
#include "common/LobbyProtocol.h"
#include "common/Socket.h"
#include "common/ThreadPool.h"
#include "server/LineQueue.h"
#include "server/Outbox.h"
#include "server/SayLimit.h"

#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <string>

namespace quorvil::server {

struct ClientSlot {
  int32_t Id = 0;  // handed out by the registry; positive, unique among connected clients
  SocketHandle Socket = kNoSocket;
  sockaddr_in PeerAddress{};
  std::string Name;
  uint8_t ClientType = 0;
  int32_t DirectIp = lobby::kNoDirectAddress;
  int32_t DirectPort = lobby::kNoDirectAddress;
  bool WantsExtensions = false;  // it has sent GET FEATURES (server/Extensions.h)
  lobby::PlayerStatus Status = lobby::PlayerStatus::Available;  // SET STATUS (server/Chat.h)
  SayLimit SaidLines;
  std::atomic<bool> Kicked{false};  // the operator ends it (server/Kick.h); its client thread leaves

  LineQueue Lines;        // received, not yet handled
  Outbox Out;             // on the way to the client
  ThreadPool::TaskPointer Reader;  // started, stopped and waited for by the client thread

  ~ClientSlot();
};

}  // namespace quorvil::server
