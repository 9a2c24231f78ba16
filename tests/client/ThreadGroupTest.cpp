// The threads that the client's end stops: each woken by its own waker and
// by its wake descriptor, none started after the stop, and one inside a
// game module's code left to the process after the grace time.

#include "client/core/ThreadGroup.h"

#include "client/core/ForeignCode.h"
#include "common/Event.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace quorvil {
namespace {

using namespace std::chrono_literals;

TEST(ThreadGroupTest, TheStopWakesEveryMemberAndStartsNoMore) {
  ThreadGroup group;
  Event woken;
  std::atomic<int> ended{0};
  // One waits for its waker, one for its wake descriptor alone.
  ASSERT_TRUE(group.Start([&](ThreadGroup::Member& self) {
    self.SetWaker([&] { woken.Set(); });
    woken.Wait();
    ++ended;
  }));
  ASSERT_TRUE(group.Start([&](ThreadGroup::Member&) {
    pollfd wake{ThreadGroup::WakeDescriptorOfThisThread(), POLLIN, 0};
    ::poll(&wake, 1, -1);
    ++ended;
  }));
  EXPECT_EQ(group.StopAll(0ms), 0u);
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(group.Running(), 0u);
  EXPECT_FALSE(group.Start([](ThreadGroup::Member&) {}));
}

TEST(ThreadGroupTest, AMemberInsideForeignCodeIsLeftAfterTheGraceAndMayEndLater) {
  Event release, inside, done;
  {
    ThreadGroup group;
    ASSERT_TRUE(group.Start([&](ThreadGroup::Member&) {
      {
        ForeignCodeScope foreign;  // a game that does not return when woken
        inside.Set();
        release.Wait();
      }
      done.Set();
    }));
    inside.Wait();
    EXPECT_EQ(group.StopAll(50ms), 1u);
    EXPECT_FALSE(done.IsSet());
    // The game returns after all, before the group goes.
    release.Set();
    ASSERT_TRUE(done.WaitFor(10s));
    while (group.Running() != 0) std::this_thread::sleep_for(1ms);
  }  // the group goes without joining the thread it left
  EXPECT_EQ(ForeignCodeThreads(), 0);
}

}  // namespace
}  // namespace quorvil
