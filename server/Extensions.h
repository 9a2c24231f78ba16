#pragma once
// The server's side of the extension lines (common/ExtensionProtocol.h). A
// client that has sent GET FEATURES may send them and hears them; any other
// client's lines and view stay exactly those of the original conversation.
// The loop of the line's sender, like ActOnLine.

#include "server/ClientRegistry.h"

#include <span>
#include <string>
#include <string_view>

namespace quorvil::server {

// What this server answers GET FEATURES with.
std::span<const std::string_view> FeatureWords();

// Acts on a line that the original conversation does not know. False when
// it is no extension line that this client may send: the caller answers it
// as an unknown command, as it always did.
bool ActOnExtensionLine(ClientRegistry& registry, ClientSlot& slot, std::string_view line);

// Appends, framed, the extension lines that follow a CLIENTINFO of the
// player for a client that asked for extensions. Under the registry lock.
void AppendExtensionInfo(std::string& framed, const ClientSlot& player);

}  // namespace quorvil::server
