/*
 * Checks the arithmetic that places the main window's controls, and the two helpers that position
 * a frame on the screen or over its owner. The layout talks to a fake surface that keeps a
 * rectangle per window in a map, so a test sets the client size, runs the layout and reads the
 * results back. Coordinates have their origin at the bottom left: y is a rectangle's lower edge,
 * and y + cy its top.
 */
#include "client/ui/MainWindowLayout.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvil {
namespace {

// Windows as rectangles in the original's coordinates, with the sizes that
// the layout does not set given up front.
class FakeSurface : public LayoutSurface {
public:
  FakeSurface() {
    rects[kInviteButton] = {0, 0, 76, 24};
    rects[kQuitButton] = {0, 0, 76, 24};
    rects[kSetupGameButton] = {0, 0, 80, 24};
    rects[kPingPlayerButton] = {0, 0, 80, 24};
    rects[kDescriptionLabel] = {0, 0, 117, 16};
    rects[kInformationLabel] = {0, 0, 117, 16};
    rects[kUserNameLabel] = {0, 0, 60, 16};
    rects[kServerLabel] = {0, 0, 44, 16};
  }
  bool DialogExists() override { return dialogExists; }
  // Asking for a window not yet in the map adds it with an empty rectangle, so a query also leaves
  // an entry behind.
  PmRect QueryWindowPos(ItemId window) override { return rects[window]; }
  // Size keeps the old position and Move keeps the old size; any other placement sets both.
  void SetWindowPos(ItemId window, const PmRect& rect, Placement placement) override {
    PmRect& r = rects[window];
    if (placement != Placement::Size) r.x = rect.x, r.y = rect.y;
    if (placement != Placement::Move) r.cx = rect.cx, r.cy = rect.cy;
  }
  // Logs the calls in order, so "-+" means switched off once, then on once.
  void EnableWindowUpdate(bool enabled) override { updates += enabled ? "+" : "-"; }
  // A frame of 3 puts the dialog at -3, -3 and makes it 6 larger than the client area: 600 by 450
  // becomes 606 by 456.
  int32_t DialogFrameWidth() override { return 3; }
  int32_t DialogFrameHeight() override { return 3; }

