#pragma once
// The client's own arguments, read in one place before anything else runs.
// Everything else on the command line is left to Qt (its -platform,
// -geometry and the like) or ignored, as always. Any thread.

#include <string>

namespace quorvil {

struct ClientArguments {
  bool help = false;          // --help: the usage text, then exit 0
  bool version = false;       // --version: the version, then exit 0
  bool memoryReport = false;  // -MEMUINFO, in any letter case
};

ClientArguments ReadClientArguments(int argc, const char* const* argv);

// The text of --help and of --version, each ending in a line end.
std::string ClientUsageText();
std::string ClientVersionText();
// What a build without the memory report (a sanitizer build) says on
// standard error when given -MEMUINFO, ending in a line end.
std::string MemoryReportUnavailableText();

}  // namespace quorvil
