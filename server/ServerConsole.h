#pragma once
// The operator's console on standard input. Main thread only. SIGINT and
// SIGTERM end it as QUIT does; they must be blocked in every thread (see
// BlockShutdownSignals) so that the console alone receives them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvil::server {

struct ServerSettings {
  int32_t ServerPort = 630;
};

// Applies /DEBUG and /P<port> (any letter case); other arguments are ignored.
void ParseCommandLine(const std::vector<std::string>& arguments, ServerSettings& settings);

// --help or --version (any letter case) anywhere among the arguments asks for
// that text instead of a server; the first of them counts.
enum class StartRequest { Serve, Usage, Version };
StartRequest RequestedStart(const std::vector<std::string>& arguments);
// The text --help writes: switches, console commands, signals, exit codes.
std::string UsageText();
// "QuorvilServer <version>", what --version writes.
std::string VersionText();

// Blocks SIGINT and SIGTERM for the calling thread and the threads it starts,
// and ignores SIGPIPE. Call first thing in main.
void BlockShutdownSignals();

enum class ConsoleAction { Continue, Quit };
// Acts on one console line and writes the answer.
ConsoleAction ActOnConsoleCommand(std::string_view line);

// Returns when the operator has entered QUIT, BYE or EXIT, or a shutdown
// signal has arrived. At the end of standard input it stops reading and waits
// for a signal.
void ConsoleLoop();

}  // namespace quorvil::server
