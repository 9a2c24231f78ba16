#pragma once
// The CHAT and PRESENCE extensions (common/ChatProtocol.h): lines said in
// the lobby go to every client that asked for features, in the order the
// registry takes them; each client's status goes to them after its
// CLIENTINFO and whenever it changes. The handlers run on the sender's
// client thread, as ActOnLine does.

#include "server/ClientRegistry.h"

#include <string>
#include <string_view>

namespace quorvil::server {

// What follows "SAY ": to everyone, or to one player and the sender alone.
// Empty texts are ignored; beyond the flood limit (SayLimit) the sender is
// told it is sending too fast.
void SayFromClient(ClientRegistry& registry, ClientSlot& slot, std::string_view rest);
// What follows "SET STATUS ".
void SetStatus(ClientRegistry& registry, ClientSlot& slot, std::string_view rest);

// The operator's notice to every player, from the server's speaker; an
// empty one is not sent. Any thread.
void SayFromConsole(ClientRegistry& registry, std::string_view text);

// Appends, framed, the STATUS line of the player. Under the registry lock.
void AppendStatusLine(std::string& framed, const ClientSlot& player);

}  // namespace quorvil::server
