// The table of windows that the window thread owns on behalf of other
// threads, with a thread of its own in the window thread's place and windows
// that are only records.

#include "client/core/window/WindowTable.h"

#include "common/LineTransport.h"
#include "tests/client/FakeWindowThread.h"
#include "tests/support/SocketPair.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>

namespace quorvil {
namespace {

using testing::FakeWindowThread;

// Windows that are records: each close ends its window with the result 7.
class WindowTableTest : public ::testing::Test {
protected:
  // Whatever a test posted runs before the records it touches go.
  void TearDown() override { windowThread.Call([] {}); }
  WindowHandle OpenRecord() {
    return table.Open([this](WindowHandle self) -> WindowTable::Closer {
      opened.insert(self);
      return [this, self] {
        closedByCloser.insert(self);
        table.Ended(self, 7);
      };
    });
  }
  FakeWindowThread windowThread;
  WindowTable table{windowThread};
  std::set<WindowHandle> opened, closedByCloser;  // window thread
};

TEST_F(WindowTableTest, OpenReturnsAtOnceAndACloseFromAnotherThreadEndsTheWait) {
  windowThread.Hold(true);  // the window thread is busy: the open cannot run yet
  const WindowHandle window = OpenRecord();
  ASSERT_NE(window, kNoWindow);
  std::thread closer([&] { table.Close(window); });  // even before it has opened
  closer.join();
  windowThread.Hold(false);
  int result = 0;
  EXPECT_EQ(table.WaitForEnd(window, &result), WindowTable::Wait::Ended);
  EXPECT_EQ(result, 7);
  windowThread.Call([&] {
    EXPECT_TRUE(opened.count(window));
    EXPECT_TRUE(closedByCloser.count(window));
  });
  EXPECT_EQ(table.OpenCount(), 0u);
}

TEST_F(WindowTableTest, AWaitAlsoEndsWhenTheWatchedSocketSpeaksOrIsCancelled) {
  auto pair = testing::MakeSocketPair();
  const WindowHandle window = OpenRecord();
  std::thread peer([&] { SendLine(pair.Peer.Handle(), "DISCONNECT"); });
  int result = 0;
  EXPECT_EQ(table.WaitForEnd(window, &result, pair.Ours.Handle()), WindowTable::Wait::SocketReadable);
  peer.join();
  char line[12];
  EXPECT_EQ(::recv(pair.Ours.Handle(), line, sizeof line, MSG_WAITALL), 12);

  std::thread canceller([&] { CancelSocket(pair.Ours.Handle()); });
  EXPECT_EQ(table.WaitForEnd(window, &result, pair.Ours.Handle()), WindowTable::Wait::Cancelled);
  canceller.join();
  EXPECT_EQ(table.WaitForEnd(window, &result, kNoSocket, 10), WindowTable::Wait::TimedOut);
  EXPECT_EQ(table.OpenCount(), 1u) << "the window is still open";
  table.Close(window);
  EXPECT_EQ(table.WaitForEnd(window, &result), WindowTable::Wait::Ended);
}

TEST_F(WindowTableTest, HandlesAreNeverReusedSoALateCloseReachesNoOtherWindow) {
  const WindowHandle first = OpenRecord();
  table.Close(first);
  table.WaitForEnd(first, nullptr);
  const WindowHandle second = OpenRecord();
  EXPECT_NE(second, first);
  table.Close(first);  // late: its window has ended
  EXPECT_EQ(table.WaitForEnd(second, nullptr, kNoSocket, 50), WindowTable::Wait::TimedOut);
  windowThread.Call([&] { EXPECT_FALSE(closedByCloser.count(second)); });
  table.Close(second);
}

TEST_F(WindowTableTest, AForgottenWindowLeavesNoRecordWhetherItHadEndedOrNot) {
  const WindowHandle ended = OpenRecord(), open = OpenRecord();
  table.Close(ended);
  windowThread.Call([] {});  // its closer has run: it has ended
  table.Forget(ended);
  table.Forget(open);  // still open: its record goes as it ends
  table.Close(open);
  windowThread.Call([] {});
  EXPECT_EQ(table.OpenCount(), 0u);
  // An unknown window counts as ended by the loop: neither result is kept.
  for (WindowHandle window : {ended, open}) {
    int result = 0;
    EXPECT_EQ(table.WaitForEnd(window, &result), WindowTable::Wait::Ended);
    EXPECT_EQ(result, WindowTable::kClosedByLoop);
  }
}

TEST_F(WindowTableTest, TheLoopsEndClosesEveryWindowAndWakesEveryWaiter) {
  std::vector<WindowHandle> windows = {OpenRecord(), OpenRecord(), OpenRecord()};
  std::vector<int> results(windows.size(), 0);
  std::vector<std::thread> waiters;
  for (size_t i = 0; i < windows.size(); ++i)
    waiters.emplace_back([&, i] { table.WaitForEnd(windows[i], &results[i]); });
  windowThread.Call([] {});  // every window has opened
  windowThread.EndLoop(table);
  for (auto& waiter : waiters) waiter.join();
  for (int result : results) EXPECT_EQ(result, WindowTable::kClosedByLoop);
  windowThread.Call([&] { EXPECT_EQ(closedByCloser.size(), windows.size()); });
  EXPECT_EQ(table.OpenCount(), 0u);
  EXPECT_EQ(OpenRecord(), kNoWindow) << "nothing opens after the loop's end";
}

}  // namespace
}  // namespace quorvil
