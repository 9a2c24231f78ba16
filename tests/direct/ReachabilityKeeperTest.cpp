// The keeper in the client's own process: what goes to the lobby and to the
// window, in order, from the listener's, the lobby's and the router's events
// (the router here never answers, as on a network of loopback alone).

#include "client/direct/ReachabilityKeeper.h"
#include "client/core/process/NetworkLoop.h"
#include "common/Event.h"
#include "tests/direct/DirectFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvil {
namespace {

using namespace std::chrono_literals;

// Keeps every line and address the keeper hands to the lobby, in order.
class RecordingLobby : public LobbyLink {
public:
  bool PostLine(std::string_view text) override {
    Record(std::string(text));
    return true;
  }
  void RequestReconnect() override {}
  void AnnounceDirectAddress(int32_t ip, int32_t port) override {
    Record("SET DIRECTADDR " + std::to_string(ip) + " " + std::to_string(port));
  }
  bool WaitFor(const std::string& line) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  std::vector<std::string> Lines() {
    std::scoped_lock lock(mutex_);
    return lines_;
  }

private:
  void Record(std::string line) {
    {
      std::scoped_lock lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST(ReachabilityKeeperTest, AnnouncesTellsTheLobbyAndShowsTheLineInOrder) {
  RecordingLobby lobby;
  testing::DirectDialog dialog;
  NetworkLoop network;
  ReachabilityKeeper keeper(network.Loop(), &lobby, &dialog);
  ASSERT_TRUE(network.Start());
  keeper.Start(true);
  const DirectAddress own = DirectAddressOf(0x7F000001, 40000);  // 127.0.0.1, as the lobby sees it too
  const std::string fields = std::to_string(own.ip) + " " + std::to_string(own.port);
  keeper.ListenerOpened(own);
  keeper.LobbyChanged(true, true);
  ASSERT_TRUE(lobby.WaitFor("CHECK DIRECTADDR")) << ::testing::PrintToString(lobby.Lines());
  EXPECT_EQ(lobby.Lines(), (std::vector<std::string>{"SET DIRECTADDR " + fields, "SET LANADDR " + fields,
                                                     "CHECK DIRECTADDR"}));
  keeper.CheckAnswered({lobby::DirectCheckAnswer::Verdict::Reachable, ""});
  EXPECT_TRUE(testing::WaitUntil([&] {
    return dialog.Text(kReachabilityLine) == "Players anywhere reach you at 127.0.0.1:40000 (checked by the lobby)";
  })) << dialog.Text(kReachabilityLine);
  // Turned off and on again: the address stays (it is the machine's own),
  // and nothing is asked twice.
  keeper.SetForwarding(false);
  keeper.SetForwarding(true);
  keeper.ListenerClosed();
  ASSERT_TRUE(lobby.WaitFor("SET DIRECTADDR -1 -1"));
  EXPECT_EQ(lobby.Lines().size(), 4u) << ::testing::PrintToString(lobby.Lines());
  // Each Stop tells its end on the loop, the later one too.
  int told = 0;
  keeper.Stop([&] { told += network.IsInLoopThread(); });
  EXPECT_EQ(told, 1);
  keeper.Stop([&] { told += network.IsInLoopThread(); });
  EXPECT_EQ(told, 2);
  EXPECT_EQ(dialog.Text(kReachabilityLine), "Not listening for invitations: nobody can reach you");
  keeper.SetForwarding(false);  // after the stop: dropped
  Event idle;
  keeper.WhenIdle([&] { idle.Set(); });
  ASSERT_TRUE(idle.WaitFor(10s));
  EXPECT_EQ(lobby.Lines().size(), 4u);
  network.Stop();
  network.Join();
}

}  // namespace
}  // namespace quorvil
