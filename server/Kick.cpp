#include "server/Kick.h"

#include "common/ErrorTable.h"
#include "server/ServerLog.h"

#include <mutex>

namespace quorvil::server {

bool KickClient(ClientRegistry& registry, int32_t id) {
  MutexLock lock(registry.Mutex());
  ClientSlot* slot = registry.FindClientById(id);
  if (!slot) return false;
  LogLine("Kicking ", slot->Name, " (", id, ")");
  // The line the operator's stop sends every client: the server ends this
  // client's session as it would end them all.
  slot->Out.Queue(ErrorLine(ERR_SHUTTING_DOWN));
  slot->Out.Queue(lobby::kDisconnect);
  slot->Out.End(EndReason::Disconnect);
  return true;
}

}  // namespace quorvil::server
