#include "common/EventLoop.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quorvil {
namespace {

// The key of the wake descriptor; watchers' keys start at 1.
constexpr uint64_t kWakeKey = 0;
// Events taken from epoll per round: enough that a round of a busy loop is
// one system call, few enough to stay on the stack.
constexpr int kEventsPerRound = 256;
// Room for posted tasks that a batch keeps for the next one.
constexpr size_t kKeptTasks = 256;

uint32_t ToEpoll(uint32_t events) {
  uint32_t mask = 0;
  if (events & EventLoop::kReadable) mask |= EPOLLIN | EPOLLRDHUP;
  if (events & EventLoop::kWritable) mask |= EPOLLOUT;
  return mask;
}

uint32_t FromEpoll(uint32_t mask) {
  uint32_t events = 0;
  if (mask & (EPOLLIN | EPOLLRDHUP | EPOLLPRI)) events |= EventLoop::kReadable;
  if (mask & EPOLLOUT) events |= EventLoop::kWritable;
  if (mask & (EPOLLHUP | EPOLLERR)) events |= EventLoop::kReadable | EventLoop::kWritable;
  return events;
}

}  // namespace

OwnedDescriptor::~OwnedDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

EventLoop::EventLoop()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      loopThread_(std::this_thread::get_id()) {
  if (!IsValid()) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeKey;
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &event) != 0) wake_ = OwnedDescriptor();
}

EventLoop::~EventLoop() = default;

bool EventLoop::IsInLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }

void EventLoop::Stop() {
  stopped_.store(true);
  Wake();
}

void EventLoop::Post(Task task) {
  bool wake = false;
  {
    std::scoped_lock lock(postedMutex_);
    posted_.push_back(std::move(task));
    wake = !wakePending_;
    wakePending_ = true;
  }
  if (wake) Wake();
}

void EventLoop::Wake() {
  if (!wake_.IsOpen()) return;
  const uint64_t one = 1;
  // A full counter (never, at 2^64 - 2) or EAGAIN still leaves it readable.
  [[maybe_unused]] ssize_t written = ::write(wake_.Get(), &one, sizeof one);
}

void EventLoop::RunPosted() {
  {
    std::scoped_lock lock(postedMutex_);
    running_.swap(posted_);
    wakePending_ = false;
  }
  // running_ keeps its capacity from batch to batch; a task posted by one of
  // these runs in the next round.
  for (Task& task : running_) task();
  if (running_.capacity() > kKeptTasks) {
    // A burst's batch is not kept for good; it goes back and forth with posted_.
    std::vector<Task>().swap(running_);
  } else {
    running_.clear();
  }
  if (!releaseSpare_) return;
  releaseSpare_ = false;
  std::vector<Task>().swap(running_);
  {
    std::scoped_lock lock(postedMutex_);
    if (posted_.empty()) std::vector<Task>().swap(posted_);
  }
  watchers_.rehash(0);
  byDescriptor_.rehash(0);
  timers_.rehash(0);
}

void EventLoop::Run() {
  loopThread_.store(std::this_thread::get_id());
  if (!IsValid()) return;
  epoll_event events[kEventsPerRound];
  while (!stopped_.load()) {
    int count = ::epoll_wait(epoll_.Get(), events, kEventsPerRound, NextTimeoutMs());
    if (count < 0 && errno != EINTR) break;
    for (int i = 0; i < count && !stopped_.load(); ++i) Dispatch(events[i].data.u64, events[i].events);
    if (!stopped_.load()) RunDueTimers();
    RunPosted();
    DestroyRetired();
  }
  RunPosted();
  RunStopTasks();
  DestroyRetired();
}

void EventLoop::DestroyRetired() {
  // Out of the lists first: what one of them held may retire more as it goes
  // (a connection whose last owner was a cancelled timer cancels its other ones).
  while (!retiredHandlers_.empty() || !retiredTasks_.empty()) {
    std::vector<std::unique_ptr<IoHandler>> handlers;
    handlers.swap(retiredHandlers_);
    std::vector<Task> tasks;
    tasks.swap(retiredTasks_);
  }
}

void EventLoop::RunStopTasks() {
  // Each is taken out before it runs, so that one may take back another.
  while (!stopTasks_.empty()) {
    Task task = std::move(stopTasks_.begin()->second);
    stopTasks_.erase(stopTasks_.begin());
    task();
  }
}

EventLoop::StopTaskId EventLoop::AtStop(Task task) {
  const StopTaskId id = nextStopTask_++;
  stopTasks_.emplace(id, std::move(task));
  return id;
}

