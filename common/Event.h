#pragma once
// A flag that threads poll, and that a thread can also wait on without
// polling, with or without a stop token that cuts the wait short: the event
// semaphore of both programs. Any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace quorvil {

class Event {
public:
  bool IsSet() const { return value_.load(); }
  explicit operator bool() const { return IsSet(); }
  // Notifies with the lock held: a waiter cannot return, and destroy an
  // Event that lives on its stack, while the notify still touches it.
  void Set(bool value = true) {
    std::scoped_lock lock(mutex_);
    value_.store(value);
    changed_.notify_all();
  }
  void Clear() { Set(false); }

  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return value_.load(); });
  }
  // True when set within the time.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return value_.load(); });
  }
  // Until the flag is set or a stop is requested; true when it was set.
  bool Wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return changed_.wait(lock, stop, [this] { return value_.load(); });
  }
  bool WaitFor(std::stop_token stop, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, stop, timeout, [this] { return value_.load(); });
  }

private:
  std::atomic<bool> value_{false};
  std::mutex mutex_;
  std::condition_variable_any changed_;
};

}  // namespace quorvil
