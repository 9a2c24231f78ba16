#pragma once
// The server's command line, read in one place before anything is bound:
// /DEBUG, /P<port>, /MAXCLIENTS:<n> (any letter case), --help/-h and
// --version/-v. Any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvil::server {

// --help or --version anywhere among the arguments asks for that text
// instead of a server; the first of them counts.
enum class StartRequest { Serve, Usage, Version };

struct ServerCommandLine {
  StartRequest request = StartRequest::Serve;
  bool debug = false;            // /DEBUG
  int32_t ServerPort = 630;      // the last /P
  int32_t MaxClients = 513;      // the last /MAXCLIENTS: registered at a time
  std::vector<std::string> refused;  // why the server must not start, one line each
  std::vector<std::string> ignored;  // arguments that are no switch of the server
};

ServerCommandLine ReadServerCommandLine(const std::vector<std::string>& arguments);

// The lines for standard error: each refusal, each ignored argument.
std::string RefusalText(const ServerCommandLine& commandLine);
std::string IgnoredText(const ServerCommandLine& commandLine);

// The text --help writes: switches, console commands, signals, exit codes.
std::string UsageText();
// "QuorvilServer <version>", what --version writes.
std::string VersionText();

// The exit code of a command line that is refused.
constexpr int kExitCommandLineRefused = 64;
// The most /MAXCLIENTS takes; the descriptor limit usually allows fewer.
constexpr int32_t kMaxClientsCeiling = 1000000;

}  // namespace quorvil::server
