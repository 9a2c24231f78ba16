#include "server/ServerMain.h"

#include "common/Log.h"
#include "common/StringRoutines.h"
#include "server/ClientRegistry.h"
#include "server/DirectCheck.h"
#include "server/Listener.h"
#include "server/MallocSettings.h"
#include "server/ServerCommandLine.h"
#include "server/ServerConsole.h"
#include "server/ServerLog.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <sys/resource.h>
#include <memory>
#include <unistd.h>

namespace quorvil::server {

std::atomic<bool> DebugMessages{false};

namespace {

void WriteError(const std::string& text) {
  if (!text.empty()) std::fputs(text.c_str(), stderr);
}

// Descriptors the server keeps for itself besides one per client: the
// standard streams, the listening socket, each loop's epoll and eventfd, and
// room for the system's own (the resolver, /proc).
constexpr int32_t kReservedDescriptors = 64;

// The client limit asked for, lowered to what the descriptor limit allows
// (raised to the hard limit already), with a line that says so.
int32_t AllowedClients(int32_t asked) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return asked;
  const auto allowed = static_cast<int64_t>(limit.rlim_cur) - kReservedDescriptors;
  if (asked <= allowed) return asked;
  const auto lowered = static_cast<int32_t>(std::max<int64_t>(allowed, 1));
  WriteLine("Client limit lowered to " + IntToStr(lowered) + ": the descriptor limit is " +
            IntToStr(static_cast<int32_t>(std::min<rlim_t>(limit.rlim_cur, INT32_MAX))));
  return lowered;
}

void ClearConsole() {
  if (::isatty(STDOUT_FILENO)) WriteText("\033[H\033[2J");
}

// Start-up, console and shutdown; the exit procedure runs as the listener goes.
int ServeUntilStopped(const ServerCommandLine& commandLine) {
  BlockShutdownSignals();
  SetMallocOptions();
  RaiseDescriptorLimit();
  ClearConsole();
  WriteLine("QuorvilServer v1.0");
  DebugMessages = commandLine.debug;
  WriteError(IgnoredText(commandLine));
  const int32_t maxClients = AllowedClients(commandLine.MaxClients);

  // Declared in this order so that the listener, whose destructor is the exit
  // procedure, goes before the registry it empties.
  ClientRegistry registry;
  DirectChecks directChecks(registry);  // its checks end before the registry goes
  Listener listener(registry, SessionSettings{}, maxClients);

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
