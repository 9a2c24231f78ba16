// The client's own arguments, as a table.

#include "client/core/process/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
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
      {{"-h"}, true, false, false},
      {{"-v", "-memuinfo"}, false, true, true},
      {{"--HELP", "-help", "help", "-H", "-V", "--memuinfo", "-MEMUINFOX", "/MEMUINFO"}, false, false, false},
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

// What Qt has left in argv that is not the client's: named, one line each.
TEST(CommandLineTest, NamesWhatNeitherQtNorTheClientTakes) {
  struct Case {
    std::vector<const char*> arguments;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"-MEMUINFO", "--help", "-h", "--version", "-v"}, ""},
      {{"--bogus"}, "QuorvilClient: ignored: --bogus\n"},
      {{"stray", "-memuinfo", "-x"}, "QuorvilClient: ignored: stray\nQuorvilClient: ignored: -x\n"},
      // X11's options, left by another platform, with their values.
      {{"-geometry", "500x460", "-display", ":1", "--name", "q", "-nograb", "-sync"}, ""},
      {{"-geometry", "500x460", "500x460"}, "QuorvilClient: ignored: 500x460\n"},
      {{"-geometry"}, ""},  // its value missing: nothing read past the end
      {{"-platform", "offscreen"}, "QuorvilClient: ignored: -platform\nQuorvilClient: ignored: offscreen\n"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"QuorvilClient"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(nullptr);
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(IgnoredArgumentsText(static_cast<int>(argv.size()) - 1, argv.data()), c.text);
  }
}

}  // namespace
}  // namespace quorvil
