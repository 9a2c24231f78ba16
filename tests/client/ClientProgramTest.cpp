// The real QuorvilClient program, started in a folder of its own without a
// display (offscreen) and ended by a signal, as a user's Ctrl+C or the end of
// a session would.

#include "tests/support/ChildProcess.h"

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

class ClientProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvil-client-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<ChildProcess> Start() {
    ChildProcess::Options options;
    options.workingDirectory = folder_.string();
    options.closeInput = true;
    // Qt's own warning about a missing runtime folder would mix with the client's lines.
    const fs::path runtime = folder_ / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    options.environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    return std::make_unique<ChildProcess>(QUORVIL_CLIENT_PATH, std::vector<std::string>{}, options);
  }
  std::string SettingsFile() {
    std::ifstream in(folder_ / "Settings.cli", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteSettings(const std::string& bytes) { std::ofstream(folder_ / "Settings.cli", std::ios::binary) << bytes; }

  fs::path folder_;
};

const std::vector<std::string> kRunLines = {
    "Starting PM Thread... Done",
    "Starting ServerCommThread... ",
    "Starting LocalServerThread... ",
    "ServerComm_Ready",
    "LocalServer_Ready",
    "Populating game list",
    "Waiting for shutdown",
    "Emptying game list",
    "Shutting down ServerCommThread...",
    "Shutting down LocalServer...",
    "Shutting down PMThread...",
};

TEST_F(ClientProgramTest, StartsAndEndsInOrderOnEitherSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    fs::remove(folder_ / "Settings.cli");
    auto client = Start();
    ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
    client->Signal(signal);
    EXPECT_EQ(client->WaitForExit(30s), 0) << client->Output();
    EXPECT_EQ(client->OutputLines(), kRunLines);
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
    auto client = Start();
    ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
    client->Signal(SIGTERM);
    EXPECT_EQ(client->WaitForExit(30s), 0) << client->Output();
    EXPECT_EQ(SettingsFile(), c.saved);
  }
}

TEST_F(ClientProgramTest, DirectoryNamedSettingsIsLeftAlone) {
  fs::create_directory(folder_ / "Settings.cli");
  auto client = Start();
  ASSERT_TRUE(client->WaitForOutput("Waiting for shutdown\n", 30s)) << client->Output();
  client->Signal(SIGTERM);
  EXPECT_EQ(client->WaitForExit(30s), 0);
  EXPECT_TRUE(fs::is_directory(folder_ / "Settings.cli"));
}

}  // namespace
}  // namespace quorvil
