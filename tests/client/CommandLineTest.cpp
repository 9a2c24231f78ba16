// The client's own arguments, as a table.

#include "client/core/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvil {
namespace {

TEST(CommandLineTest, TheClientsOwnArgumentsAndNothingElse) {
  struct Case {
    std::vector<const char*> arguments;
    bool help, version, memoryReport;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{"--help"}, true, false, false},
      {{"--version"}, false, true, false},
      {{"-MEMUINFO"}, false, false, true},
      {{"-memuinfo"}, false, false, true},
      {{"-MemUInfo", "--help"}, true, false, true},
      {{"-platform", "offscreen", "-geometry", "400x420"}, false, false, false},  // Qt's
      {{"--HELP", "-help", "help", "--memuinfo", "-MEMUINFOX", "/MEMUINFO"}, false, false, false},
      // The memory report's switch anywhere among Qt's, once or twice.
      {{"-platform", "offscreen", "-mEmUiNfO"}, false, false, true},
      {{"-MEMUINFO", "-memuinfo"}, false, false, true},
      {{"MEMUINFO", "-MEMUINFO=1", "-MEMU", "-MEMUINFO "}, false, false, false},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"QuorvilClient"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(nullptr);
    const ClientArguments read = ReadClientArguments(static_cast<int>(argv.size()) - 1, argv.data());
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(read.help, c.help);
    EXPECT_EQ(read.version, c.version);
    EXPECT_EQ(read.memoryReport, c.memoryReport);
  }
}

}  // namespace
}  // namespace quorvil
