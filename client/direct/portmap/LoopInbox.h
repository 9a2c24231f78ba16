#pragma once
// Where the port mapper's router calls, which run on short threads of their
// own, hand their results back: its event loop, for as long as the mapper
// lives. Closed by the mapper's end, after which what is handed in is
// dropped, and a task handed in before but not yet run does not run either,
// so no late result reaches a mapper that is gone or a loop that may be.
// Post from any thread; Close from the loop's thread.

#include <functional>
#include <memory>
#include <utility>

#include "common/EventLoop.h"
#include "common/Mutex.h"

namespace quorvil {

class LoopInbox : public std::enable_shared_from_this<LoopInbox> {
public:
  explicit LoopInbox(EventLoop& loop) : loop_(&loop) {}

  void Post(std::function<void()> task) {
    MutexLock lock(mutex_);
    if (!loop_) return;
    loop_->Post([self = shared_from_this(), task = std::move(task)] {
      if (self->IsOpen()) task();
    });
  }

  void Close() {
    MutexLock lock(mutex_);
    loop_ = nullptr;
  }

private:
  bool IsOpen() {
    MutexLock lock(mutex_);
    return loop_ != nullptr;
  }

  Mutex mutex_;
  EventLoop* loop_ GUARDED_BY(mutex_);
};

}  // namespace quorvil
