#pragma once
// A small epoll reactor: one thread runs Run(), and every handler and timer
// of the loop runs on that thread. Other threads hand it work with Post,
// which wakes the loop through an eventfd, and end it with Stop. The
// descriptors a loop watches belong to whoever watches them; the loop owns
// only its epoll and eventfd descriptors.
//
// Threads: Post, Stop, Stopped and IsInLoopThread from any thread. Everything
// else from the loop's thread (inside its handlers, timers and posted tasks),
// or, before Run starts, from the thread that will run it.
//
// A handler or timer removed while the loop is dispatching (by its own code
// or by another handler of the same round) is not called again, and what it
// captured is destroyed after the round, so a handler may remove itself.

#include "common/Socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvil {

// Owns one descriptor that is no socket (the epoll and the eventfd): closes it once.
class OwnedDescriptor {
public:
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  ~OwnedDescriptor();
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

class EventLoop {
public:
  using Task = std::function<void()>;
  // What a descriptor is watched for, and what a handler is told: a mask.
  // A hang-up or an error is reported as both, so the handler's own recv or
  // send finds out what happened.
  static constexpr uint32_t kReadable = 1;
  static constexpr uint32_t kWritable = 2;
  using IoHandler = std::function<void(uint32_t events)>;
  using TimerId = uint64_t;
  static constexpr TimerId kNoTimer = 0;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // False when the system gave no epoll or eventfd descriptor; such a loop
  // runs nothing and Run returns at once.
  bool IsValid() const { return epoll_.IsOpen() && wake_.IsOpen(); }

  // Runs handlers, timers and posted tasks until Stop. A Stop made before
  // Run ends it as well. Before it returns, it runs the tasks posted before
  // the Stop was seen; tasks posted later are destroyed with the loop, unrun.
  void Run();
  // Any thread, any time; stays in force.
  void Stop();
  bool Stopped() const { return stopped_.load(); }

  // Any thread: the task runs on the loop's thread, after what is posted before it.
  void Post(Task task);
  bool IsInLoopThread() const;

  // Loop thread: at the end of this round's posted tasks, the loop's own
  // lists give back the room that a burst's batches left in them, and its
  // tables their buckets beyond what they hold: for a loop that has gone quiet.
  void ReleaseSpareMemory() { releaseSpare_ = true; }

  // Watches the descriptor (not yet watched by this loop) for the events.
  // False when epoll refuses it.
  bool Watch(int fd, uint32_t events, IoHandler handler);
  bool Modify(int fd, uint32_t events);
  // Stops watching; a descriptor not watched is left alone. Call it before
  // the descriptor is closed.
  void Unwatch(int fd);
  size_t WatchCount() const { return byDescriptor_.size(); }

  // A one-shot timer: the task runs once the delay has passed.
  TimerId StartTimer(std::chrono::milliseconds delay, Task task);
  // A timer that has run or was cancelled is left alone.
  void CancelTimer(TimerId timer);
  size_t TimerCount() const { return timers_.size(); }

  // A task for the loop's end: it runs once, on the loop's thread, when Run
  // returns after a Stop (after the tasks posted before it), unless it is
  // taken back first. What the loop owns ends there: its connections tell
  // their owners.
  using StopTaskId = uint64_t;
  StopTaskId AtStop(Task task);
  // A stop task that has run or was taken back is left alone.
  void CancelAtStop(StopTaskId task);

  // After Run has returned: destroys every handler, timer, stop task and
  // posted task the loop still holds, on the calling thread, so that what
  // they captured is gone before the loop itself. The descriptors stay open;
  // they belong to their watchers.
  void Clear();

private:
  using Clock = std::chrono::steady_clock;
  // The handler on the heap, so that it stays put while it runs even when
  // it unwatches itself or watches a new descriptor.
  struct Watcher {
    int Fd;
    std::unique_ptr<IoHandler> Handler;
  };
  using DueList = std::multimap<Clock::time_point, TimerId>;
  struct Timer {
    DueList::iterator Due;
    Task Run;
  };

  int NextTimeoutMs() const;
  void RunDueTimers();
  void RunPosted();
  void RunStopTasks();
  void DestroyRetired();
  bool ClearOnce();  // false when there was nothing left
  void Dispatch(uint64_t key, uint32_t epollEvents);
  void Wake();

  OwnedDescriptor epoll_;
  OwnedDescriptor wake_;  // an eventfd; readable while a Post or Stop is unseen
  std::atomic<bool> stopped_{false};
  std::atomic<std::thread::id> loopThread_;

  std::mutex postedMutex_;
  std::vector<Task> posted_;  // guarded by postedMutex_
  std::vector<Task> running_;  // the loop's own: the batch being run
  bool wakePending_ = false;   // guarded by postedMutex_: the eventfd was written and not yet read
  bool releaseSpare_ = false;  // ReleaseSpareMemory was called

  // Each watched descriptor has a key of its own, never reused, which epoll
  // hands back: an event still pending for a descriptor that was unwatched
  // (and maybe its number watched anew) in the same round finds no handler.
  uint64_t nextKey_ = 1;
  std::unordered_map<uint64_t, Watcher> watchers_;
  std::unordered_map<int, uint64_t> byDescriptor_;
  // Removed in this round, destroyed after it.
  std::vector<std::unique_ptr<IoHandler>> retiredHandlers_;
  std::vector<Task> retiredTasks_;

  TimerId nextTimer_ = 1;
  std::unordered_map<TimerId, Timer> timers_;
  DueList due_;  // every live timer once, the earliest first

  StopTaskId nextStopTask_ = 1;
  std::map<StopTaskId, Task> stopTasks_;  // run in the order they were made
};

}  // namespace quorvil
