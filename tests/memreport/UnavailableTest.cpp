// A build without the memory report (a sanitizer build, whose allocator is
// its own) takes -MEMUINFO, says so on standard error, and runs as always.

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace quorvil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvil::testing::ChildProcess;

TEST(MemReportUnavailableTest, TheSwitchIsTakenAndSaysSo) {
  const fs::path folder = fs::temp_directory_path() / ("quorvil-memreport-unavailable-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "runtime");
  fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  ChildProcess::Options options;
  options.workingDirectory = folder.string();
  options.closeInput = true;
  options.environment.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime").string());
  {
    ChildProcess client(QUORVIL_CLIENT_PATH, {"-memuinfo"}, options);
    ASSERT_TRUE(client.WaitForOutput("Waiting for shutdown\n", 60s)) << client.Output();
    client.Signal(SIGTERM);
    EXPECT_EQ(client.WaitForExit(60s), 0);
    EXPECT_NE(client.Output().find("QuorvilClient: -MEMUINFO: the memory report is not available in this build"),
              std::string::npos)
        << client.Output();
  }
  EXPECT_FALSE(fs::exists(folder / "MemUInfo.log"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quorvil
