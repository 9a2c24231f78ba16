// QuorvilClient: the lobby client's program, wiring its parts together.

#include "client/core/ClientMain.h"
#include "client/core/CommandLine.h"
#include "client/core/PlayerList.h"
#include "client/core/ServerLink.h"
#include "client/direct/LocalServer.h"
#include "client/games/GameList.h"
#include "client/ui/PmThread.h"

#include <cstdio>

int main(int argc, char** argv) {
  const quorvil::ClientArguments arguments = quorvil::ReadClientArguments(argc, argv);
  if (arguments.help || arguments.version) {
    std::fputs((arguments.help ? quorvil::ClientUsageText() : quorvil::ClientVersionText()).c_str(), stdout);
    return 0;
  }
  return quorvil::RunWindowedClient(argc, argv, [](quorvil::WindowSystem& window, quorvil::MainDialogPort& dialog) {
    quorvil::ServerLink serverLink(&dialog);
    quorvil::ClientServices services;
    services.window = &window;
    services.dialog = &dialog;
    services.lobby = &serverLink;
    services.serverComm = {[&serverLink](std::stop_token stop) { serverLink.ServerCommThread(stop); },
                           [&serverLink] { serverLink.Cancel(); }};
    // The listener waits on its stop token alone until it has a socket to cancel.
    services.localServer = {quorvil::LocalServerThread, {}};
    services.scanGameModules = [&dialog] { quorvil::ScanGameModules(&dialog); };
    services.emptyGameList = [&dialog] { quorvil::EmptyGameList(&dialog); };
    services.clearPlayerList = quorvil::ClearPlayerList;
    return quorvil::RunClient(services);
  });
}