void EventLoop::CancelAtStop(StopTaskId task) {
  auto found = stopTasks_.find(task);
  if (found == stopTasks_.end()) return;
  retiredTasks_.push_back(std::move(found->second));
  stopTasks_.erase(found);
}

void EventLoop::Clear() {
  // Taken out of the loop before they are destroyed: a destructor that
  // unwatches, cancels or posts finds the loop empty, and what it adds is
  // cleared in the next pass.
  while (ClearOnce()) {
  }
}

bool EventLoop::ClearOnce() {
  std::vector<Task> tasks;
  {
    std::scoped_lock lock(postedMutex_);
    tasks.swap(posted_);
    wakePending_ = false;
  }
  std::unordered_map<uint64_t, Watcher> watchers;
  watchers.swap(watchers_);
  for (const auto& [key, watcher] : watchers) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, watcher.Fd, nullptr);
  byDescriptor_.clear();
  std::unordered_map<TimerId, Timer> timers;
  timers.swap(timers_);
  due_.clear();
  std::map<StopTaskId, Task> stopTasks;
  stopTasks.swap(stopTasks_);
  std::vector<std::unique_ptr<IoHandler>> retiredHandlers;
  retiredHandlers.swap(retiredHandlers_);
  std::vector<Task> retiredTasks;
  retiredTasks.swap(retiredTasks_);
  running_.clear();
  return !(tasks.empty() && watchers.empty() && timers.empty() && stopTasks.empty() && retiredHandlers.empty() &&
           retiredTasks.empty());
}

void EventLoop::Dispatch(uint64_t key, uint32_t epollEvents) {
  if (key == kWakeKey) {
    uint64_t counter = 0;
    [[maybe_unused]] ssize_t got = ::read(wake_.Get(), &counter, sizeof counter);
    return;
  }
  auto found = watchers_.find(key);
  if (found == watchers_.end()) return;  // unwatched earlier in this round
  // Unwatch moves the handler to retiredHandlers_, so it lives until the round ends
  // even when it removes itself.
  IoHandler* handler = found->second.Handler.get();
  (*handler)(FromEpoll(epollEvents));
}

bool EventLoop::Watch(int fd, uint32_t events, IoHandler handler) {
  if (!IsValid() || fd < 0 || byDescriptor_.count(fd)) return false;
  const uint64_t key = nextKey_++;
  epoll_event event{};
  event.events = ToEpoll(events);
  event.data.u64 = key;
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
  watchers_.emplace(key, Watcher{fd, std::make_unique<IoHandler>(std::move(handler))});
  byDescriptor_.emplace(fd, key);
  return true;
}

bool EventLoop::Modify(int fd, uint32_t events) {
  auto found = byDescriptor_.find(fd);
  if (found == byDescriptor_.end()) return false;
  epoll_event event{};
  event.events = ToEpoll(events);
  event.data.u64 = found->second;
  return ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventLoop::Unwatch(int fd) {
  auto found = byDescriptor_.find(fd);
  if (found == byDescriptor_.end()) return;
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
  auto watcher = watchers_.find(found->second);
  retiredHandlers_.push_back(std::move(watcher->second.Handler));
  watchers_.erase(watcher);
  byDescriptor_.erase(found);
}

EventLoop::TimerId EventLoop::StartTimer(std::chrono::milliseconds delay, Task task) {
  const TimerId id = nextTimer_++;
  auto due = due_.emplace(Clock::now() + delay, id);
  timers_.emplace(id, Timer{due, std::move(task)});
  return id;
}

void EventLoop::CancelTimer(TimerId timer) {
  auto found = timers_.find(timer);
  if (found == timers_.end()) return;
  due_.erase(found->second.Due);
  // Destroyed after the round, like an unwatched handler: the caller may be
  // running inside something the task holds.
  retiredTasks_.push_back(std::move(found->second.Run));
  timers_.erase(found);
}

int EventLoop::NextTimeoutMs() const {
  if (due_.empty()) return -1;
  const auto left = due_.begin()->first - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up, so a timer never finds itself woken a little early.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void EventLoop::RunDueTimers() {
  const auto now = Clock::now();
  // Only those due by now: a timer that starts timers cannot keep the loop
  // from its descriptors.
  while (!due_.empty() && due_.begin()->first <= now && !stopped_.load()) {
    const TimerId id = due_.begin()->second;
    due_.erase(due_.begin());
    auto found = timers_.find(id);
    Task task = std::move(found->second.Run);
    timers_.erase(found);
    task();
  }
}

}  // namespace quorvil
