/*
 * Checks the settings file from raw bytes to finished save: parsing into two lines, loading into
 * the process-wide settings, and saving by putting a new file in the old one's place. The parse
 * test needs no file; the others work in a folder of their own and start from default settings,
 * because UserName, ChosenUserName and ServerAddress outlive a single test. A test typically
 * writes bytes, loads or saves, then looks at the settings, the file's bytes and the folder's
 * names.
 */
#include "client/core/process/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/resource.h>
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
    // The process id and the test's name together keep test programs that run side by side out of
    // each other's folders.
    folder_ = fs::temp_directory_path() / ("quorvil-settings-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = (folder_ / kSettingsFileName).string();
    UserName.Set(kDefaultUserName);
    ChosenUserName.Set(kDefaultUserName);
    ServerAddress.Set(kDefaultServerAddress);
  }
  // Removing entries needs write permission on the folder, so that is given back before the
  // removal.
  void TearDown() override {
    ::chmod(folder_.c_str(), 0755);
    fs::remove_all(folder_);
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the caller goes on.
  void WriteFile(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  // An empty path means the fixture's own file. A file that cannot be opened reads as an empty
  // string, just like an empty one.
  std::string ReadFile(const std::string& path = {}) {
    std::ifstream in(path.empty() ? path_ : path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // What the folder holds, sorted: no temporary file may be left behind.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
  std::string path_;
};

TEST(SettingsParseTest, ReadsTwoLinesByTheFileRules) {
  const std::string long300(300, 'x');
  struct Case { std::string name; std::string bytes; std::string user; std::string server; };
  // LF ends a line and a CR is dropped wherever it stands. Ctrl-Z (0x1A) ends the whole input, not
  // just its line, so "An", Ctrl-Z, "n" leaves the server empty too. A line keeps 255 bytes and
  // the rest is skipped up to its LF: 300 x's give 255, and the server is still host:1. Strings
  // with a zero byte need their length spelled out, or they would stop there.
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
  // 7 bytes of name, 13 of address and two line ends of 2 bytes each.
  EXPECT_EQ(ReadFile().size(), 24u);
}

TEST_F(SettingsFileTest, LoadsAndSavesBackEveryByte) {
  WriteFile(std::string("N\xe4me\0x\r\nhost:630\r\n", 18));
  LoadSettingsFrom(path_);
  EXPECT_EQ(UserName.Get(), std::string("N\xe4me\0x", 6));
  // Saving writes ChosenUserName, so this passes only if loading has set that along with UserName.
  SaveSettingsTo(path_);
  EXPECT_EQ(ReadFile(), std::string("N\xe4me\0x\r\nhost:630\r\n", 18));
}

// A file with one line differs from no file at all: the missing server line overwrites the default
// with an empty string.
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
  EXPECT_FALSE(SaveSettingsTo(path_));  // cannot be replaced: nothing happens
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(Names(), std::vector<std::string>{kSettingsFileName});
}

TEST_F(SettingsFileTest, UnwritableFileIsLeftAsItWas) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  WriteFile("Old\r\nold:1\r\n");
  ::chmod(path_.c_str(), 0444);
  // The name differs from the one on disk, so that a save that went through would show. Replacing
  // a file takes permission on its folder only, so the save itself has to respect the read-only
  // file.
  ChosenUserName.Set("New");
  EXPECT_FALSE(SaveSettingsTo(path_));
  EXPECT_EQ(ReadFile(), "Old\r\nold:1\r\n");
}

TEST_F(SettingsFileTest, MissingFolderIsSilent) {
  UserName.Set("New");
  SaveSettingsTo((folder_ / "absent" / kSettingsFileName).string());
  LoadSettingsFrom((folder_ / "absent" / kSettingsFileName).string());
  EXPECT_EQ(UserName.Get(), "New");
}

TEST_F(SettingsFileTest, SavesTheChosenNameNotTheOneInForce) {
  UserName.Set("Unnamed3");  // the server refused the choice for now
  ChosenUserName.Set("Cleo");
  ServerAddress.Set("host:630");
  EXPECT_TRUE(SaveSettingsTo(path_));
  EXPECT_EQ(ReadFile(), "Cleo\r\nhost:630\r\n");
}

// The old file is never written: a second name for it (a hard link) keeps
// the old bytes, the new ones arrive under the file's name whole, with the
// old file's permissions, and nothing else is left in the folder.
TEST_F(SettingsFileTest, ANewFileReplacesTheOldWhole) {
  WriteFile("Old\r\nold:1\r\n");
  ::chmod(path_.c_str(), 0600);
  const std::string second = (folder_ / "second").string();
  // Both names share one file, so a save that wrote in place would change the bytes seen through
  // "second" as well.
  ASSERT_EQ(::link(path_.c_str(), second.c_str()), 0);
  ChosenUserName.Set("New");
  EXPECT_TRUE(SaveSettingsTo(path_));
  EXPECT_EQ(ReadFile(), "New\r\nlocalhost:630\r\n");
  EXPECT_EQ(ReadFile(second), "Old\r\nold:1\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(Names(), (std::vector<std::string>{kSettingsFileName, "second"}));
}

TEST_F(SettingsFileTest, ALinkInItsPlaceIsReplacedNotFollowed) {
  const std::string elsewhere = (folder_ / "elsewhere").string();
  struct Case { const char* title; bool targetExists; };
  for (const Case c : {Case{"to a file", true}, Case{"to nothing", false}}) {
    SCOPED_TRACE(c.title);
    fs::remove(path_);
    fs::remove(elsewhere);
    if (c.targetExists) std::ofstream(elsewhere, std::ios::binary) << "precious";
    fs::create_symlink(elsewhere, path_);
    EXPECT_TRUE(SaveSettingsTo(path_));
    EXPECT_FALSE(fs::is_symlink(path_));
    EXPECT_EQ(ReadFile(), "Unnamed\r\nlocalhost:630\r\n");
    // Writing through a dangling link would create its target, so the second case expects that
    // "elsewhere" still does not exist.
    EXPECT_EQ(fs::exists(elsewhere), c.targetExists);
    if (c.targetExists) {
      EXPECT_EQ(ReadFile(elsewhere), "precious");
    }
  }
}

// A full disk, as the file size limit makes one: the write fails part-way.
TEST_F(SettingsFileTest, AFailedWriteLeavesTheOldFileWhole) {
  WriteFile("Old\r\nold:1\r\n");
  ChosenUserName.Set(std::string(200, 'n'));
  rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error instead.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // The new contents need 200 + 2 + 13 + 2 = 217 bytes, so 16 stops them part-way. Only the soft
  // limit goes down, which may be raised again without privileges.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later: the limit holds for the whole process, so it is lifted
  // before anything else gets written.
  const bool saved = SaveSettingsTo(path_);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(), "Old\r\nold:1\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{kSettingsFileName});
}

}  // namespace
}  // namespace quorvil
