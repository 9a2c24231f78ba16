/*
 * Overrides that change state run through Changed, which takes the lock and then wakes the
 * waiters; readers run through Locked and hand out copies. A test on another thread blocks in
 * WaitFor, whose condition is tested again after each change and reads through the methods that do
 * not lock. Only the players list, the texts, the status history and the chat are modelled; the
 * remaining overrides do nothing or give a fixed answer.
 */
#pragma once
// A main dialog for the client's logic without a window: it keeps the texts,
// the status line's history and the players list box (sorted inserts, item
// handles) as the real one would, and lets a test wait for a state. Every call
// takes its lock, so the server link may call it from its own thread.

#include "client/core/window/MainDialogPort.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvil::testing {

class FakeMainDialog : public MainDialogPort {
protected:
  // The plain auto return type drops references, so the caller gets a copy that stays valid after
  // the lock is gone. The work must not call another method that locks, because the mutex is not
  // recursive.
  template <typename Work>
  auto Locked(Work&& work) {
    std::scoped_lock lock(mutex_);
    return work();
  }
  // The inner block releases the lock before the notify, so a woken waiter can take it at once.
  // Waiters are woken even when the work changed nothing; they just test their condition again.
  template <typename Work>
  void Changed(Work&& work) {
    {
      std::scoped_lock lock(mutex_);
      work();
    }
    changed_.notify_all();
  }

public:
  struct Item {
    std::string text;
    uint32_t handle = 0;
    bool operator==(const Item&) const = default;
  };
  struct Status {
    std::string text;
    // Stays 0 until a background colour is set while this entry is the newest one.
    uint32_t background = 0;
  };

  // Copies, taken under the lock.
  std::vector<Item> Players() { return Locked([&] { return players_; }); }
  std::vector<std::string> PlayerTexts() {
    return Locked([&] {
      std::vector<std::string> texts;
      for (const auto& item : players_) texts.push_back(item.text);
      return texts;
    });
  }
  std::string Text(ItemId item) { return Locked([&] { return texts_[item]; }); }
  // Unlike SetItemText, this wakes no waiter and adds nothing to the status history.
  void SetText(ItemId item, std::string text) { Locked([&] { texts_[item] = std::move(text); return 0; }); }
  std::vector<Status> StatusHistory() { return Locked([&] { return statuses_; }); }
  int ListCalls() { return Locked([&] { return listCalls_; }); }
  struct ChatLine {
    std::string text;
    bool attention = false;
    bool operator==(const ChatLine&) const = default;
  };
  std::vector<ChatLine> Chat() { return Locked([&] { return chat_; }); }
  ChatState ChatShown() { return Locked([&] { return chatState_; }); }

  // Waits until the condition holds (it is tested under the lock).
  bool WaitFor(const std::function<bool(FakeMainDialog&)>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // wait_for gives the lock up while it sleeps and holds it again whenever the condition runs. A
    // condition must therefore use the methods below and not Players() or Text(), which would lock
    // a second time.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(*this); });
  }
  // For conditions: these read without taking the lock again.
  const std::vector<Item>& PlayersHeld() const { return players_; }
  const std::vector<Status>& StatusesHeld() const { return statuses_; }
  const std::string& TextHeld(ItemId item) { return texts_[item]; }
  bool HasPlayerText(const std::string& text) const {
    for (const auto& item : players_) {
      if (item.text == text) return true;
    }
    return false;
  }
  // How many times the status line has shown the text with a background set.
  int StatusCount(const std::string& text) const {
    int count = 0;
    // The comparison adds 0 or 1. A text whose colour has not arrived yet is not counted, so
    // waiting on this count also waits for the colour.
    for (const auto& status : statuses_) count += status.text == text && status.background != 0;
    return count;
  }

