/*
 * Turns the argument list into a plain result and renders the texts that go with it; nothing here
 * prints, exits or binds. ReadServerCommandLine makes one pass in order and does not stop at a bad
 * value: it notes the problem and reads on, so one start can report several mistakes together.
 * RefusalText and IgnoredText then format the two lists that pass has filled, while the usage and
 * version texts depend on no argument.
 */
#include "server/ServerCommandLine.h"

#include "common/StringRoutines.h"

#include <string_view>

namespace quorvil::server {
namespace {

// A port must name one TCP port: a number that is not one, 0 (which would
// let the system pick one no client knows) or one past 65535 (which the
// socket would cut to its low 16 bits) is refused rather than bound.
bool IsPort(std::string_view text, int32_t& port) {
  bool valid = false;
  // The port is written even when the answer is false, so the caller passes a local and copies it
  // only on success.
  port = StrToInt(text, &valid);
  return valid && port >= 1 && port <= 65535;
}

}  // namespace

ServerCommandLine ReadServerCommandLine(const std::vector<std::string>& arguments) {
  ServerCommandLine result;
  for (const auto& argument : arguments) {
    // The upper-case copy serves only to recognise a switch; values and messages use the argument
    // as typed.
    const std::string upper = UpperCase(argument);
    if (upper == "--HELP" || upper == "-H") {
      // The request leaves Serve only once, so "-v --help" asks for the version. Later arguments
      // are still read and can still be refused.
      if (result.request == StartRequest::Serve) result.request = StartRequest::Usage;
    } else if (upper == "--VERSION" || upper == "-V") {
      if (result.request == StartRequest::Serve) result.request = StartRequest::Version;
    } else if (upper == "/DEBUG") {
      result.debug = true;
    } else if (upper.starts_with("/MAXCLIENTS:")) {
      bool valid = false;
      // 12 is the length of "/MAXCLIENTS:", so "/maxclients:20" leaves "20".
      const int32_t count = StrToInt(std::string_view(argument).substr(12), &valid);
      if (valid && count >= 1 && count <= kMaxClientsCeiling) {
        result.MaxClients = count;
      } else {
        result.refused.push_back(argument + ": the client limit must be a number from 1 to " +
                                 IntToStr(kMaxClientsCeiling));
      }
    } else if (upper.starts_with("/P")) {
      int32_t port = 0;
      if (IsPort(std::string_view(argument).substr(2), port)) {
        // A later good port replaces an earlier one, but takes back no refusal: "/P0 /P700" sets
        // 700 and still holds one refused line.
        result.ServerPort = port;
      } else {
        result.refused.push_back(argument + ": the port must be a number from 1 to 65535");
      }
    } else {
      result.ignored.push_back(argument);
    }
  }
  return result;
}

std::string RefusalText(const ServerCommandLine& commandLine) {
  std::string text;
  for (const auto& line : commandLine.refused) text += "QuorvilServer: " + line + "\n";
  // The hint follows only a refusal, so an empty result means that nothing was refused.
  if (!text.empty()) text += "Try 'QuorvilServer --help'.\n";
  return text;
}

std::string IgnoredText(const ServerCommandLine& commandLine) {
  std::string text;
  for (const auto& argument : commandLine.ignored) text += "QuorvilServer: ignored: " + argument + "\n";
  return text;
}

// The defaults and limits are typed into this text by hand; a change to ServerPort, MaxClients,
// kMaxClientsCeiling or kExitCommandLineRefused has to be made here too.
std::string UsageText() {
  return "Usage: QuorvilServer [/P<port>] [/DEBUG] [/MAXCLIENTS:<n>]\n"
         "       QuorvilServer --help | -h | --version | -v\n"
         "\n"
         "The Quorvil lobby server. Switches are read in any letter case; any other\n"
         "argument is named on standard error and ignored.\n"
         "  /P<port>      listen on this TCP port (default 630): a number\n"
         "                from 1 to 65535; one below 1024 needs the right to bind it\n"
         "  /DEBUG        write a log line for every connection and command\n"
         "  /MAXCLIENTS:<n>  register at most n clients at a time (default 513),\n"
         "                from 1 to 1000000; the next newcomer is refused. A larger n\n"
         "                than the descriptor limit allows is lowered, with a line\n"
         "                that says so\n"
         "  --help, -h    write this text and exit\n"
         "  --version, -v write the version and exit\n"
         "\n"
         "Console commands (standard input, any letter case):\n"
         "  HELP               list the console commands\n"
         "  DEBUG ON           turn debug messages on\n"
         "  DEBUG OFF          turn debug messages off\n"
         "  QUIT / BYE / EXIT  stop the service and quit\n"
         "\n"
         "The console is read only while the server runs in the foreground of its\n"
         "terminal: started in the background (QuorvilServer &) it serves without\n"
         "one, and takes commands once brought to the foreground (fg).\n"
         "SIGINT (Ctrl+C) and SIGTERM shut the server down as QUIT does. With\n"
         "standard input at its end the server keeps serving until one of them.\n"
         "\n"
         "Exit codes:\n"
         "  0   normal shutdown, and after --help or --version\n"
         "  1   the listening socket cannot be opened (the port cannot be bound)\n"
         "  2   a thread of the server cannot be started\n"
         "  64  a port that is not a number from 1 to 65535, or a client limit\n"
         "      that is not one from 1 to 1000000; nothing is bound\n";
}

// The two literals are joined at compile time, so QUORVIL_VERSION must be a quoted string.
std::string VersionText() { return "QuorvilServer " QUORVIL_VERSION; }

}  // namespace quorvil::server
