#include "client/core/ServerLink.h"

#include "client/core/ClientGlobals.h"
#include "client/core/PmAttachment.h"

namespace quorvil {

void ServerCommThread(std::stop_token stop) {
  AttachThreadToPm();
  ServerSocket = kNoSocket;
  ServerCommReady.Set();
  // The connection loop: connect, register, follow the lobby, reconnect after
  // each end, until ShuttingDown. Until it has its work it only waits.
  ShuttingDown.Wait(stop);
  ServerCommReady.Clear();
  DetachThreadFromPm();
  ServerCommThreadId = kNoThread;
}

}  // namespace quorvil
