#include "client/core/process/ThreadGroup.h"

#include "client/core/process/ForeignCode.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace quorvil {
namespace {

constexpr auto kWakeInterval = std::chrono::milliseconds(32);

// A member left inside foreign code was detached: it is not joined when it
// ends after all.
void JoinAll(std::list<std::thread>& threads) {
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

thread_local int threadWakeFd = -1;

// Members of every group that a stop has left and that have not ended.
std::atomic<size_t> leftRunning{0};

}  // namespace

ThreadGroup::Member::Member(ThreadGroup& group)
    : group_(group), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ThreadGroup::Member::~Member() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

int ThreadGroup::WakeDescriptorOfThisThread() { return threadWakeFd; }

bool ThreadGroup::Member::SetWaker(std::function<void()> waker) {
  std::scoped_lock lock(group_.mutex_);
  waker_ = std::move(waker);
  return !group_.stopping_;
}

bool ThreadGroup::Member::Stopping() const {
  std::scoped_lock lock(group_.mutex_);
  return group_.stopping_;
}

ThreadGroup::~ThreadGroup() {
  if (StopAll(std::chrono::milliseconds(0)) == 0) return;
  // A thread left inside foreign code still uses its record until the
  // process ends: the records are left to it.
  std::scoped_lock lock(mutex_);
  for (auto& member : members_) member.release();
}

void ThreadGroup::ReapLocked(std::list<std::thread>& joinable) {
  const auto self = std::this_thread::get_id();
  for (auto it = members_.begin(); it != members_.end();) {
    Member& member = **it;
    if (member.ended_ && member.thread_.get_id() != self) {
      joinable.push_back(std::move(member.thread_));
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ThreadGroup::Start(Body body) {
  std::list<std::thread> finished;
  {
    std::scoped_lock lock(mutex_);
    if (stopping_) return false;
    ReapLocked(finished);
    auto member = std::unique_ptr<Member>(new Member(*this));
    Member* self = member.get();
    // Started under the lock, so the thread cannot look for its record
    // before the record holds it.
    member->thread_ = std::thread([this, self, body = std::move(body)]() mutable {
      CountForeignCodeOfThisThreadIn(&self->foreignDepth_);
      threadWakeFd = self->wakeFd_;
      // The body's captures go with the call, before the member counts as
      // ended: after that the thread touches nothing of the client's.
      std::exchange(body, nullptr)(*self);
      threadWakeFd = -1;
      CountForeignCodeOfThisThreadIn(nullptr);
      std::scoped_lock endLock(mutex_);
      self->ended_ = true;
      self->waker_ = nullptr;
      if (self->left_) leftRunning.fetch_sub(1);
      ended_.notify_all();
    });
    members_.push_back(std::move(member));
  }
  JoinAll(finished);
  return true;
}

void ThreadGroup::WakeAll() {
  std::vector<std::function<void()>> wakers;
  {
    std::scoped_lock lock(mutex_);
    for (auto& member : members_) {
      if (!member->ended_ && member->waker_) wakers.push_back(member->waker_);
    }
  }
  for (auto& waker : wakers) waker();  // outside the lock: a waker may take locks of its own
}

bool ThreadGroup::AllEndedLocked(bool foreignMayRun) const {
  for (auto& member : members_) {
    if (!member->ended_ && !(foreignMayRun && member->foreignDepth_.load() > 0)) return false;
  }
  return true;
}

void ThreadGroup::WakeUntilEnded(bool foreignMayRun, std::chrono::steady_clock::time_point deadline) {
  // Woken again and again: a member may have made a new socket since.
  for (;;) {
    WakeAll();
    std::unique_lock lock(mutex_);
    if (ended_.wait_for(lock, kWakeInterval, [&] { return AllEndedLocked(foreignMayRun); }) ||
        std::chrono::steady_clock::now() >= deadline)
      return;
  }
}

size_t ThreadGroup::StopAll(std::chrono::milliseconds grace) {
  {
    std::scoped_lock lock(mutex_);
    stopping_ = true;
    const uint64_t one = 1;
    for (auto& member : members_) {
      if (member->wakeFd_ >= 0) [[maybe_unused]] auto written = ::write(member->wakeFd_, &one, sizeof one);
    }
  }
  WakeUntilEnded(true, std::chrono::steady_clock::time_point::max());
  WakeUntilEnded(false, std::chrono::steady_clock::now() + grace);
  std::list<std::thread> finished;
  size_t left = 0;
  {
    std::scoped_lock lock(mutex_);
    ReapLocked(finished);
    for (auto& member : members_) {
      // Inside a game at the grace's end (or just out of it): it ends with
      // the process. Its record stays, as the thread still uses it.
      if (member->thread_.joinable()) {
        member->thread_.detach();
        member->left_ = true;
        leftRunning.fetch_add(1);
        ++left;
      }
    }
  }
  JoinAll(finished);
  return left;
}

size_t ThreadGroup::LeftToTheProcess() { return leftRunning.load(); }

size_t ThreadGroup::Running() const {
  std::scoped_lock lock(mutex_);
  size_t running = 0;
  for (auto& member : members_) running += !member->ended_;
  return running;
}

}  // namespace quorvil
