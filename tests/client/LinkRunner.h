#pragma once
// Runs the client's server link in the test's process, against a dialog
// without a window, and stops it with the client's own stop routine.

#include "client/core/process/ClientGlobals.h"
#include "client/core/lobby/PlayerList.h"
#include "client/core/lobby/ServerLink.h"
#include "client/core/process/Settings.h"
#include "client/core/process/ClientMain.h"
#include "client/core/process/NetworkLoop.h"
#include "common/Event.h"
#include "tests/client/FakeMainDialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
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
      : link_(network_.Loop(), &dialog) {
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
    ASSERT_TRUE(network_.Start());
    link_.Start();
    started_ = true;
  }
  // As the client's end does: the link's shutdown, waited for as long as
  // the end waits, then the loop's stop.
  void Stop() {
    if (!started_) return;
    started_ = false;
    ShuttingDown.Set();
    auto ended = std::make_shared<Event>();
    link_.Shutdown([ended] { ended->Set(); });
    EXPECT_TRUE(ended->WaitFor(kLoopPartEndLimit)) << "the link ends within the end's wait";
    Event checked;
    network_.Post([&] {
      EXPECT_FALSE(link_.HasConnection());
      checked.Set();
    });
    EXPECT_TRUE(checked.WaitFor(std::chrono::seconds(20)));
    network_.Stop();
    network_.Join();
  }

private:
  NetworkLoop network_;
  ServerLink link_;
  bool started_ = false;
};

}  // namespace quorvil::testing
