// QuorvilClient: the lobby client's program, wiring its parts together.

#include "client/core/ClientMain.h"
#include "client/core/PlayerList.h"
#include "client/core/ServerLink.h"
#include "client/direct/LocalServer.h"
#include "client/ui/PmThread.h"

int main(int argc, char** argv) {
  quorvil::ClientServices services;
  services.serverCommThread = quorvil::ServerCommThread;
  services.localServerThread = quorvil::LocalServerThread;
  services.clearPlayerList = quorvil::ClearPlayerList;
  return quorvil::RunWindowedClient(argc, argv, std::move(services));
}
