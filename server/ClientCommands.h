#pragma once
// What the server does with one line from a client. The client's own loop only.

#include "server/ClientRegistry.h"
#include "server/KeepAlive.h"

#include <string>

namespace quorvil::server {

struct ClientState {
  bool PingOutstanding = false;
  bool Dropped = false;
  std::string LastLine;
};

void ActOnLine(ClientRegistry& registry, ClientSlot& slot, ClientState& state, const std::string& line);
// The keep-alive wait passed without a line: ping, or drop a client that
// left the ping unanswered.
void ApplyKeepAlive(ClientSlot& slot, ClientState& state, const KeepAliveTimes& times);

}  // namespace quorvil::server
