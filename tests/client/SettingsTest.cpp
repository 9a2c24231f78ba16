#include "client/core/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvil {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, with the settings reset to what a
// fresh client holds.
class SettingsFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvil-settings-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = (folder_ / kSettingsFileName).string();
    UserName.Set(kDefaultUserName);
    ServerAddress.Set(kDefaultServerAddress);
  }
  void TearDown() override {
    ::chmod(folder_.c_str(), 0755);
    fs::remove_all(folder_);
  }
  void WriteFile(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  std::string ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path folder_;
  std::string path_;
};

TEST(SettingsParseTest, ReadsTwoLinesByTheFileRules) {
  const std::string long300(300, 'x');
  struct Case { std::string name; std::string bytes; std::string user; std::string server; };
  const Case cases[] = {
      {"CR LF", "Ann\r\nhost:1\r\n", "Ann", "host:1"},
      {"LF only", "Ann\nhost:1\n", "Ann", "host:1"},
      {"CR anywhere", "A\rn\rn\nho\rst:1", "Ann", "host:1"},
      {"no line end", "Ann", "Ann", ""},
      {"empty", "", "", ""},
      {"Ctrl-Z in line 1", "An\x1an\r\nhost:1\r\n", "An", ""},
      {"Ctrl-Z in line 2", "Ann\r\nhost\x1a:1\r\n", "Ann", "host"},
      {"long line cut, next still read", long300 + "\r\nhost:1\r\n", std::string(255, 'x'), "host:1"},
      {"third line ignored", "Ann\nhost:1\nmore\n", "Ann", "host:1"},
      {"binary bytes kept", std::string("\x01\xff\0x\n\x80", 6), std::string("\x01\xff\0x", 4), "\x80"},
      {"empty lines", "\n\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsLines lines = ParseSettings(c.bytes);
    EXPECT_EQ(lines.userName, c.user);
    EXPECT_EQ(lines.serverAddress, c.server);
  }
}

TEST_F(SettingsFileTest, FreshClientWritesTheTwentyFourBytes) {
  LoadSettingsFrom(path_);  // no file: the initial values stay
  EXPECT_EQ(UserName.Get(), "Unnamed");
  EXPECT_EQ(ServerAddress.Get(), "localhost:630");
  SaveSettingsTo(path_);
  EXPECT_EQ(ReadFile(), "Unnamed\r\nlocalhost:630\r\n");
  EXPECT_EQ(ReadFile().size(), 24u);
}

TEST_F(SettingsFileTest, LoadsAndSavesBackEveryByte) {
  WriteFile(std::string("N\xe4me\0x\r\nhost:630\r\n", 18));
  LoadSettingsFrom(path_);
  EXPECT_EQ(UserName.Get(), std::string("N\xe4me\0x", 6));
  SaveSettingsTo(path_);
  EXPECT_EQ(ReadFile(), std::string("N\xe4me\0x\r\nhost:630\r\n", 18));
}

TEST_F(SettingsFileTest, OneLineEmptiesTheServer) {
  WriteFile("Ann");
  LoadSettingsFrom(path_);
  EXPECT_EQ(UserName.Get(), "Ann");
  EXPECT_EQ(ServerAddress.Get(), "");
}

TEST_F(SettingsFileTest, HugeLineWithoutEndIsCut) {
  WriteFile(std::string(1 << 20, 'q'));
  LoadSettingsFrom(path_);
  EXPECT_EQ(UserName.Get(), std::string(255, 'q'));
  EXPECT_EQ(ServerAddress.Get(), "");
}

TEST_F(SettingsFileTest, DirectoryOfThatNameLeavesBothSettings) {
  fs::create_directory(path_);
  UserName.Set("Kept");
  LoadSettingsFrom(path_);
  EXPECT_EQ(UserName.Get(), "Kept");
  EXPECT_EQ(ServerAddress.Get(), "localhost:630");
  SaveSettingsTo(path_);  // cannot be created: nothing happens
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(SettingsFileTest, UnwritableFileIsLeftAsItWas) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  WriteFile("Old\r\nold:1\r\n");
  ::chmod(path_.c_str(), 0444);
  UserName.Set("New");
  SaveSettingsTo(path_);
  EXPECT_EQ(ReadFile(), "Old\r\nold:1\r\n");
}

TEST_F(SettingsFileTest, MissingFolderIsSilent) {
  UserName.Set("New");
  SaveSettingsTo((folder_ / "absent" / kSettingsFileName).string());
  LoadSettingsFrom((folder_ / "absent" / kSettingsFileName).string());
  EXPECT_EQ(UserName.Get(), "New");
}

}  // namespace
}  // namespace quorvil
