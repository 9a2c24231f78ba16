#pragma once
// Runs the client's server link in the test's process, against a dialog
// without a window, and stops it as the client's shutdown does: stop asked
// for, the blocking call on ServerSocket cancelled every 32 ms until the
// thread has ended.

#include "client/core/ClientGlobals.h"
#include "client/core/DialogControls.h"
#include "client/core/PlayerList.h"
#include "client/core/ServerLink.h"
#include "client/core/Settings.h"
#include "client/core/WorkerThread.h"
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
  LinkRunner(FakeMainDialog& dialog, const std::string& userName, const std::string& serverAddress) {
    InitGlobals();
    PlayerListMutex.Create();
    UserName.Set(userName);
    ServerAddress.Set(serverAddress);
    InstallMainDialogPort(&dialog);
  }
  ~LinkRunner() {
    Stop();
    InstallMainDialogPort(nullptr);
    ClearPlayerList();
    PlayerListMutex.Close();
  }
  void Start() {
    thread_.Start(ServerCommThread, &ServerCommThreadId);
    started_ = true;
    while (!ServerCommReady.IsSet()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    if (!started_) return;
    started_ = false;
    ShuttingDown.Set();
    thread_.RequestStop();
    while (!thread_.HasEnded()) {
      CancelSocket(ServerSocket.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(32));
    }
    thread_.Join();
    EXPECT_EQ(ServerCommThreadId.load(), kNoThread);
    EXPECT_EQ(ServerSocket.load(), kNoSocket);
  }

private:
  WorkerThread thread_;
  bool started_ = false;
};

}  // namespace quorvil::testing
