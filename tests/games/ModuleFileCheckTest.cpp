// Which module files of the working folder may be loaded: the file, and for
// a link the link, its target and the target's folder, judged by who could
// have written them; and the scan that leaves the others out and says so.

#include "client/games/GameList.h"
#include "client/games/ModuleFileCheck.h"
#include "tests/games/GamesFixture.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvil {
namespace {

namespace fs = std::filesystem;
using ModuleFileCheckTest = testing::GamesFolderTest;

// Root runs the ownership cases, so owner and group 0 are the test's own and this number is
// foreign.
constexpr uid_t kStranger = 4242;  // a user (and group) that is not the test's
constexpr const char* kModule = "game.so";

TEST_F(ModuleFileCheckTest, OnlyFilesThatNobodyElseCouldHaveWrittenAreLoaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user takes root";
  const fs::path installed = folder_ / "installed";  // as /usr/lib/quorvil/games
  // Makes a file with exactly this owner and mode. The mode is set by chmod because the umask
  // would take bits away at creation.
  const auto file = [](const fs::path& path, mode_t mode, uid_t owner = 0, gid_t group = 0) {
    std::ofstream(path) << "module";
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const auto folder = [](const fs::path& path, mode_t mode, uid_t owner = 0) {
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const auto link = [&](const fs::path& target, uid_t owner = 0) {
    fs::create_symlink(target, kModule);
    // lchown changes the owner of the link itself; chown would follow it and change the target, or
    // fail where the target is missing.
    ASSERT_EQ(::lchown(kModule, owner, 0), 0);
  };
  // One arrangement of files and the exact reason expected for it; an empty reason means that the
  // module may be loaded.
  struct Case {
    const char* title;
    std::function<void()> make;
    std::string refusal;  // empty: loaded
  };
  // Neighbouring cases differ in one property, so each reason can be traced to it. Mode 0775 lets
  // the group write: that is accepted with group 0 and refused with group 4242. A folder with 0777
  // is refused, while 01777 adds the sticky bit and is accepted if root owns it, but not if user
  // 4242 does.
  const Case cases[] = {
      {"the user's own file", [&] { file(kModule, 0755); }, ""},
      {"owned by another user", [&] { file(kModule, 0755, kStranger); }, "the file is owned by user 4242"},
      {"writable by everyone", [&] { file(kModule, 0757); }, "the file may be written by everyone"},
      {"writable by another group", [&] { file(kModule, 0775, 0, kStranger); }, "the file may be written by group 4242"},
      {"writable by the user's private group", [&] { file(kModule, 0775); }, ""},
      {"a link to an installed game",
       [&] { folder(installed, 0755); file(installed / "four.so", 0644); link(installed / "four.so"); }, ""},
      {"a link to a file that everyone may write",
       [&] { folder(installed, 0755); file(installed / "four.so", 0666); link(installed / "four.so"); },
       "the file it links to may be written by everyone"},
      {"a link to another user's file",
       [&] { folder(installed, 0755); file(installed / "four.so", 0644, kStranger); link(installed / "four.so"); },
       "the file it links to is owned by user 4242"},
      {"a link into a folder that everyone may write",
       [&] { folder(installed, 0777); file(installed / "four.so", 0644); link(installed / "four.so"); },
       "the folder it links into may be written by everyone"},
      {"a link into a sticky folder of root's (/tmp)",
       [&] { folder(installed, 01777); file(installed / "four.so", 0644); link(installed / "four.so"); }, ""},
      {"a link into a sticky folder of another user's",
       [&] { folder(installed, 01777, kStranger); file(installed / "four.so", 0644); link(installed / "four.so"); },
       "the folder it links into is owned by user 4242"},
      {"a link that another user made",
       [&] { folder(installed, 0755); file(installed / "four.so", 0644); link(installed / "four.so", kStranger); },
       "the link is owned by user 4242"},
      {"a link to a link to a good file",
       [&] {
         folder(installed, 0755);
         file(installed / "four.so", 0644);
         // The chain runs from game.so over current.so to four.so, with both links, the folder and
         // the file owned by root.
         fs::create_symlink(installed / "four.so", installed / "current.so");
         link(installed / "current.so");
       },
       ""},
      {"a link that leads nowhere", [&] { link(installed / "gone.so"); }, "the link leads nowhere"},
      {"a link to a folder", [&] { folder(installed, 0755); link(installed); }, "the link does not lead to a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Removes the link and not what it leads to, and does nothing when the name is absent, as in
    // the first round. Both removals come before the next case is made, because a symlink cannot
    // be created over an existing name and an old folder would keep its contents.
    fs::remove(kModule);
    fs::remove_all(installed);
    c.make();
    EXPECT_EQ(ModuleFileRefusal(kModule), c.refusal);
  }
}

// Needs no root, unlike the ownership cases, since changing the mode of one's own file is enough.
TEST_F(ModuleFileCheckTest, TheScanLeavesARefusedModuleOutAndSaysWhy) {
  Put("FixtureAlpha", "alpha.so");
  Put("FixtureBeta", "beta.so");
  // The last digit, 7, gives everyone else write permission; the group's 5 does not include it.
  ASSERT_EQ(::chmod("beta.so", 0757), 0);
  // No selection handler is set, so the scan's selection is only recorded.
  testing::GamesDialog dialog;
  ::testing::internal::CaptureStdout();
  ScanGameModules(&dialog);
  // The capture ends before the checks, so their failure messages still reach the output. The
  // whole text is compared, which also shows that nothing is said about alpha.so.
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "Game module beta.so left out: the file may be written by everyone\n");
  EXPECT_EQ(dialog.Games(), std::vector<std::string>{"Alpha"});
  // A refused module is missing from the lookup by name too, so an invitation cannot reach it
  // either.
  EXPECT_FALSE(FindGameModule("Beta", 1, 3));
}

}  // namespace
}  // namespace quorvil
