/*
 * Checks the free routines that sit between the client's logic and the dialog's port: how they cut
 * texts, which item they address, how often they call the window and what they answer without one.
 * The fixture passes a fake through a MainDialogPort pointer; a test fills the fake's public
 * fields, calls a routine and reads the fields back. The last test passes a null port instead, so
 * it needs no fixture.
 */
#include "client/core/window/DialogControls.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorvil {
namespace {

// Records what the routines ask of the window; lists hold (text, handle).
class FakeDialog : public MainDialogPort {
public:
  std::map<ItemId, std::string> texts;
  std::vector<std::pair<ItemId, uint32_t>> presParams;
  std::vector<std::pair<std::string, uint32_t>> players;
  int32_t selection = -1;
  // Raised by the overrides that read or write texts, colours, handles and the selection, not by
  // ListItemCount or the empty stubs. It is never reset here, so a test sets it to 0 just before
  // the call it measures.
  int calls = 0;

  std::string QueryItemText(ItemId item) override { return ++calls, texts[item]; }
  void SetItemText(ItemId item, std::string_view text) override { ++calls, texts[item] = std::string(text); }
  void SetItemPresParam(ItemId item, PresParam, uint32_t value) override { ++calls, presParams.emplace_back(item, value); }
  void EnableItem(ItemId, bool) override {}
  bool IsItemChecked(ItemId) override { return false; }
  int32_t ListItemCount(ItemId) override { return static_cast<int32_t>(players.size()); }
  int32_t InsertListItem(ItemId, int32_t, std::string_view) override { return -1; }
  void DeleteListItem(ItemId, int32_t) override {}
  void DeleteAllListItems(ItemId) override {}
  void SetListItemHandle(ItemId, int32_t, uint32_t) override {}
  uint32_t ListItemHandle(ItemId, int32_t index) override { return ++calls, players.at(index).second; }
  int32_t ListSelection(ItemId) override { return ++calls, selection; }
  uint32_t SelectedItemHandle(ItemId) override {
    ++calls;
    // The test for a negative selection must come first: at() takes an unsigned index, so -1 would
    // become a huge one and throw.
    return selection < 0 ? 0 : players.at(selection).second;
  }
  void SelectListItem(ItemId, int32_t) override {}
  int32_t FindListItemByHandle(ItemId, uint32_t handle) override {
    ++calls;
    for (size_t i = 0; i < players.size(); ++i) {
      if (players[i].second == handle) return static_cast<int32_t>(i);
    }
    return -1;
  }
  void ApplyListChanges(ItemId, const std::vector<ListChange>&) override {}
  BoxAnswer ShowMessageBox(const MessageBoxRequest&) override { return BoxAnswer::Ok; }
  WindowHandle OpenMessageBox(const MessageBoxRequest&) override { return kNoWindow; }
  void PostClose() override {}
  void ReleaseModuleWindows(const void*) override {}
};

class DialogControlsTest : public ::testing::Test {
protected:
  FakeDialog dialog;
  MainDialogPort* const port = &dialog;
};

TEST_F(DialogControlsTest, TextsGoZeroTerminatedAndCut) {
  // The explicit length 7 (3 + 1 + 3) keeps the zero byte and "Bob" in the string; built from the
  // literal alone it would already end at "Ann" and the cut would go untested.
  SetDlgItemString(port, kUserNameField, std::string("Ann\0Bob", 7));
  EXPECT_EQ(dialog.texts[kUserNameField], "Ann");
  SetStatusText(port, std::string(300, 's'));
  EXPECT_EQ(dialog.texts[kStatusLine], std::string(255, 's'));
  dialog.texts[kServerField] = std::string(400, 'h');
  EXPECT_EQ(QueryDlgItemString(port, kServerField), std::string(255, 'h'));
}

TEST_F(DialogControlsTest, StatusColourGoesToTheStatusLine) {
  SetStatusPresParam(port, PresParam::BackgroundColor, Rgb(176, 0, 0));
  ASSERT_EQ(dialog.presParams.size(), 1u);
  // 176 is 0xB0, and red takes the highest of the three bytes, which gives 0xB00000.
  EXPECT_EQ(dialog.presParams[0], std::make_pair(kStatusLine, 0xB00000u));
}

TEST_F(DialogControlsTest, ListLookUps) {
  // Two items share handle 3, so the look-up below must give the first of them, index 1, not 2.
  dialog.players = {{"Ann", 7}, {"Bob", 3}, {"Bob again", 3}};
  EXPECT_EQ(FindListItemByHandle(port, kPlayersList, 3), 1);
  EXPECT_EQ(FindListItemByHandle(port, kPlayersList, 9), -1);
  dialog.calls = 0;
  EXPECT_EQ(FindListItemByHandle(port, kPlayersList, 7), 0);
  EXPECT_EQ(dialog.calls, 1) << "a look-up is one call to the window";
  EXPECT_EQ(SelectedItemHandle(port, kPlayersList), 0u) << "nothing selected";
  dialog.selection = 1;
  dialog.calls = 0;
  EXPECT_EQ(SelectedItemHandle(port, kPlayersList), 3u);
  EXPECT_EQ(dialog.calls, 1) << "the selection and its handle are one call";
}

// Each routine must accept a null port: setting does nothing, and asking gives the same answer as
// nothing found, or None for a box that was never shown.
TEST(DialogControlsWithoutWindowTest, DoNothing) {
  MainDialogPort* const port = nullptr;
  SetStatusText(port, "late");
  EXPECT_EQ(QueryDlgItemString(port, kUserNameField), "");
  EXPECT_EQ(FindListItemByHandle(port, kPlayersList, 1), -1);
  EXPECT_EQ(SelectedItemHandle(port, kPlayersList), 0u);
  EXPECT_EQ(ShowMessageBox(port, {}), BoxAnswer::None);
}

}  // namespace
}  // namespace quorvil
