#pragma once
// Runs the client's server link in the test's process, against a dialog
// without a window, and stops it with the client's own stop routine.

#include "client/core/process/ClientGlobals.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/lobby/ServerLink.h"
#include "client/core/process/Settings.h"
#include "client/core/process/WorkerThread.h"
#include "tests/client/FakeMainDialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace quorvil::testing {

// Polls the condition until it holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class LinkRunner {
public:
  LinkRunner(FakeMainDialog& dialog, const std::string& userName, const std::string& serverAddress)
      : link_(&dialog) {
    InitGlobals();
    UserName.Set(userName);
    ChosenUserName.Set(userName);
    ServerAddress.Set(serverAddress);
  }
  ~LinkRunner() {
    Stop();
    ClearPlayerList();
  }
  ServerLink& Link() { return link_; }
  void Start() {
    thread_.Start([this](std::stop_token stop) { link_.ServerCommThread(stop); }, &ServerCommThreadId);
    started_ = true;
    ServerCommReady.WaitFor(std::chrono::seconds(20));
  }
  void Stop() {
    if (!started_) return;
    started_ = false;
    ShuttingDown.Set();
    thread_.StopAndJoin([this] { link_.Cancel(); });
    EXPECT_EQ(ServerCommThreadId.load(), kNoThread);
    EXPECT_EQ(link_.ServerSocket(), nullptr);
  }

private:
  ServerLink link_;
  WorkerThread thread_;
  bool started_ = false;
};

}  // namespace quorvil::testing
