#pragma once
// What the tests of direct connections share: a main dialog without a
// window whose message boxes and status dialogs are records in a real
// window table (served by a window thread of the test's own), a lobby link
// that keeps the announced addresses, and a working folder holding the
// fixture game modules, scanned into the games list.

#include "client/core/process/ClientGlobals.h"
#include "client/core/lobby/LobbyLink.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/process/Settings.h"
#include "client/core/process/NetworkLoop.h"
#include "client/direct/LocalServer.h"
#include "client/games/GameList.h"
#include "client/games/GameSession.h"
#include "client/games/GameThreads.h"
#include "tests/client/FakeMainDialog.h"
#include "tests/client/FakeWindowThread.h"
#include "tests/client/LinkRunner.h"
#include "tests/games/GamesFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvil::testing {

using namespace std::chrono_literals;

class DirectDialog : public FakeMainDialog {
public:
  struct Window {
    bool isStatus = false;         // a status dialog, else a message box
    MessageBoxRequest box;         // message boxes
    std::map<ItemId, std::string> texts;
    std::vector<std::string> statusTexts;  // every text of the status field, in order
    bool open = true;
  };

  DirectDialog() : table(windowThread) {}
  ~DirectDialog() override { windowThread.Call([] {}); }

  std::atomic<bool> autoReject{false};
  std::atomic<uint32_t> selectedPlayer{0};
  std::atomic<int32_t> selectedGame{-1};

  WindowTable* Windows() override { return &table; }
  void RunAsOneCall(const std::function<void()>& work) override { windowThread.Call(work); }
  bool IsItemChecked(ItemId item) override { return item == kAutoRejectCheckBox && autoReject; }
  uint32_t SelectedItemHandle(ItemId list) override { return list == kPlayersList ? selectedPlayer.load() : 0; }
  int32_t ListSelection(ItemId list) override { return list == kGamesList ? selectedGame.load() : -1; }
  void SetItemPresParam(ItemId item, PresParam param, uint32_t value) override {
    Changed([&] {
      if (item == kStatusLine && param == PresParam::BackgroundColor) statusBackground_ = value;
    });
  }
  BoxAnswer ShowMessageBox(const MessageBoxRequest& request) override {
    Changed([&] { shown_.push_back(request); });
    return BoxAnswer::Ok;
  }
  WindowHandle OpenMessageBox(const MessageBoxRequest& request) override { return OpenRecord(false, request); }
  WindowHandle OpenInvitationStatus() override { return OpenRecord(true, {}); }
  // On the window thread, in order with the windows' opening, as the real one.
  void SetWindowItemText(WindowHandle window, ItemId item, std::string_view text) override {
    windowThread.Call([&] {
      Changed([&] {
        auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.open) return;
        it->second.texts[item] = std::string(text);
        if (item == kInvitationStatusField) it->second.statusTexts.emplace_back(text);
      });
    });
  }

  // The user's answer or close, as the window thread reports it.
  void End(WindowHandle window, int result) {
    windowThread.Post([this, window, result] {
      Changed([&] { windows_[window].open = false; });
      table.Ended(window, result);
    });
  }
  void Answer(WindowHandle box, BoxAnswer answer) { End(box, static_cast<int>(answer)); }

  // The newest window of the kind opened after the given count of windows.
  std::optional<WindowHandle> WaitForWindow(bool isStatus, size_t nth = 0, std::chrono::milliseconds timeout = 10s) {
    std::optional<WindowHandle> found;
    WaitFor(
        [&](FakeMainDialog&) {
          size_t seen = 0;
          for (const auto& [handle, window] : windows_) {
            if (window.isStatus == isStatus && seen++ == nth) found = handle;
          }
          return found.has_value();
        },
        timeout);
    return found;
  }
  Window WindowRecord(WindowHandle window) { return Locked([&] { return windows_[window]; }); }
  bool WaitWindowClosed(WindowHandle window, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&](FakeMainDialog&) { return !windows_[window].open; }, timeout);
  }
  bool WaitStatusText(WindowHandle window, const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&](FakeMainDialog&) { return windows_[window].texts[kInvitationStatusField] == text; }, timeout);
  }
  size_t WindowCount() { return Locked([&] { return windows_.size(); }); }
  size_t OpenWindows() {
    return Locked([&] {
      size_t open = 0;
      for (const auto& [handle, window] : windows_) open += window.open;
      return open;
    });
  }
  std::vector<MessageBoxRequest> Shown() { return Locked([&] { return shown_; }); }
  uint32_t StatusBackground() { return Locked([&] { return statusBackground_; }); }

  FakeWindowThread windowThread;
  WindowTable table;

private:
  WindowHandle OpenRecord(bool isStatus, MessageBoxRequest request) {
    return table.Open([this, isStatus, request](WindowHandle self) -> WindowTable::Closer {
      Changed([&] { windows_[self] = Window{isStatus, request, {}, {}, true}; });
      return [this, self] {  // a close of its own, on the window thread
        Changed([&] { windows_[self].open = false; });
        table.Ended(self, static_cast<int>(BoxAnswer::None));
      };
    });
  }

  std::map<WindowHandle, Window> windows_;  // under the dialog's lock
  std::vector<MessageBoxRequest> shown_;
  uint32_t statusBackground_ = 0;
};

