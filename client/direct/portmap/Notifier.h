#pragma once
// Wakes the mapper's worker when something it waits for has happened: a
// background call ended. The worker reads Generation(), looks at what it
// waits for, then waits for a newer generation, so no notification between
// the look and the wait is lost. Any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <stop_token>

#include "common/Mutex.h"

namespace quorvil {

class Notifier {
public:
  void Notify() {
    {
      MutexLock lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }

  uint64_t Generation() {
    MutexLock lock(mutex_);
    return generation_;
  }

  // Until the generation passes seen, the deadline, or a stop; true for the first.
  bool WaitPast(uint64_t seen, std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    MutexLock lock(mutex_);
    // The condition unlocks and relocks the mutex itself while it waits.
    return changed_.wait_until(mutex_, stop, deadline, [&]() REQUIRES(mutex_) { return generation_ != seen; });
  }

private:
  Mutex mutex_;
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
  std::condition_variable_any changed_;
};

}  // namespace quorvil
