// The scan of the working folder, the games list and its descriptions, and
// the set-up button, with fixture modules copied into a folder of the test's own.

#include "client/core/process/ForeignCode.h"
#include "client/games/GameSelection.h"
#include "tests/games/GamesFixture.h"

#include <chrono>
#include <thread>

namespace quorvil {
namespace {

using namespace std::chrono_literals;
using GameListTest = testing::GamesFolderTest;

// Lines end in LF CR, the reverse of the usual CR LF. The text is compared byte for byte, so the
// order matters.
const std::string kAlphaDescription =
    "Name: Alpha\n\rVersion: 1.0.5 (Zelmark v1.3)\n\rType: Two-player game\n\rDescription:\n\rA game for tests.\n\r";

// Polls at 10 ms steps, up to 2000 times, so it gives up after some 20 seconds. The condition runs
// once more after the loop, which catches a change during the last sleep. It must therefore still
// hold when asked a second time.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

// The scan and the dialog procedure's answer to the selection, as the window does.
struct ScannedDialog {
  // Declared before the selection, which is built on it and is destroyed first.
  testing::GamesDialog dialog;
  GameSelection selection{dialog};
  ScannedDialog() {
    // Set before the scan, because the scan itself selects the top entry. With the handler set
    // later, the first description and the first state of the set-up button would be missed.
    dialog.onSelect = [this](int32_t index) { selection.Selected(index); };
    ScanGameModules(&dialog);
  }
  // Set-up threads may still report to the dialog: they go first.
  ~ScannedDialog() { EXPECT_TRUE(WaitUntil([] { return ForeignCodeThreads() == 0; })); }
};

TEST_F(GameListTest, ModulesAreListedInTheReverseOfTheFoldersOrderAndTheTopOneIsSelected) {
  Put("FixtureAlpha", "alpha.so");
  Put("FixtureBeta", "beta.so");
  Put("FixtureGamma", "gamma.so");
  // Not modules, or not to be looked at: none of them shows, and none says a word.
  Put("NotAModule", "plain.so");
  Put("FixtureNoInfo", "refuses.so");
  // The next four have a leading dot, another ending, a folder behind a module's name, and
  // contents that cannot be loaded.
  Put("FixtureAlpha", ".hidden.so");
  Put("FixtureAlpha", "alpha.so.bak");
  std::filesystem::create_directory(folder_ / "folder.so");
  std::ofstream(folder_ / "text.so") << "not an ELF file";

  // The order in which a folder is read is unspecified, so the expected list is worked out here.
  // If the folder gives beta, alpha, gamma, the list reads Gamma, Alpha, Beta. Nothing may be
  // added to the folder between this pass and the scan.
  std::vector<std::string> expected;  // the folder's own order, each name put on top
  const std::map<std::string, std::string> names = {{"alpha.so", "Alpha"}, {"beta.so", "Beta"}, {"gamma.so", "Gamma"}};
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    auto it = names.find(entry.path().filename().string());
    if (it != names.end()) expected.insert(expected.begin(), it->second);
  }

  ScannedDialog scanned;
  EXPECT_EQ(scanned.dialog.Games(), expected);
  EXPECT_EQ(scanned.dialog.ListSelection(kGamesList), 0);
  EXPECT_EQ(scanned.dialog.Text(kDescriptionBox), GameDescriptionText(0));
  // With a start position of 0, rfind tries only the beginning, so this asks whether the text
  // starts with the top game's name.
  EXPECT_EQ(scanned.dialog.Text(kDescriptionBox).rfind("Name: " + expected[0] + "\n\r", 0), 0u);
  EXPECT_TRUE(scanned.dialog.Boxes().empty());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(GameModuleAt(static_cast<int32_t>(i)));
    EXPECT_EQ(GameNameOf(*GameModuleAt(static_cast<int32_t>(i))), expected[i]);
  }
  EXPECT_EQ(GameModuleAt(-5), GameModuleAt(0)) << "0 or less gives the first";
  EXPECT_EQ(GameModuleAt(static_cast<int32_t>(expected.size())), nullptr);
}

