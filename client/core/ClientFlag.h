#pragma once
// A flag that threads poll, and that a worker can also wait on without
// polling, so that a stop cuts the wait short. Any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace quorvil {

class ClientFlag {
public:
  bool IsSet() const { return value_.load(); }
  explicit operator bool() const { return IsSet(); }
  void Set(bool value = true) {
    {
      std::scoped_lock lock(mutex_);
      value_.store(value);
    }
    changed_.notify_all();
  }
  void Clear() { Set(false); }
  // Waits until the flag is set or a stop is requested; true when it was set.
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
