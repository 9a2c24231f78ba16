#pragma once
// The real QuorvilClient program started for a test in a folder of its own,
// without a display (offscreen), with standard input at its end.

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvil::testing {

// The main routine's lines of a whole run, in their order.
inline const std::vector<std::string> kClientRunLines = {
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

// "SET DIRECTADDR ip port"; with real, only for an address that is not -1 -1.
inline bool IsDirectAddressLine(const std::string& line, bool real = false) {
  int ip = 0, port = 0;
  char end = 0;
  if (std::sscanf(line.c_str(), "SET DIRECTADDR %d %d%c", &ip, &port, &end) != 2) return false;
  return !real || (ip != -1 && port != -1);
}

// The lines without those of the direct address, and whether the last of
// those (the address the server keeps) was a real one.
inline std::vector<std::string> WithoutDirectAddress(const std::vector<std::string>& lines, bool* lastWasReal) {
  std::vector<std::string> rest;
  for (const auto& line : lines) {
    if (IsDirectAddressLine(line)) *lastWasReal = IsDirectAddressLine(line, true);
    else rest.push_back(line);
  }
  return rest;
}

class ClientProgramFixture : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvil-client-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The program with its arguments; the client itself unless told otherwise.
  // errorFile: standard error goes there instead of into the output.
  std::unique_ptr<ChildProcess> StartProgram(const std::string& program = QUORVIL_CLIENT_PATH,
                                             const std::vector<std::string>& arguments = {},
                                             const std::string& errorFile = {}) {
    ChildProcess::Options options;
    options.errorFile = errorFile;
    options.workingDirectory = folder_.string();
    options.closeInput = true;
    // Qt's own warning about a missing runtime folder would mix with the client's lines.
    const auto runtime = folder_ / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    options.environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    return std::make_unique<ChildProcess>(program, arguments, options);
  }
  std::string SettingsFile() {
    std::ifstream in(folder_ / "Settings.cli", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteSettings(const std::string& bytes) { std::ofstream(folder_ / "Settings.cli", std::ios::binary) << bytes; }

  std::filesystem::path folder_;
};

}  // namespace quorvil::testing
