#pragma once
// A flag with a condition variable: the event semaphore of the protocol code.
// Any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvil {

class Event {
public:
  void Post() {
    std::scoped_lock lock(mutex_);
    posted_ = true;
    changed_.notify_all();
  }
  void Reset() {
    std::scoped_lock lock(mutex_);
    posted_ = false;
  }
  bool IsPosted() const {
    std::scoped_lock lock(mutex_);
    return posted_;
  }
  // True when posted within the time.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return posted_; });
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return posted_; });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool posted_ = false;
};

}  // namespace quorvil
