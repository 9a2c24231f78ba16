// The threads that the client's end stops: each woken by its own waker and
// by its wake descriptor, none started after the stop, and one inside a
// game module's code left to the process after the grace time.

#include "client/core/process/ThreadGroup.h"

#include "client/core/process/ForeignCode.h"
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

TEST(ThreadGroupTest, AMemberLeftInsideAGameCountsAsLeftUntilItsOwnCodeAfterTheGameHasEnded) {
  // Something the body holds, such as its connection's record.
  struct Held {
    std::atomic<size_t>* leftAsItGoes;
    ~Held() { *leftAsItGoes = ThreadGroup::LeftToTheProcess(); }
  };
  std::atomic<size_t> leftAsHeldWent{99};
  Event release, inside, returned, tail;
  ThreadGroup group;
  auto held = std::make_shared<Held>(Held{&leftAsHeldWent});
  ASSERT_TRUE(group.Start([&, held](ThreadGroup::Member&) {
    {
      ForeignCodeScope foreign;
      inside.Set();
      release.Wait();
    }
    returned.Set();
    tail.Wait();  // the client's code again: closing its connection, its dialog
  }));
  held.reset();
  inside.Wait();
  EXPECT_EQ(group.StopAll(0ms), 1u);
  EXPECT_EQ(ThreadGroup::LeftToTheProcess(), 1u);
  release.Set();
  ASSERT_TRUE(returned.WaitFor(10s));
  // Out of the game but not ended: the process must still end around it.
  EXPECT_EQ(ForeignCodeThreads(), 0);
  EXPECT_EQ(ThreadGroup::LeftToTheProcess(), 1u);
  tail.Set();
  while (group.Running() != 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ThreadGroup::LeftToTheProcess(), 0u);
  EXPECT_EQ(leftAsHeldWent, 1u) << "what the body held went before it counted as ended";
}

}  // namespace
}  // namespace quorvil
