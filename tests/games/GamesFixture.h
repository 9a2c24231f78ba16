/*
 * Gives each games test a private working folder and a main dialog it can question afterwards.
 * SetUp creates the folder and moves into it, so the relative names used by the tests and by the
 * scan lead there; Put fills it before the scan. TearDown empties the games list, moves back and
 * deletes the folder, in that order. The dialog's recorded state is behind one mutex, since set-up
 * threads report to it while the test reads. A selection is recorded first and then passed on to
 * onSelect, which a test sets before scanning if it wants the reaction.
 */
#pragma once
// A working folder of its own holding copies of the fixture game modules, and
// a main dialog without a window that keeps the games list, the button
// states, the description and every message box asked for.

#include "client/core/process/ClientGlobals.h"
#include "client/games/GameList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvil::testing {

class GamesDialog : public MainDialogPort {
  // Runs the work under the mutex and returns its result by value, so callers get copies that
  // later changes do not touch. The mutex is not recursive: the work must not call another method
  // that locks.
  template <typename Work>
  auto Locked(Work&& work) {
    std::scoped_lock lock(mutex_);
    return work();
  }

public:
  // What the list box's selection notification runs (the dialog procedure).
  std::function<void(int32_t)> onSelect;

  std::vector<std::string> Games() { return Locked([&] { return games_; }); }
  std::vector<MessageBoxRequest> Boxes() { return Locked([&] { return boxes_; }); }
  // An item never enabled or disabled reads as disabled, because the lookup adds a false entry.
  // That makes even this query a write that needs the lock.
  bool Enabled(ItemId item) { return Locked([&] { return enabled_[item]; }); }
  std::string Text(ItemId item) { return Locked([&] { return texts_[item]; }); }
  int EnableCalls(ItemId item, bool value) {
    return Locked([&] { return value ? enabledCalls_[item] : disabledCalls_[item]; });
  }

  std::string QueryItemText(ItemId item) override { return Text(item); }
  void SetItemText(ItemId item, std::string_view text) override { Locked([&] { texts_[item] = text; }); }
  void SetItemPresParam(ItemId, PresParam, uint32_t) override {}
  void EnableItem(ItemId item, bool enabled) override {
    Locked([&] {
      enabled_[item] = enabled;
      // Counts each call, also one that leaves the state as it was.
      ++(enabled ? enabledCalls_ : disabledCalls_)[item];
    });
  }
  bool IsItemChecked(ItemId) override { return false; }
  int32_t ListItemCount(ItemId) override { return Locked([&] { return static_cast<int32_t>(games_.size()); }); }
  int32_t InsertListItem(ItemId list, int32_t index, std::string_view text) override {
    return Locked([&]() -> int32_t {
      // An index equal to the size appends; anything beyond it, or another list, changes nothing.
      if (list != kGamesList || index < 0 || index > static_cast<int32_t>(games_.size())) return kNoListItem;
      games_.insert(games_.begin() + index, std::string(text));
      // Keeps the same entry selected: with entry 0 selected, an insertion at 0 moves the
      // selection to 1. With none selected, -1 stays.
      if (selection_ >= index) ++selection_;
      return index;
    });
  }
  void DeleteListItem(ItemId, int32_t) override {}
  void DeleteAllListItems(ItemId list) override {
    Locked([&] {
      if (list == kGamesList) games_.clear(), selection_ = -1;
    });
  }
  void SetListItemHandle(ItemId, int32_t, uint32_t) override {}
  uint32_t ListItemHandle(ItemId, int32_t) override { return 0; }
  int32_t ListSelection(ItemId) override { return Locked([&] { return selection_; }); }
  void SelectListItem(ItemId, int32_t index) override {
    Locked([&] { selection_ = index; });
    // Called after the lock is released, because the handler sets texts and buttons on this dialog
    // and would lock the same mutex again.
    if (onSelect) onSelect(index);
  }
  int32_t FindListItemByHandle(ItemId, uint32_t) override { return kNoListItem; }
  uint32_t SelectedItemHandle(ItemId) override { return 0; }
  void ApplyListChanges(ItemId, const std::vector<ListChange>&) override {}
  // Answers at once, so a thread that reports an error is not held up by its box.
  BoxAnswer ShowMessageBox(const MessageBoxRequest& request) override {
    Locked([&] { boxes_.push_back(request); });
    return BoxAnswer::Ok;
  }
  WindowHandle OpenMessageBox(const MessageBoxRequest&) override { return kNoWindow; }
  void PostClose() override {}
  void ReleaseModuleWindows(const void*) override {}

private:
  std::mutex mutex_;
  std::vector<std::string> games_;
  int32_t selection_ = -1;
  std::map<ItemId, bool> enabled_;
  std::map<ItemId, int> enabledCalls_, disabledCalls_;
  std::map<ItemId, std::string> texts_;
  std::vector<MessageBoxRequest> boxes_;
};

class GamesFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitGlobals();
    // The process id and the test's name keep tests running at the same time out of each other's
    // folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvil-games-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    // No dialog is passed: one local to the test body is already gone here.
    EmptyGameList(nullptr);
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
public:
  static std::string FileText(const std::string& name) {
    // A missing file reads as empty, so a test can poll for a count before the module has written
    // it.
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

protected:
  // A fixture module under a file name of the test's choice.
  void Put(const std::string& fixture, const std::string& fileName) {
    std::filesystem::copy_file(std::filesystem::path(QUORVIL_FIXTURE_MODULES) / (fixture + ".so"), folder_ / fileName);
  }

  std::filesystem::path folder_, previous_;
};

}  // namespace quorvil::testing
