#include "server/ServerMain.h"

#include "common/Log.h"
#include "common/StringRoutines.h"
#include "server/ClientRegistry.h"
#include "server/Listener.h"
#include "server/OutboxWriterPool.h"
#include "server/ServerCommandLine.h"
#include "server/ServerConsole.h"
#include "server/ServerLog.h"

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quorvil::server {

std::atomic<bool> DebugMessages{false};

namespace {

void WriteError(const std::string& text) {
  if (!text.empty()) std::fputs(text.c_str(), stderr);
}

void ClearConsole() {
  if (::isatty(STDOUT_FILENO)) WriteText("\033[H\033[2J");
}

// Start-up, console and shutdown; the exit procedure runs as the listener goes.
int ServeUntilStopped(const ServerCommandLine& commandLine) {
  BlockShutdownSignals();
  // Every connection has threads of its own; left alone, malloc gives them up
  // to eight arenas per core, and what each arena keeps adds up to a third of
  // the server's memory at 513 clients. Two arenas cost no measurable speed.
  ::mallopt(M_ARENA_MAX, 2);
  RaiseDescriptorLimit();
  ClearConsole();
  WriteLine("QuorvilServer v1.0");
  DebugMessages = commandLine.debug;
  WriteError(IgnoredText(commandLine));

  // Declared in this order so that the listener, whose destructor is the exit
  // procedure, goes before the registry it empties, and the writers, whose
  // destructors stop their threads, go last, once every outbox has finished.
  std::unique_ptr<OutboxWriterPool> writers;
  try {
    writers = std::make_unique<OutboxWriterPool>();
  } catch (const std::system_error&) {
    WriteLine("Could not create Writer thread! Exiting.");
    return 2;
  }
  ClientRegistry registry;
  Listener listener(registry, *writers);

  if (listener.Open_Socket(commandLine.ServerPort) != 0) {
    WriteLine("Initialization failed! Exiting.");
    WriteLine("Are you sure that nothing is running on port " + IntToStr(commandLine.ServerPort) + " ?");
    return 1;
  }
  if (!listener.StartConnector()) {
    WriteLine("Could not create Connector thread! Exiting.");
    listener.Close_Socket();
    return 2;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(128));

  ConsoleLoop(registry);

  listener.Cleanup_Clients();
  listener.Close_Socket();
  WriteLine("Bye!");
  return 0;
}

}  // namespace

int RunServer(int argc, char** argv) {
  const ServerCommandLine commandLine = ReadServerCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (commandLine.request) {
    case StartRequest::Usage:
      WriteText(UsageText());
      return 0;
    case StartRequest::Version:
      WriteLine(VersionText());
      return 0;
    case StartRequest::Serve:
      break;
  }
  if (!commandLine.refused.empty()) {
    WriteError(RefusalText(commandLine));
    return kExitCommandLineRefused;
  }
  return ServeUntilStopped(commandLine);
}

}  // namespace quorvil::server