  std::map<ItemId, PmRect> rects;
  bool dialogExists = true;
  std::string updates;
};

TEST(MainWindowLayoutTest, WorkedExample) {
  FakeSurface s;
  LayoutMainWindow(s, 600, 450);
  struct Case { const char* name; ItemId id; PmRect rect; };
  // Upwards, the games column adds up like this: the group starts at 35 and is 332 high, so it
  // ends at 367, where Settings begins. Inside it the box covers 69 to 194, the label 196 to 212,
  // and the list 214 to 343, which is 24 below the group's top. Across, the user name label ends
  // at 18 + 60 = 78 and both fields start 8 further on, at 86; their width of 200 brings them to
  // 286.
  const Case cases[] = {
      {"dialog", kMainDialogId, {-3, -3, 606, 456}},
      {"Invite", kInviteButton, {18, 6, 76, 24}},
      {"Quit", kQuitButton, {516, 6, 76, 24}},
      {"status line", kStatusLine, {99, 10, 412, 16}},
      {"Settings", kSettingsGroup, {13, 367, 286, 80}},
      {"Advanced settings", kAdvancedGroup, {306, 367, 286, 80}},
      {"Available games", kGamesGroup, {13, 35, 286, 332}},
      {"Setup game", kSetupGameButton, {211, 40, 80, 24}},
      {"description box", kDescriptionBox, {23, 69, 266, 125}},
      {"Description label", kDescriptionLabel, {18, 196, 276, 16}},
      {"games list", kGamesList, {23, 214, 266, 129}},
      {"Available players", kPlayersGroup, {306, 35, 286, 332}},
      {"Ping player", kPingPlayerButton, {504, 40, 80, 24}},
      {"information box", kInformationBox, {316, 69, 266, 125}},
      {"players list", kPlayersList, {316, 214, 266, 129}},
      // The fields start behind the longer label and end at Settings.cx.
      {"Username label", kUserNameLabel, {18, 403, 60, 16}},
      {"Server label", kServerLabel, {18, 373, 44, 16}},
      {"user name field", kUserNameField, {86, 405, 200, 18}},
      {"server field", kServerField, {86, 375, 200, 18}},
      {"check box", kAutoRejectCheckBox, {311, 403, 276, 18}},
      {"router check box, two lines high", kRouterForwardCheckBox, {311, 370, 276, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.rects[c.id], c.rect);
  }
  EXPECT_EQ(s.updates, "-+") << "drawing is suspended for the whole placement";
}

TEST(MainWindowLayoutTest, TallWindowGrowsDescriptionBoxesByAThird) {
  FakeSurface s;
  LayoutMainWindow(s, 600, 900);
  const PmRect games = s.rects[kGamesGroup];
  EXPECT_EQ(games.cy, 782);
  // A third of what the group leaves is 732 / 3 = 244 here. At a height of 450 it would be 282 / 3
  // = 94, and the box has 125 instead, so 125 acts as a lower limit.
  EXPECT_EQ(s.rects[kDescriptionBox].cy, (782 - 24 - 16 - 10) / 3);
  EXPECT_EQ(s.rects[kInformationBox].cy, (782 - 24 - 16 - 10) / 3);
  // The list's top edge stays 24 pixels below the group box's top edge.
  const PmRect list = s.rects[kGamesList];
  EXPECT_EQ(games.y + games.cy - (list.y + list.cy), 24);
}

TEST(MainWindowLayoutTest, WideningMovesQuitAndWidensBothColumns) {
  FakeSurface narrow, wide;
  LayoutMainWindow(narrow, 600, 450);
  LayoutMainWindow(wide, 1000, 450);
  EXPECT_EQ(wide.rects[kInviteButton].x, narrow.rects[kInviteButton].x);
  // Quit keeps its distance from the right edge: 600 - 516 = 84.
  EXPECT_EQ(600 - narrow.rects[kQuitButton].x, 1000 - wide.rects[kQuitButton].x);
  EXPECT_EQ(wide.rects[kGamesGroup].cx, wide.rects[kPlayersGroup].cx);
  // The extra 400 pixels are split evenly between the two columns.
  EXPECT_EQ(wide.rects[kGamesGroup].cx - narrow.rects[kGamesGroup].cx, 200);
  const PmRect settings = wide.rects[kSettingsGroup];
  EXPECT_EQ(settings.cy, 80);
  // Settings hangs from the top: its upper edge stays 9 below the dialog's height, as in 367 + 80
  // = 456 - 9.
  EXPECT_EQ(settings.y + settings.cy, wide.rects[kMainDialogId].cy - 9);
}

TEST(MainWindowLayoutTest, MinimumSizeKeepsEveryControlInsideTheDialog) {
  // The smallest client area the minimum frame of 400 by 420 leaves, with room for a menu bar.
  FakeSurface s;
  LayoutMainWindow(s, 400, 390);
  const PmRect dialog = s.rects[kMainDialogId];
  // Covers the windows in the map, which are those given a size up front and those the layout has
  // touched.
  for (const auto& [id, r] : s.rects) {
    // The dialog itself starts at -3 and would fail the checks for its contents.
    if (id == kMainDialogId || id == kClientWindow) continue;
    SCOPED_TRACE(id);
    EXPECT_GE(r.cx, 0);
    EXPECT_GE(r.cy, 0);
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.cx, dialog.cx);
    EXPECT_LE(r.y + r.cy, dialog.cy);
  }
  // Below a usable height the lists give way, never the description boxes.
  EXPECT_EQ(s.rects[kDescriptionBox].cy, 125);
}

TEST(MainWindowLayoutTest, WithoutDialogOnlyTheClientChanges) {
  FakeSurface s;
  s.dialogExists = false;
  LayoutMainWindow(s, 600, 450);
  EXPECT_EQ(s.rects[kClientWindow], (PmRect{0, 0, 600, 450}));
  EXPECT_EQ(s.rects[kInviteButton], (PmRect{0, 0, 76, 24}));
  // Uses count because indexing would create the very entry that must be absent.
  EXPECT_EQ(s.rects.count(kMainDialogId), 0u);
}

TEST(KeepOnScreenTest, PullsInsideTopAndRightEdgesOnly) {
  struct Case { const char* name; PmRect frame; PmRect kept; };
  // On a screen 768 high, a frame of 420 is lowered to 768 - 420 = 348. One of 900 goes to -132,
  // so its top stays visible and its bottom doesn't. To the right, 1024 - 400 = 624, but a frame
  // wider than the screen is left where it is.
  const Case cases[] = {
      {"inside", {10, 10, 400, 420}, {10, 10, 400, 420}},
      {"above the top", {10, 500, 400, 420}, {10, 348, 400, 420}},
      {"taller than the screen", {10, 0, 400, 900}, {10, -132, 400, 900}},
      {"off to the right", {900, 10, 400, 420}, {624, 10, 400, 420}},
      {"wider than the screen", {10, 10, 1100, 420}, {10, 10, 1100, 420}},
      {"below and left stay", {-50, -60, 400, 420}, {-50, -60, 400, 420}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeepOnScreen(c.frame, 1024, 768), c.kept);
  }
}

TEST(CenterOverOwnerTest, CentresEvenOffScreen) {
  // Half the difference in size is added to the owner's corner, and an odd pixel is dropped: 100 +
  // (401 - 200) / 2 = 200.
  EXPECT_EQ(CenterOverOwner({0, 0, 200, 100}, {100, 100, 401, 301}), (PmRect{200, 200, 200, 100}));
  // Negative positions are kept; the result isn't pulled back onto the screen.
  EXPECT_EQ(CenterOverOwner({0, 0, 200, 100}, {-300, -200, 400, 300}), (PmRect{-200, -100, 200, 100}));
}

}  // namespace
}  // namespace quorvil
