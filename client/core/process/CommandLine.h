#pragma once
// The client's own arguments, read in one place before anything else runs.
// Everything else on the command line is left to Qt (its -platform,
// -geometry and the like); what Qt has not taken either is named on standard
// error and ignored. Any thread.

#include <string>

namespace quorvil {

struct ClientArguments {
  bool help = false;          // --help or -h: the usage text, then exit 0
  bool version = false;       // --version or -v: the version, then exit 0
  bool memoryReport = false;  // -MEMUINFO, in any letter case
};

ClientArguments ReadClientArguments(int argc, const char* const* argv);

// Of the arguments that Qt has left (QApplication takes its own out of
// argv), those that are not the client's either, as "QuorvilClient:
// ignored: <argument>" lines; empty when there are none.
std::string IgnoredArgumentsText(int argc, const char* const* argv);

// The text of --help and of --version, each ending in a line end.
std::string ClientUsageText();
std::string ClientVersionText();
// What a build without the memory report (a sanitizer build) says on
// standard error when given -MEMUINFO, ending in a line end.
std::string MemoryReportUnavailableText();

}  // namespace quorvil
