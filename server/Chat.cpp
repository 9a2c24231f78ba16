/*
 * Turns clients' say and status requests, and the console's text, into lobby lines and queues
 * them. Parsing and the rate check come before the registry lock; lookups, status changes and
 * sends to other clients happen under it.
 */
#include "server/Chat.h"

#include "common/ChatProtocol.h"
#include "common/LineTransport.h"
#include "server/ServerLog.h"

#include <mutex>

namespace quorvil::server {

void SayFromClient(ClientRegistry& registry, ClientSlot& slot, std::string_view rest) {
  lobby::SayRequest request = lobby::ReadSayRequest(rest);
  if (request.text.empty()) return;
  // Empty text has returned already and uses up none of the allowance. A refusal goes to the
  // sender alone.
  if (!slot.SaidLines.Allow(SayLimit::Clock::now())) {
    DebugLine("  - ", slot.Name, " is sending too fast");
    slot.Out.Queue(lobby::SaidLine({lobby::kServerSpeaker, slot.Id, std::string(lobby::kTooFastText)}));
    return;
  }
  MutexLock lock(registry.Mutex());
  const std::string line = lobby::SaidLine({slot.Id, request.to, request.text});
  if (!request.to) {
    DebugLine("  - ", slot.Name, " says: ", request.text);
    registry.SendToExtensionClients(line);
    return;
  }
  ClientSlot* listener = registry.FindClientById(*request.to);
  if (!listener) {
    DebugLine("  - ", slot.Name, " says to nobody (", *request.to, "): ", request.text);
    // An unknown id drops the line, and the sender gets no echo.
    return;
  }
  DebugLine("  - ", slot.Name, " says to ", listener->Name, ": ", request.text);
  // A sender who addresses itself is skipped here, so it gets the line once, from the echo below.
  if (listener->WantsExtensions && listener != &slot) listener->Out.Queue(line);
  slot.Out.Queue(line);
}

void SetStatus(ClientRegistry& registry, ClientSlot& slot, std::string_view rest) {
  auto status = lobby::ReadStatusNumber(rest);
  if (!status) {
    DebugLine("  - Invalid status from ", slot.Name, ": ", rest);
    return;
  }
  DebugLine("  - Setting status of ", slot.Name, " to ", static_cast<int32_t>(*status));
  MutexLock lock(registry.Mutex());
  // Repeating the current status sends nothing to the clients.
  if (slot.Status == *status) return;
  slot.Status = *status;
  registry.SendToExtensionClients(lobby::StatusLine({slot.Id, slot.Status}));
}

void SayFromConsole(ClientRegistry& registry, std::string_view text) {
  if (text.empty()) return;
  MutexLock lock(registry.Mutex());
  registry.SendToExtensionClients(lobby::SaidLine({lobby::kServerSpeaker, std::nullopt, std::string(text)}));
}

// Appends to the caller's buffer and takes no lock itself.
void AppendStatusLine(std::string& framed, const ClientSlot& player) {
  AppendFramedLine(framed, lobby::StatusLine({player.Id, player.Status}));
}

}  // namespace quorvil::server
