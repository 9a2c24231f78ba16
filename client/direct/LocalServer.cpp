#include "client/direct/LocalServer.h"

#include "client/core/ClientGlobals.h"
#include "client/core/PmAttachment.h"

namespace quorvil {

void LocalServerThread(std::stop_token stop) {
  AttachThreadToPm();
  LocalServerReady.Set();
  // The listener loop: open a listener, announce it, accept invitations,
  // until ShuttingDown. Until it has its work it only waits.
  ShuttingDown.Wait(stop);
  LocalServerReady.Clear();
  DetachThreadFromPm();
  LocalServerThreadId = kNoThread;
}

}  // namespace quorvil