// Keeps the direct addresses announced to the lobby.
class AnnouncingLobby : public LobbyLink {
public:
  bool PostLine(std::string_view) override { return true; }
  void RequestReconnect() override {}
  void AnnounceDirectAddress(int32_t ip, int32_t port) override {
    {
      std::scoped_lock lock(mutex_);
      OwnDirectIp = ip;
      OwnDirectPort = port;
      announced_.emplace_back(ip, port);
    }
    changed_.notify_all();
  }
  std::vector<std::pair<int32_t, int32_t>> Announced() {
    std::scoped_lock lock(mutex_);
    return announced_;
  }
  // Waits for the count-th announcement (from 1) and returns it.
  std::optional<std::pair<int32_t, int32_t>> WaitFor(size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return announced_.size() >= count; })) return std::nullopt;
    return announced_[count - 1];
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int32_t, int32_t>> announced_;
};

// The port, in host order, of an announced direct address.
inline int PortOf(int32_t field) { return ntohs(static_cast<uint16_t>(field & 0xFFFF)); }

// A working folder of its own with the fixture game modules in it, scanned
// into the games list; the client's globals as at start-up.
class DirectFolderTest : public GamesFolderTest {
protected:
  void SetUp() override {
    GamesFolderTest::SetUp();
    UserName.Set("Anna");
    for (const std::string fixture : {"FixtureAlpha", "FixtureParty", "FixtureOdd"}) Put(fixture, fixture + ".so");
    ScanGameModules(nullptr);
  }
  void TearDown() override {
    ClearPlayerList();
    GamesFolderTest::TearDown();
  }
  // The games list's index of a fixture game, by its name.
  static int32_t GameIndex(const std::string& name) {
    for (int32_t i = 0; GameModuleAt(i); ++i) {
      if (GameNameOf(*GameModuleAt(i)) == name) return i;
    }
    return -1;
  }

};

// A player whose direct address is a port of 127.0.0.1 (0: none).
inline PlayerEntry PlayerOnLoopback(int32_t id, const std::string& name, int port) {
  PlayerEntry player;
  player.Id = id;
  player.Name = name;
  player.ClientType = 1;
  if (port > 0) {
    in_addr loopback{};
    ::inet_pton(AF_INET, "127.0.0.1", &loopback);
    player.DirectIp = static_cast<int32_t>(loopback.s_addr);
    player.DirectPort = DirectPortField(htons(static_cast<uint16_t>(port)));
  }
  return player;
}

// Runs the work on the loop's thread and waits for it; false when the loop
// did not run it in time (it has stopped).
inline bool OnLoop(NetworkLoop& loop, std::function<void()> work, std::chrono::milliseconds timeout = 10s) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  loop.Post([done, work = std::move(work)] {
    work();
    done->set_value();
  });
  return ran.wait_for(timeout) == std::future_status::ready;
}

// A client's listening side in the test's process: its network loop with the
// listener on it, its connection list, its games' threads and a dialog of its
// own; stopped as the client's end does.
struct ListeningClient {
  explicit ListeningClient(DirectDialog& dialog, LobbyLink* lobby, InvitationLimits limits = {})
      : dialog_(dialog), server(loop.Loop(), connections, games, &dialog, lobby, limits) {}
  ~ListeningClient() { End(); }

  bool Start() { return loop.Start() && OnLoop(loop, [this] { server.Start(); }); }
  // The listener closes (and says so); the loop goes on.
  void StopListener() {
    if (!stopped_) OnLoop(loop, [this] { server.Stop(); });
    stopped_ = true;
  }
  // The client's end, in its order: listener and pending connections, the
  // loop, then the games (their sockets shut), each within grace.
  void End(std::chrono::milliseconds grace = std::chrono::milliseconds(0)) {
    if (ended_) return;
    ended_ = true;
    StopListener();
    loop.Stop();
    loop.Join();
    // The loop's stop closed its windows through the window thread, whose
    // answers still post to the loop: they have run before the loop can go.
    dialog_.RunAsOneCall([] {});
    EndGameSessions(grace);
    games.StopAll(grace);
    connections.CloseAll();
  }
  // Whether nothing of a connection is left: no pending one, no game thread.
  bool Quiet() {
    size_t pending = 1;
    OnLoop(loop, [&] { pending = server.Pending(); });
    return pending == 0 && connections.ConnectionCount() == 0 && games.Running() == 0;
  }

private:
  DirectDialog& dialog_;

public:
  ConnectionList connections;
  GameThreads games;
  NetworkLoop loop;
  LocalServer server;

private:
  bool stopped_ = false;
  bool ended_ = false;
};

// Another client's listening side, with a dialog and a lobby of its own.
struct OtherClient {
  DirectDialog dialog;
  AnnouncingLobby lobby;
  ListeningClient client{dialog, &lobby};
  ConnectionList& connections = client.connections;
  int port = 0;  // of its direct address, once Listening

  bool Listening() {
    if (!client.Start()) return false;
    const auto address = lobby.WaitFor(1);
    if (address) port = PortOf(address->second);
    return address.has_value();
  }
};

// How many descriptors the process has open.
inline size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace quorvil::testing
