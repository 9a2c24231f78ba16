/*
 * Keeps the LAN address a client reports and tells it to extension clients, at once by broadcast
 * and later as part of a player's info.
 */
#include "server/LanAddress.h"

#include "common/LineTransport.h"
#include "common/ReachProtocol.h"
#include "server/ServerLog.h"

#include <mutex>

namespace quorvil::server {

void SetLanAddress(ClientRegistry& registry, ClientSlot& slot, std::string_view rest) {
  int32_t ip = 0, port = 0;
  if (!lobby::ReadAddressFields(rest, &ip, &port)) {
    DebugLine("  - Invalid LAN address from ", slot.Name, ": ", rest);
    return;
  }
  if (DebugMessages) {
    DebugLine("  - Setting LAN address of ", slot.Name, " to [",
              lobby::FormatAddress(static_cast<uint32_t>(ip), static_cast<uint16_t>(port)), "]");
  }
  // Stored and broadcast under one lock hold, so the lines go out in the order in which the
  // addresses were stored.
  MutexLock lock(registry.Mutex());
  slot.LanIp = ip;
  slot.LanPort = port;
  registry.SendToExtensionClients(lobby::LanAddrLine(slot.Id, ip, port));
}

void AppendLanAddress(std::string& framed, const ClientSlot& player) {
  if (player.LanIp == lobby::kNoDirectAddress) return;
  AppendFramedLine(framed, lobby::LanAddrLine(player.Id, player.LanIp, player.LanPort));
}

}  // namespace quorvil::server
