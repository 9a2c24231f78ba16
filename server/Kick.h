#pragma once
// The operator's KICK: the client is told with an error line and
// DISCONNECT, then its own loop ends it and removes it, as for a client that
// asked to leave. Any thread.

#include "server/ClientRegistry.h"

#include <cstdint>

namespace quorvil::server {

// False when no client has the id.
bool KickClient(ClientRegistry& registry, int32_t id);

}  // namespace quorvil::server
