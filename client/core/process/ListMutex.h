#pragma once
// The mutex of one shared list: a real mutex for the whole process, from
// before the first thread to after the last, so a thread that ends late
// still changes its list under the lock. Re-entrant for its owner. Any
// thread.

#include "common/ThreadSafety.h"

#include <mutex>

namespace quorvil {

class CAPABILITY("mutex") ListMutex {
public:
  // The lock of a list operation, for its whole run.
  class SCOPED_CAPABILITY Lock {
  public:
    explicit Lock(ListMutex& mutex) ACQUIRE(mutex) : mutex_(mutex.mutex_) {
      mutex_.lock();
      ++heldByThisThread;
    }
    ~Lock() RELEASE() {
      --heldByThisThread;
      mutex_.unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    std::recursive_mutex& mutex_;
  };

  // Whether the calling thread holds any list lock now: a thread that does
  // must not wait for the window thread, which may be waiting for that lock.
  static bool AnyHeldByThisThread() { return heldByThisThread > 0; }

private:
  static inline thread_local int heldByThisThread = 0;
  std::recursive_mutex mutex_;
};

}  // namespace quorvil