TEST_F(GameListTest, DescriptionsToTheByte) {
  Put("FixtureAlpha", "alpha.so");
  Put("FixtureLong", "long.so");
  ScannedDialog scanned;
  // Either module may be on top, so the index is looked up by name. With two entries, 1 - alpha is
  // the other one.
  const int32_t alpha = GameNameOf(*GameModuleAt(0)) == "Alpha" ? 0 : 1;
  EXPECT_EQ(GameDescriptionText(alpha), kAlphaDescription);
  const std::string cut = GameDescriptionText(1 - alpha);
  EXPECT_EQ(cut.size(), 255u);
  const std::string head = "Name: Long\n\rVersion: 1.0.5 (Zelmark v1.3)\n\rType: Two-player game\n\rDescription:\n\r";
  // The head is 80 bytes long, which leaves room for 175 of the description's letters within the
  // 255.
  EXPECT_EQ(cut, head + std::string(255 - head.size(), 'd')) << "cut without its last LF CR";
  EXPECT_EQ(GameDescriptionText(2), "");
}

// A file with the right ending but no game in it counts as none. The path at the end of the text
// is the test's own folder, which is the working folder.
TEST_F(GameListTest, WithoutModulesTheDescriptionAsksForSome) {
  Put("NotAModule", "plain.so");
  ScannedDialog scanned;
  EXPECT_TRUE(scanned.dialog.Games().empty());
  EXPECT_EQ(scanned.dialog.Text(kDescriptionBox),
            "Could not find any GameDLLs!\n\rPlease get some, and restart the program!\n\r"
            "Game modules (*.so files) are looked for in the working folder:\n\r" +
                std::filesystem::current_path().string());
  EXPECT_EQ(GameModuleAt(0), nullptr);
}

TEST_F(GameListTest, AnInvitationsGameIsFoundByExactNameAndLevelNearestTheHead) {
  // Both files hold the same module, so the result does not depend on which one the folder lists
  // first.
  Put("FixtureAlpha", "first.so");
  Put("FixtureAlpha", "second.so");
  ScannedDialog scanned;
  EXPECT_EQ(FindGameModule("Alpha", 1, 3), GameModuleAt(0)) << "the one listed higher";
  // Each of the four calls is off in one respect: letter case, a trailing space, the second number
  // too low, the first too high. A number has to be equal, not merely high enough.
  EXPECT_EQ(FindGameModule("alpha", 1, 3), nullptr);
  EXPECT_EQ(FindGameModule("Alpha ", 1, 3), nullptr);
  EXPECT_EQ(FindGameModule("Alpha", 1, 2), nullptr);
  EXPECT_EQ(FindGameModule("Alpha", 2, 3), nullptr);
}

TEST_F(GameListTest, TheSetupButtonFollowsTheSelectedGame) {
  Put("FixtureAlpha", "alpha.so");
  Put("FixtureBeta", "beta.so");  // no set-up
  ScannedDialog scanned;
  // Going back to 0 makes the button change in both directions, whichever game is on top: on, off,
  // on with Alpha there, or off, on, off with Beta.
  for (int32_t index : {0, 1, 0}) {
    scanned.dialog.SelectListItem(kGamesList, index);
    EXPECT_EQ(scanned.dialog.Enabled(kSetupGameButton), GameNameOf(*GameModuleAt(index)) == "Alpha") << index;
  }
}

TEST_F(GameListTest, TwoQuickPressesStartOneSetupAndTheButtonComesBackWithIt) {
  Put("FixtureAlpha", "alpha.so");
  ScannedDialog scanned;
  EXPECT_TRUE(scanned.dialog.Enabled(kSetupGameButton));
  scanned.selection.SetupPressed();
  scanned.selection.SetupPressed();
  // Checked without waiting: the press itself must take the button and the flag away before it
  // returns, or a second press could slip in.
  EXPECT_FALSE(scanned.dialog.Enabled(kSetupGameButton));
  EXPECT_FALSE(GameModuleAt(0)->SetupAvailable);
  // The count shows that the module's set-up has been entered. Only then is the release file
  // written, so both presses fall before its end.
  ASSERT_TRUE(WaitUntil([&] { return FileText("FixtureAlpha.setups") == "1"; }));
  std::ofstream("FixtureAlpha.release") << "";
  // Every set-up thread has ended: a second one would have counted itself.
  ASSERT_TRUE(WaitUntil([&] { return scanned.dialog.Enabled(kSetupGameButton) && ForeignCodeThreads() == 0; }));
  EXPECT_TRUE(GameModuleAt(0)->SetupAvailable);
  EXPECT_EQ(FileText("FixtureAlpha.setups"), "1");
  EXPECT_TRUE(scanned.dialog.Boxes().empty());
}

