// The real QuorvilClient program, started in a folder of its own without a
// display (offscreen) and ended by a signal, as a user's Ctrl+C or the end of
// a session would.

#include "tests/client/ClientProgram.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quorvil {
namespace {

namespace fs = std::filesystem;
using quorvil::testing::ChildProcess;
using namespace std::chrono_literals;

using ClientProgramTest = testing::ClientProgramFixture;
using testing::kClientRunLines;

TEST_F(ClientProgramTest, StartsAndEndsInOrderOnEitherSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    fs::remove(folder_ / "Settings.cli");
    auto client = StartProgram();
    ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
    client->Signal(signal);
    EXPECT_EQ(client->WaitForExit(30s), 0) << client->Output();
    EXPECT_EQ(client->OutputLines(), kClientRunLines);
    EXPECT_EQ(SettingsFile(), "Unnamed\r\nlocalhost:630\r\n");
  }
}

TEST_F(ClientProgramTest, BadSettingsFilesNeitherCrashNorLoseTheOtherSetting) {
  const std::string long300(300, 'L');
  struct Case { const char* name; std::string bytes; std::string saved; };
  const Case cases[] = {
      {"long first line", long300 + "\r\nhost:1\r\n", std::string(255, 'L') + "\r\nhost:1\r\n"},
      {"binary, no line end", std::string("\x01\xfe\x7f", 3), std::string("\x01\xfe\x7f\r\n\r\n", 7)},
      {"Ctrl-Z", "Ann\x1aZ\r\nhost:1\r\n", "Ann\r\n\r\n"},
      {"empty", "", "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.bytes);
    auto client = StartProgram();
    ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
    client->Signal(SIGTERM);
    EXPECT_EQ(client->WaitForExit(30s), 0) << client->Output();
    EXPECT_EQ(SettingsFile(), c.saved);
  }
}

TEST_F(ClientProgramTest, DirectoryNamedSettingsIsLeftAlone) {
  fs::create_directory(folder_ / "Settings.cli");
  auto client = StartProgram();
  ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
  client->Signal(SIGTERM);
  EXPECT_EQ(client->WaitForExit(30s), 0);
  EXPECT_TRUE(fs::is_directory(folder_ / "Settings.cli"));
}

// --help/-h and --version/-v answer without a window and end at once; Qt's
// own options are left to Qt; every other argument is named on standard
// error, and the client runs as without it.
TEST_F(ClientProgramTest, HelpAndVersionAndUnknownArguments) {
  struct Case { std::vector<std::string> arguments; std::string firstLine; };
  const Case cases[] = {
      {{"--help"}, "Usage: QuorvilClient [-MEMUINFO] [Qt options]"},
      {{"-h"}, "Usage: QuorvilClient [-MEMUINFO] [Qt options]"},
      {{"--version"}, "QuorvilClient 1.0"},
      {{"-v"}, "QuorvilClient 1.0"},
      {{"-MEMUINFO", "--version"}, "QuorvilClient 1.0"},
      {{"--bogus", "-h"}, "Usage: QuorvilClient [-MEMUINFO] [Qt options]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    auto client = StartProgram(QUORVIL_CLIENT_PATH, c.arguments);
    EXPECT_EQ(client->WaitForExit(30s), 0);
    ASSERT_FALSE(client->OutputLines().empty());
    EXPECT_EQ(client->OutputLines().front(), c.firstLine);
    EXPECT_FALSE(fs::exists(folder_ / "Settings.cli")) << "nothing of the client ran";
  }
  auto usage = StartProgram(QUORVIL_CLIENT_PATH, {"--help"});
  ASSERT_EQ(usage->WaitForExit(30s), 0);
  for (const char* named : {"Settings.cli", "*.so", "QuorvilClient.conf", "SIGTERM", "--version", "-h", "-v",
                            "-MEMUINFO", "named on standard error"})
    EXPECT_NE(usage->Output().find(named), std::string::npos) << named;

  struct Run { std::vector<std::string> arguments; std::string errors; };
  const Run runs[] = {
      {{"--unknown", "whatever", "-x"},
       "QuorvilClient: ignored: --unknown\nQuorvilClient: ignored: whatever\nQuorvilClient: ignored: -x\n"},
      // Qt's own, with their values, whether or not this platform uses them.
      {{"-platform", "offscreen", "-style", "Fusion", "-reverse", "-geometry", "500x460", "-name", "q"}, ""},
      {{"-platform", "offscreen", "--bogus", "-MemUInfo"}, "QuorvilClient: ignored: --bogus\n"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.arguments.front());
    const auto errors = folder_ / "errors.txt";
    auto client = StartProgram(QUORVIL_CLIENT_PATH, run.arguments, errors.string());
    ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
    client->Signal(SIGTERM);
    EXPECT_EQ(client->WaitForExit(30s), 0);
    EXPECT_EQ(client->OutputLines(), kClientRunLines);
    std::string errorText = FileText(errors);
    // The sanitizer builds say that they have no memory report.
    if (const auto at = errorText.find("QuorvilClient: -MEMUINFO:"); at != std::string::npos)
      errorText.erase(at, errorText.find('\n', at) + 1 - at);
    EXPECT_EQ(errorText, run.errors);
  }
}

}  // namespace
}  // namespace quorvil
