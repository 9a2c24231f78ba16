/*
 * Sorts command-line arguments into the client's own flags, the options of Qt's X11 platform and
 * the rest, and builds the texts printed about them. Both passes over argv share ReadArgument:
 * ReadClientArguments keeps the flags it sets, while IgnoredArgumentsText uses only its result, to
 * tell which arguments nobody knows. The second pass is meant for the argv that Qt has already
 * shortened. The functions return values or strings and print nothing themselves.
 */
#include "client/core/process/CommandLine.h"

#include "common/StringRoutines.h"

#include <string_view>

#ifndef QUORVIL_VERSION
// Used only when the build defines no version, so that the version text still compiles and reads
// "QuorvilClient unknown".
#define QUORVIL_VERSION "unknown"
#endif

namespace quorvil {

namespace {

// Reads one argument into arguments; false when it is none of the client's.
bool ReadArgument(std::string_view argument, ClientArguments& arguments) {
  // The help and version spellings must match exactly, while the report flag is compared in upper
  // case, so "-MemUInfo" is taken too. Flags are only ever set, so repeating an argument changes
  // nothing.
  if (argument == "--help" || argument == "-h") arguments.help = true;
  else if (argument == "--version" || argument == "-v") arguments.version = true;
  else if (UpperCase(argument) == "-MEMUINFO") arguments.memoryReport = true;
  else return false;
  return true;
}

// Options of Qt's X11 platform: taken out of argv only where that platform
// runs, so under another (offscreen, wayland) they are left, and are still
// Qt's own. The number is how many values follow.
struct QtOption {
  std::string_view name;
  int values;
};
constexpr QtOption kQtX11Options[] = {
    {"-display", 1}, {"-geometry", 1}, {"-name", 1},   {"-title", 1},
    {"-visual", 1},  {"-nograb", 0},   {"-dograb", 0}, {"-sync", 0},
};

// How many values follow when the argument is one of those options, else -1.
int QtOptionValues(std::string_view argument) {
  // One dash of two is dropped, so "--display" matches the table's "-display".
  if (argument.starts_with("--")) argument.remove_prefix(1);
  for (const auto& option : kQtX11Options) {
    if (argument == option.name) return option.values;
  }
  return -1;
}

}  // namespace

ClientArguments ReadClientArguments(int argc, const char* const* argv) {
  ClientArguments arguments;
  // Index 0 is the program's name. Unknown arguments are passed over silently here, as Qt has yet
  // to see them.
  for (int i = 1; i < argc && argv[i]; ++i) ReadArgument(argv[i], arguments);
  return arguments;
}

std::string IgnoredArgumentsText(int argc, const char* const* argv) {
  std::string text;
  ClientArguments unused;
  for (int i = 1; i < argc && argv[i]; ++i) {
    if (const int values = QtOptionValues(argv[i]); values >= 0) {
      // Steps over the option's values so that they are not reported as ignored: with "-title
      // Chess extra", i goes from 1 to 2, the loop moves it to 3, and only "extra" is named. If
      // the value is missing at the end, i passes argc, and the loop's first test stops it before
      // argv is read.
      i += values;
      continue;
    }
    if (!ReadArgument(argv[i], unused)) text += std::string("QuorvilClient: ignored: ") + argv[i] + "\n";
  }
  return text;
}

std::string ClientUsageText() {
  return "Usage: QuorvilClient [-MEMUINFO] [Qt options]\n"
         "       QuorvilClient --help | -h | --version | -v\n"
         "\n"
         "The Quorvil desktop client: shows the players in a Quorvil lobby and the\n"
         "installed games, and plays a game with another player.\n"
         "\n"
         "Options:\n"
         "  --help, -h    this text\n"
         "  --version, -v the client's version\n"
         "  -MEMUINFO     (in any letter case) the memory report: MemUInfo.log, written\n"
         "                at the end, with the most heap memory in use and every block\n"
         "                never released\n"
         "  Qt's own options (-platform, -geometry, -style, ...) work as in any Qt program.\n"
         "Any other argument is named on standard error and ignored.\n"
         "\n"
         "Files, in the folder the client is started in:\n"
         "  Settings.cli  the player's name and the lobby server (host:port); read at\n"
         "                the start, written at the end (\"Unnamed\" and \"localhost:630\"\n"
         "                when there is none)\n"
         "  *.so          game modules, looked for once at the start\n"
         "and ~/.config/QuorvilClient.conf, the window's position. Started from the\n"
         "desktop (quorvil-client), the folder is ~/.local/share/Quorvil.\n"
         "\n"
         "The client ends when its window is closed, on Exit or Quit (which ask first\n"
         "while a game runs), and on SIGINT or SIGTERM (which never ask), with exit\n"
         "code 0, writing its progress to standard output.\n";
}

std::string MemoryReportUnavailableText() {
  return "QuorvilClient: -MEMUINFO: the memory report is not available in this build "
         "(a sanitizer build has an allocator of its own)\n";
}

std::string ClientVersionText() { return std::string("QuorvilClient ") + QUORVIL_VERSION + "\n"; }

}  // namespace quorvil
