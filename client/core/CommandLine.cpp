/*
 * Turns the command line into three switches and holds the texts the client gives about itself.
 * Nothing here prints or exits: the functions return flags and strings, and acting on them is left
 * to the caller.
 */
#include "client/core/CommandLine.h"

#include "common/StringRoutines.h"

#include <string_view>

#ifndef QUORVIL_VERSION
// Used when the build defines no version: ClientVersionText then returns "QuorvilClient unknown"
// and a line end.
#define QUORVIL_VERSION "unknown"
#endif

namespace quorvil {

ClientArguments ReadClientArguments(int argc, const char* const* argv) {
  ClientArguments arguments;
  // Starts at 1 to pass over the program's own name; a null entry ends the scan even below argc.
  for (int i = 1; i < argc && argv[i]; ++i) {
    const std::string_view argument = argv[i];
    // The first two must match exactly, while the third is upper-cased first: -MemUInfo is taken,
    // --HELP is passed over. Several flags can be set by one command line.
    if (argument == "--help") arguments.help = true;
    else if (argument == "--version") arguments.version = true;
    else if (UpperCase(argument) == "-MEMUINFO") arguments.memoryReport = true;
  }
  return arguments;
}

// Plain text with no tie to the code it describes: an option added to ReadClientArguments has to
// be added here by hand.
std::string ClientUsageText() {
  return "Usage: QuorvilClient [--help] [--version] [Qt options]\n"
         "\n"
         "The Quorvil desktop client: shows the players in a Quorvil lobby and the\n"
         "installed games, and plays a game with another player.\n"
         "\n"
         "Options:\n"
         "  --help        this text\n"
         "  --version     the client's version\n"
         "  -MEMUINFO     (in any letter case) the memory report: MemUInfo.log, written\n"
         "                at the end, with the most heap memory in use and every block\n"
         "                never released\n"
         "  Qt's own options (-platform, -geometry, -style, ...) work as in any Qt program.\n"
         "\n"
         "Files, in the folder the client is started in:\n"
         "  Settings.cli  the player's name and the lobby server (host:port); read at\n"
         "                the start, written at the end (\"Unnamed\" and \"localhost:630\"\n"
         "                when there is none)\n"
         "  *.so          game modules, looked for once at the start\n"
         "and ~/.config/QuorvilClient.conf, the window's position. Started from the\n"
         "desktop (quorvil-client), the folder is ~/.local/share/Quorvil.\n"
         "\n"
         "The client ends when its window is closed, on Exit or Quit, and on SIGINT or\n"
         "SIGTERM, with exit code 0, writing its progress to standard output.\n";
}

std::string MemoryReportUnavailableText() {
  return "QuorvilClient: -MEMUINFO: the memory report is not available in this build "
         "(a sanitizer build has an allocator of its own)\n";
}

std::string ClientVersionText() { return std::string("QuorvilClient ") + QUORVIL_VERSION + "\n"; }

}  // namespace quorvil
