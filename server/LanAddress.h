#pragma once
// The LANADDR extension (common/ReachProtocol.h): the address of a client's
// listener on its own network, kept for the players behind the same router,
// who cannot reach it through the router's external address.

#include "server/ClientRegistry.h"

#include <string>
#include <string_view>

namespace quorvil::server {

// SET LANADDR <ip> <port>: kept, and passed on to every client that asked
// for extensions. An invalid address changes nothing. Client thread of the
// sender.
void SetLanAddress(ClientRegistry& registry, ClientSlot& slot, std::string_view rest);
// Appends the player's LANADDR line, framed, once it has told one. Under
// the registry lock.
void AppendLanAddress(std::string& framed, const ClientSlot& player);

}  // namespace quorvil::server
