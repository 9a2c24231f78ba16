#pragma once
// The client's main routine: start-up in a fixed order, the window loop, and
// the shutdown in a fixed order, all on the window thread. A step that needs
// another thread to finish something (the listener's start, a part's end,
// the games', the network loop's) hands it a continuation that is posted
// back, so the window loop serves every window and every call meanwhile; it
// ends only after the last step.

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
  // A part that lives on the network loop: start hands it its first work,
  // posted to the loop (what is posted after it runs after that work);
  // shutDown asks it to end and it calls ended, on the loop, once it has.
  struct LoopPart {
    std::function<void()> start;
    std::function<void(std::function<void()> ended)> shutDown;
  };
  // A part that runs on threads of its own (the games): end asks all of it
  // to end and it calls ended once it has, at most once and on any thread;
  // leave, once the grace has passed, gives up on the rest, and ended is not
  // called after it.
  struct ThreadsPart {
    std::function<void(std::function<void()> ended)> end;
    std::function<void()> leave;
  };
  WindowSystem* window = nullptr;    // required: the main routine runs on its thread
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
  // After the loop parts have ended, while the loop still runs: the games
  // are asked to end (their connections shut), then their threads; each is
  // given the grace.
  ThreadsPart gameSessions;
  ThreadsPart gameThreads;
  std::chrono::milliseconds gameEndGrace{250};
  std::function<void()> closeDirectConnections;  // after the games: ConnectionList emptied
  std::function<void()> clearPlayerList;
};

// The whole life of the client, on the window thread, whose loop it runs;
// returns the process's exit code (0, or -1 when the socket layer cannot be
// initialized: then no thread has started and the loop has not run).
int RunClient(const ClientServices& services);

// How long the end waits for a part of the loop to end (the lobby link's
// last lines, the listener's close); one that takes longer is ended by the
// loop's stop.
constexpr std::chrono::milliseconds kLoopPartEndLimit{1000};

}  // namespace quorvil
