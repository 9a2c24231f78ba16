/*
 * Turns one line from a client into an action. ActOnLine has the line recognised and passes what
 * follows the command to a handler, which works on the slot under the registry lock and lets the
 * registry send the result. The handlers take that lock themselves and it is not recursive, so
 * ActOnLine must be called without it. ApplyKeepAlive deals with a silent client and shares
 * PingOutstanding with the PONG case.
 */
#include "server/ClientCommands.h"

#include "common/ErrorTable.h"
#include "common/StringRoutines.h"
#include "server/Extensions.h"
#include "server/KeepAlive.h"
#include "server/ServerLog.h"

namespace quorvil::server {
namespace {

using lobby::ClientCommand;

void SetName(ClientRegistry& registry, ClientSlot& slot, std::string_view rest) {
  std::string name = ExtractQuoted(rest);
  // Check and rename share one hold of the lock, so two clients cannot both find a name free and
  // take it.
  MutexLock lock(registry.Mutex());
  if (name == slot.Name || registry.FindClientByName(name)) {
    DebugLine("  - NOT setting name of ", slot.Name, " to ", name);
    // The refused client is sent its own CLIENTINFO, which shows the name it keeps; nobody else is
    // told.
    registry.SendClientInfo(slot, &slot);
    return;
  }
  DebugLine("  - Setting name of ", slot.Name, " to ", name);
  registry.RenameClient(slot, std::move(name));
  registry.BroadcastClientInfo(slot);
}

void SetType(ClientRegistry& registry, ClientSlot& slot, std::string_view rest) {
  int32_t type = StrToInt(rest);
  DebugLine("  - Setting type of ", slot.Name, " to ", type);
  MutexLock lock(registry.Mutex());
  // The low eight bits are kept: 258 becomes 2 and -1 becomes 255.
  slot.ClientType = static_cast<uint8_t>(type & 0xFF);
  registry.BroadcastClientInfo(slot);
}

// Both numbers must be valid and neither 0 nor -1; otherwise nothing changes.
void SetDirectAddr(ClientRegistry& registry, ClientSlot& slot, std::string_view rest) {
  size_t blank = rest.find(' ');
  std::string_view ipText = blank == std::string_view::npos ? std::string_view{} : rest.substr(0, blank);
  bool valid = false;
  int32_t ip = StrToInt(ipText, &valid);
  if (!valid || ip == 0 || ip == -1) {
    DebugLine("  - Invalid IP address from ", slot.Name, " for direct address: ", ipText);
    return;
  }
  std::string_view portText = rest.substr(blank + 1);
  int32_t port = StrToInt(portText, &valid);
  if (!valid || port == 0 || port == -1) {
    DebugLine("  - Invalid Port from ", slot.Name, " for direct address: ", portText);
    return;
  }
  if (DebugMessages) {
    DebugLine("  - Setting direct address of ", slot.Name, " to [",
              lobby::FormatAddress(static_cast<uint32_t>(ip), static_cast<uint16_t>(port)), "]");
  }
  // Both fields change under one hold of the lock, so no other thread sees the new address with
  // the old port.
  MutexLock lock(registry.Mutex());
  slot.DirectIp = ip;
  slot.DirectPort = port;
  registry.BroadcastClientInfo(slot);
}

void GetClientInfo(ClientRegistry& registry, ClientSlot& slot, std::string_view rest) {
  if (rest == lobby::kAll) {
    DebugLine("  - Get all clientinfo from ", slot.Name);
    MutexLock lock(registry.Mutex());
    registry.SendAllClientInfo(slot);
    return;
  }
  int32_t id = StrToInt(rest);
  DebugLine("  - Get clientinfo of ", id, " from ", slot.Name);
  MutexLock lock(registry.Mutex());
  // An unknown id gives a null pointer, for which SendClientInfo sends nothing, so the asker gets
  // no answer.
  registry.SendClientInfo(slot, registry.FindClientById(id));
}

}  // namespace

void ActOnLine(ClientRegistry& registry, ClientSlot& slot, ClientState& state, const std::string& line) {
  state.LastLine = line;
  auto request = lobby::RecogniseClientLine(line);
  switch (request.command) {
    case ClientCommand::Ping:
      DebugLine("  - PING from ", slot.Name);
      slot.Out.Queue(lobby::kPong);
      break;
    case ClientCommand::SetName:
      SetName(registry, slot, request.rest);
      break;
    case ClientCommand::SetType:
      SetType(registry, slot, request.rest);
      break;
    case ClientCommand::SetDirectAddr:
      SetDirectAddr(registry, slot, request.rest);
      break;
    case ClientCommand::GetClientInfo:
      GetClientInfo(registry, slot, request.rest);
      break;
    // The connection is not closed here: ClientThread leaves its loop when LastLine, stored above,
    // equals kDisconnect.
    case ClientCommand::Disconnect:
      DebugLine("  - Disconnect request from ", slot.Name);
      break;
    // Other commands leave the mark set, so a client that keeps talking but skips the PONG is
    // dropped at its next silent wait.
    case ClientCommand::Pong:
      state.PingOutstanding = false;
      DebugLine("  - Reply to ping has arrived from ", slot.Name);
      break;
    case ClientCommand::Unknown:
      if (ActOnExtensionLine(registry, slot, line)) break;
      DebugLine("*** Unknown command from ", slot.Name, " : ", line);
      slot.Out.Queue(UnknownCommandLine(line));
      break;
  }
}

// The first silent wait sends the ping and the next one drops the client, unless a PONG came
// between. With a wait of 1000 ms, a client that falls silent is pinged after about 1000 ms and
// dropped after about 2000.
void ApplyKeepAlive(ClientSlot& slot, ClientState& state, const KeepAliveTimes& times) {
  if (!state.PingOutstanding) {
    DebugLine("  - Pinging ", slot.Name);
    slot.Out.Queue(lobby::kPing);
    state.PingOutstanding = true;
    return;
  }
  DebugLine("  - ", slot.Name, " is not responding for ", static_cast<int32_t>(times.Wait.count()), " ms, forcing Disconnect...");
  slot.Out.Queue(ErrorLine(ERR_TIMEOUT));
  state.PingOutstanding = false;
  state.Dropped = true;
}

}  // namespace quorvil::server
