// The table of windows that the window thread owns on behalf of other
// threads, with a thread of its own in the window thread's place and windows
// that are only records.

#include "client/core/window/WindowTable.h"

#include "tests/client/FakeWindowThread.h"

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

// For the network loop, which waits for nobody: the end is told, once, on the
// thread that ends the window; at once for a window that has ended already.
TEST_F(WindowTableTest, WhoeverWaitsForNobodyIsToldOfTheEndOnce) {
  struct Told {
    std::mutex mutex;
    std::vector<std::pair<int, bool>> results;  // the result, and whether on the window thread
  };
  auto told = std::make_shared<Told>();
  const auto tell = [&, told](int result) {
    std::scoped_lock lock(told->mutex);
    told->results.emplace_back(result, windowThread.IsWindowThread());
  };
  const auto results = [told] {
    std::scoped_lock lock(told->mutex);
    return told->results;
  };
  const WindowHandle open = OpenRecord();
  table.WhenEnded(open, tell);
  EXPECT_TRUE(results().empty());
  EXPECT_EQ(table.WaitForEnd(open, nullptr, 10), WindowTable::Wait::TimedOut) << "still open";
  table.Close(open);
  windowThread.Call([] {});
  table.Close(open);  // late: nothing more is told
  windowThread.Call([] {});
  EXPECT_EQ(results(), (std::vector<std::pair<int, bool>>{{7, true}}));
  EXPECT_EQ(table.OpenCount(), 0u);

  const WindowHandle ended = OpenRecord();
  table.Close(ended);
  windowThread.Call([] {});
  table.WhenEnded(ended, tell);  // ended before anyone asked: told at once, here
  table.WhenEnded(987654, tell);  // nobody opened it
  EXPECT_EQ(results(), (std::vector<std::pair<int, bool>>{{7, true}, {7, false}, {WindowTable::kClosedByLoop, false}}));

  const WindowHandle left = OpenRecord();
  table.WhenEnded(left, tell);
  windowThread.Call([] {});
  windowThread.EndLoop(table);
  EXPECT_EQ(results().back(), (std::pair<int, bool>{WindowTable::kClosedByLoop, true}));
  EXPECT_EQ(results().size(), 4u);
}

TEST_F(WindowTableTest, HandlesAreNeverReusedSoALateCloseReachesNoOtherWindow) {
  const WindowHandle first = OpenRecord();
  table.Close(first);
  table.WaitForEnd(first, nullptr);
  const WindowHandle second = OpenRecord();
  EXPECT_NE(second, first);
  table.Close(first);  // late: its window has ended
  EXPECT_EQ(table.WaitForEnd(second, nullptr, 50), WindowTable::Wait::TimedOut);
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
