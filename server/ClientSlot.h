#pragma once
// The server's record of one connected client, as the registry lists it.
// Name, ClientType, DirectIp, DirectPort, LanIp, LanPort, WantsExtensions,
// Status and Socket are guarded by the registry lock; the client's own loop is their only
// writer, so it may read them without the lock. SaidLines is the loop's
// alone. Id and PeerAddress are set before the slot is listed and never
// change. The session that serves the client lives on its loop (Session.h);
// Out is how anyone reaches it.

#include "common/ChatProtocol.h"
#include "common/LobbyProtocol.h"
#include "common/Socket.h"
#include "server/OutboxHandle.h"
#include "server/SayLimit.h"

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
  int32_t LanIp = lobby::kNoDirectAddress;    // SET LANADDR (server/LanAddress.h)
  int32_t LanPort = lobby::kNoDirectAddress;
  bool WantsExtensions = false;  // it has sent GET FEATURES (server/Extensions.h)
  lobby::PlayerStatus Status = lobby::PlayerStatus::Available;  // SET STATUS (server/Chat.h)
  SayLimit SaidLines;

  OutboxHandle Out;  // the lines on their way to the client
};

}  // namespace quorvil::server