TEST_F(GameListTest, ASetupThatEndsWhileAnotherGameIsSelectedLeavesTheButtonAlone) {
  Put("FixtureAlpha", "alpha.so");
  Put("FixtureBeta", "beta.so");
  ScannedDialog scanned;
  const int32_t alpha = GameNameOf(*GameModuleAt(0)) == "Alpha" ? 0 : 1;
  scanned.dialog.SelectListItem(kGamesList, alpha);
  scanned.selection.SetupPressed();
  ASSERT_TRUE(WaitUntil([&] { return FileText("FixtureAlpha.setups") == "1"; }));
  scanned.dialog.SelectListItem(kGamesList, 1 - alpha);  // Beta, which has none
  // Calls are counted because the final state alone would not show a button enabled and disabled
  // again. The count is taken after Beta's selection and before the release, so an increase could
  // only come from the ending set-up.
  const int enabledBefore = scanned.dialog.EnableCalls(kSetupGameButton, true);
  std::ofstream("FixtureAlpha.release") << "";
  // The set-up's thread has ended, and with it whatever it told the window.
  ASSERT_TRUE(WaitUntil([&] { return GameModuleAt(alpha)->SetupAvailable.load() && ForeignCodeThreads() == 0; }));
  EXPECT_EQ(scanned.dialog.EnableCalls(kSetupGameButton, true), enabledBefore);
  EXPECT_FALSE(scanned.dialog.Enabled(kSetupGameButton));
  scanned.dialog.SelectListItem(kGamesList, alpha);
  EXPECT_TRUE(scanned.dialog.Enabled(kSetupGameButton)) << "available again for its own game";
}

TEST_F(GameListTest, ASetupThatFailsSaysSoAndCanBeTriedAgain) {
  Put("FixtureSetupFails", "broken.so");
  // Written beforehand, so the set-up is not held up and goes straight on to its failure.
  std::ofstream("FixtureSetupFails.release") << "";
  ScannedDialog scanned;
  scanned.selection.SetupPressed();
  // The press has already disabled the button, so this cannot succeed on the state before it. The
  // box is read right afterwards, which requires that it is shown before the button comes back.
  ASSERT_TRUE(WaitUntil([&] { return scanned.dialog.Enabled(kSetupGameButton); }));
  const auto boxes = scanned.dialog.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Error setting up the GameDLL!");
  EXPECT_EQ(boxes[0].title, "");
  EXPECT_EQ(boxes[0].owner, BoxOwner::MainDialog);
  EXPECT_EQ(boxes[0].icon, BoxIcon::Error);
  scanned.selection.SetupPressed();
  ASSERT_TRUE(WaitUntil([&] { return FileText("FixtureSetupFails.setups") == "2"; }));
}

// A module file replaced after the scan is not set up: the user is told, the
// new file never runs, and the set-up is offered again.
TEST_F(GameListTest, ASetupOfAFileReplacedSinceTheScanIsRefused) {
  Put("FixtureAlpha", "alpha.so");
  ScannedDialog scanned;
  // Removed first because the copy fails on an existing name. The new file takes the same name, so
  // only the file itself tells the two apart.
  std::filesystem::remove(folder_ / "alpha.so");
  Put("FixtureGamma", "alpha.so");
  scanned.selection.SetupPressed();
  ASSERT_TRUE(WaitUntil([&] { return scanned.dialog.Enabled(kSetupGameButton) && ForeignCodeThreads() == 0; }));
  const auto boxes = scanned.dialog.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Game module changed");
  EXPECT_EQ(boxes[0].text, "The game module file alpha.so has changed since the client listed it.\r\n"
                           "Restart the client to play with the new file.");
  EXPECT_FALSE(std::filesystem::exists("FixtureGamma.setups")) << "the new file's set-up ran";
  EXPECT_FALSE(std::filesystem::exists("FixtureAlpha.setups"));
}

}  // namespace
}  // namespace quorvil
