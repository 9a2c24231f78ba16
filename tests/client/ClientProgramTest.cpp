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

}  // namespace
}  // namespace quorvil