  std::string QueryItemText(ItemId item) override { return Text(item); }
  void SetItemText(ItemId item, std::string_view text) override {
    Changed([&] {
      texts_[item] = std::string(text);
      // Each call adds an entry, even for an unchanged text, so the same message shown twice
      // counts twice.
      if (item == kStatusLine) statuses_.push_back({std::string(text), 0});
    });
  }
  void SetItemPresParam(ItemId item, PresParam param, uint32_t value) override {
    Changed([&] {
      // The colour belongs to the newest status text, so the text has to be set first; a colour
      // that comes before any text is dropped.
      if (item == kStatusLine && param == PresParam::BackgroundColor && !statuses_.empty())
        statuses_.back().background = value;
    });
  }
  void EnableItem(ItemId, bool) override {}
  bool IsItemChecked(ItemId) override { return false; }
  int32_t ListItemCount(ItemId list) override {
    return Locked([&] { return list == kPlayersList ? static_cast<int32_t>(players_.size()) : 0; });
  }
  int32_t InsertListItem(ItemId list, int32_t, std::string_view text) override {
    int32_t at = -1;
    Changed([&] {
      ++listCalls_;
      // The requested position is ignored, since the list is kept sorted. The handle is 0 until
      // SetListItemHandle gives one, for which the caller needs the index returned here; other
      // lists give -1.
      if (list == kPlayersList) at = InsertSorted(std::string(text), 0);
    });
    return at;
  }
  void DeleteListItem(ItemId list, int32_t index) override {
    Changed([&] {
      ++listCalls_;
      if (list == kPlayersList && index >= 0 && index < static_cast<int32_t>(players_.size()))
        players_.erase(players_.begin() + index);
    });
  }
  void DeleteAllListItems(ItemId list) override {
    Changed([&] {
      ++listCalls_;
      if (list == kPlayersList) players_.clear();
    });
  }
  void SetListItemHandle(ItemId list, int32_t index, uint32_t handle) override {
    Changed([&] {
      ++listCalls_;
      if (list == kPlayersList && index >= 0 && index < static_cast<int32_t>(players_.size()))
        players_[index].handle = handle;
    });
  }
  uint32_t ListItemHandle(ItemId list, int32_t index) override {
    return Locked([&]() -> uint32_t {
      if (list != kPlayersList || index < 0 || index >= static_cast<int32_t>(players_.size())) return 0;
      return players_[index].handle;
    });
  }
  int32_t ListSelection(ItemId) override { return -1; }
  void SelectListItem(ItemId, int32_t) override {}
  int32_t FindListItemByHandle(ItemId list, uint32_t handle) override {
    return Locked([&] { return list == kPlayersList ? IndexOf(handle) : -1; });
  }
  // The whole batch runs under one lock and counts as one list call, so a waiter never sees a
  // half-applied list. The changes apply in the order given: a DeleteAll followed by inserts
  // rebuilds the list, while the reverse would leave it empty.
  void ApplyListChanges(ItemId list, const std::vector<ListChange>& changes) override {
    Changed([&] {
      ++listCalls_;
      if (list != kPlayersList) return;
      for (const auto& change : changes) {
        switch (change.kind) {
          case ListChange::Kind::DeleteAll:
            players_.clear();
            break;
          case ListChange::Kind::DeleteByHandle:
            // Removes the first item with the handle; an unknown handle is passed over.
            if (int32_t index = IndexOf(change.handle); index >= 0) players_.erase(players_.begin() + index);
            break;
          case ListChange::Kind::InsertSorted:
            // Text and note are joined before sorting, so the note takes part in the order and in
            // later text comparisons.
            InsertSorted(change.text + change.note, change.handle);
            break;
        }
      }
    });
  }
  uint32_t SelectedItemHandle(ItemId) override { return 0; }
  void AppendChatLine(const std::string& text, bool attention) override {
    Changed([&] { chat_.push_back({text, attention}); });
  }
  void ShowChatState(ChatState state) override {
    Changed([&] { chatState_ = state; });
  }
  BoxAnswer ShowMessageBox(const MessageBoxRequest&) override { return BoxAnswer::Ok; }
  WindowHandle OpenMessageBox(const MessageBoxRequest&) override { return kNoWindow; }
  void PostClose() override {}
  void ReleaseModuleWindows(const void*) override {}

private:
  std::vector<ChatLine> chat_;
  ChatState chatState_ = ChatState::NotYet;
  // The caller must hold the lock. With duplicate handles the lowest index wins.
  int32_t IndexOf(uint32_t handle) const {
    for (size_t i = 0; i < players_.size(); ++i) {
      if (players_[i].handle == handle) return static_cast<int32_t>(i);
    }
    return -1;
  }
  // Behind every item that sorts before or equal to the text, by bytes.
  int32_t InsertSorted(std::string text, uint32_t handle) {
    // With "Ann" and "Bob" listed, another "Bob" passes both and goes in at 2. By bytes, "Zoe"
    // comes before "ann".
    size_t at = 0;
    while (at < players_.size() && players_[at].text <= text) ++at;
    players_.insert(players_.begin() + static_cast<long>(at), Item{std::move(text), handle});
    return static_cast<int32_t>(at);
  }

  // Guards all the state of the dialog, including the chat fields above.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<ItemId, std::string> texts_;
  std::vector<Status> statuses_;
  std::vector<Item> players_;
  // Counts calls that change a list, whichever list they name and even if the index is out of
  // range; reads are not counted.
  int listCalls_ = 0;
};

}  // namespace quorvil::testing
