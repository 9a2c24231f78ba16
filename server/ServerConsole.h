#pragma once
// The operator's console on standard input. Main thread only. SIGINT and
// SIGTERM end it as QUIT does; they must be blocked in every thread (see
// BlockShutdownSignals) so that the console alone receives them.

#include "server/ClientRegistry.h"

#include <string_view>

namespace quorvil::server {

// Blocks SIGINT, SIGTERM and SIGCONT for the calling thread and the threads it starts,
// and ignores SIGPIPE, SIGTTIN and SIGTTOU. Call first thing in main.
void BlockShutdownSignals();

enum class ConsoleAction { Continue, Quit };
// Acts on one console line and writes the answer; SAY and KICK reach the
// registry's clients.
ConsoleAction ActOnConsoleCommand(ClientRegistry& registry, std::string_view line);

// Returns when the operator has entered QUIT, BYE or EXIT, or a shutdown
// signal has arrived. At the end of standard input it stops reading and waits
// for a signal. A terminal is read only while the server is in its
// foreground; in the background the server serves on without a console.
void ConsoleLoop(ClientRegistry& registry);

}  // namespace quorvil::server
