// QuorvilClient: the lobby client's program, wiring its parts together.

#include "client/core/process/ClientMain.h"
#include "client/core/process/CommandLine.h"
#include "client/core/lobby/DirectCheckAnswers.h"
#include "client/core/lobby/OwnPresence.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/lobby/ServerFeatures.h"
#include "client/core/lobby/ServerLink.h"
#include "client/core/process/NetworkLoop.h"
#include "client/direct/ConnectionList.h"
#include "client/direct/InviteCommand.h"
#include "client/direct/LocalServer.h"
#include "client/direct/PlayerPing.h"
#include "client/direct/ReachabilityKeeper.h"
#include "client/games/GameList.h"
#include "client/games/GameSession.h"
#include "client/games/GameThreads.h"
#include "client/ui/MainWindow.h"
#include "client/ui/PmThread.h"
#include "common/ReachProtocol.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

namespace {

// How long a game whose connection the client's end has shut may take to
// return before the process ends around it (twice: for the game, then for
// its thread's own end).
constexpr std::chrono::milliseconds kGameEndGrace{250};

}  // namespace

int main(int argc, char** argv) {
  const quorvil::ClientArguments arguments = quorvil::ReadClientArguments(argc, argv);
  if (arguments.help || arguments.version) {
    std::fputs((arguments.help ? quorvil::ClientUsageText() : quorvil::ClientVersionText()).c_str(), stdout);
    return 0;
  }
  return quorvil::RunWindowedClient(argc, argv, [&arguments](quorvil::WindowSystem& window,
                                                             quorvil::MainDialogPort& dialog) {
    // For the whole process: a game's thread that does not end is left to
    // the process's end, and may still reach the list until then.
    static quorvil::ConnectionList connections;
    static quorvil::GameThreads games;
    quorvil::NetworkLoop& network = quorvil::ClientNetworkLoop();
    quorvil::ServerLink serverLink(network.Loop(), &dialog);
    quorvil::ReachabilityKeeper reach(network.Loop(), &serverLink, &dialog, {quorvil::StoredExternalPort, quorvil::StoreExternalPortLater});
    quorvil::LobbyFeatures.OnChange([&reach](const quorvil::ServerFeatures& features) {
      reach.LobbyChanged(features.Has(quorvil::lobby::kDirectCheckWord), features.Has(quorvil::lobby::kLanAddrWord));
    });
    quorvil::LobbyCheckAnswers.OnAnswer([&reach](const quorvil::lobby::DirectCheckAnswer& answer) { reach.CheckAnswered(answer); });
    quorvil::LocalServer localServer(network.Loop(), connections, games, &dialog, &serverLink, {}, &reach);
    static quorvil::Invitations invitations(network.Loop(), connections, games);
    quorvil::ClientServices services;
#ifndef QUORVIL_MEMORY_REPORT
    if (arguments.memoryReport)
      services.setUpMemoryReport = [] { std::fputs(quorvil::MemoryReportUnavailableText().c_str(), stderr); };
#endif
    // With the memory report (client/memreport) the set-up has run already,
    // as the program was loaded: before its static objects and QApplication.
    services.window = &window;
    services.dialog = &dialog;
    static quorvil::PlayerPings pings(network.Loop());
    services.commands = {&serverLink, [&dialog] { invitations.InvitePressed(&dialog); },
                         [&dialog] { pings.PingPressed(&dialog); }, [&dialog] { pings.Selected(&dialog); },
                         [&reach](bool on) { reach.SetForwarding(on); }};
    services.network = &network;
    services.serverLink = {[&serverLink] { serverLink.Start(); },
                           [&serverLink](std::function<void()> ended) { serverLink.Shutdown(std::move(ended)); }};
    services.localServer = {[&network, &localServer] {
                              network.Post([&localServer] {
                                localServer.Start();
                                quorvil::LocalServerReady.Set();
                              });
                            },
                            [&network, &localServer, &reach](std::function<void()> ended) {
                              network.Post([&localServer, &reach, ended = std::move(ended)] {
                                localServer.Stop();
                                invitations.Stop();
                                quorvil::LocalServerReady.Clear();
                                // Once the router has removed the mapping that went with the listener.
                                reach.Stop(std::move(ended));
                              });
                            }};
    // The loop still runs: a game's end posts its place back to it.
    services.gameSessions = {[](std::function<void()> ended) { quorvil::AskGameSessionsToEnd(std::move(ended)); },
                             [] { quorvil::LeaveGameSessions(); }};
    services.gameThreads = {[](std::function<void()> ended) { games.EndAll(std::move(ended)); },
                            [] { games.StopAll(std::chrono::milliseconds(0)); }};
    services.gameEndGrace = kGameEndGrace;
    services.closeDirectConnections = [] { connections.CloseAll(); };
    services.scanGameModules = [&dialog] { quorvil::ScanGameModules(&dialog); };
    services.emptyGameList = [&dialog] { quorvil::EmptyGameList(&dialog); };
    services.clearPlayerList = quorvil::ClearPlayerList;
    // A game's thread may report its end after the link has gone: the
    // listener is taken away first.
    quorvil::Presence().OnChange([&serverLink](quorvil::lobby::PlayerStatus status) {
      if (quorvil::LobbyFeatures.Has(quorvil::lobby::kPresenceWord)) serverLink.PostLine(quorvil::lobby::SetStatusLine(status));
    });
    const int result = quorvil::RunClient(services);
    // A game's thread left running may still reach the objects above.
    quorvil::EndHereIfGameThreadsRemain(result);
    quorvil::Presence().OnChange(nullptr);
    return result;
  });
}
