#pragma once
// The client's main routine: start-up in a fixed order, the wait for the
// window thread, shutdown in a fixed order. Runs on a thread of its own while
// the window thread serves the windows.

#include "client/core/window/DialogCommands.h"
#include "client/core/window/MainDialogPort.h"
#include "client/core/process/NetworkLoop.h"
#include "client/core/process/WindowSystem.h"

#include <chrono>
#include <functional>

namespace quorvil {

// The other parts of the client that the main routine starts and stops. The
// program wires them; a part left empty is skipped.
struct ClientServices {
  // A part that lives on the network loop: start hands it its first work;
  // shutDown asks it to end and it calls ended, on the loop, once it has.
  struct LoopPart {
    std::function<void()> start;
    std::function<void(std::function<void()> ended)> shutDown;
  };
  WindowSystem* window = nullptr;
  MainDialogPort* dialog = nullptr;  // the main dialog, for the settings and the boxes
  DialogCommands commands;           // what the main dialog's controls do
  NetworkLoop* network = nullptr;    // started and stopped here; nullptr: no loop parts
  LoopPart serverLink;               // client/core/lobby/ServerLink
  // client/direct/LocalServer: its start sets LocalServerReady; its end
  // also ends the invitations that have not reached their game.
  LoopPart localServer;
  std::function<void()> setUpMemoryReport;
  std::function<bool()> initializeSockets;  // empty: the socket layer needs no set-up
  std::function<void()> scanGameModules;
  // Runs while windows of game modules may still be open (their threads are
  // stopped later): it forgets the records, but a module's code stays loaded
  // until the window loop has closed the last window that could run it.
  std::function<void()> emptyGameList;
  // After the loop parts have ended: the games are asked to end and waited
  // for (bounded), and ConnectionList is emptied.
  std::function<void()> closeDirectConnections;
  std::function<void()> clearPlayerList;
};

// The whole life of the client; returns the process's exit code (0, or -1
// when the socket layer cannot be initialized).
int RunClient(const ClientServices& services);

// How long the end waits for a part of the loop to end (the lobby link's
// last lines, the listener's close); one that takes longer is ended by the
// loop's stop.
constexpr std::chrono::milliseconds kLoopPartEndLimit{1000};

void StopServerCommThread();
void StopLocalServerThread();
void StopPmThread();

}  // namespace quorvil
