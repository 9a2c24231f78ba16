#pragma once
// A mutex that clang's thread-safety analysis knows, and its scoped lock:
// data marked GUARDED_BY one of them is read and written under it alone.
// The condition wait takes the lock as held, as std::condition_variable_any
// does. Any thread.

#include "common/ThreadSafety.h"

#include <condition_variable>
#include <mutex>

namespace quorvil {

class CAPABILITY("mutex") Mutex {
public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits on the condition with the lock released meanwhile, until ready()
  // (called under the lock) holds or the deadline passes; ready()'s answer.
  template <typename Clock, typename Duration, typename Ready>
  bool WaitUntil(std::condition_variable_any& condition, std::chrono::time_point<Clock, Duration> deadline,
                 Ready ready) {
    return condition.wait_until(mutex_, deadline, ready);
  }
  template <typename Ready>
  void Wait(std::condition_variable_any& condition, Ready ready) {
    condition.wait(mutex_, ready);
  }

private:
  Mutex& mutex_;
};

}  // namespace quorvil
