#pragma once
// The mutex of one shared list. Until it is created, and again once it has
// been closed, a lock on it runs unlocked, as a mutex handle of -1 does. The
// mutex itself lives for the whole process, so a thread still holding it when
// it is closed unlocks it safely. Re-entrant for its owner. Any thread.

#include <atomic>
#include <mutex>

namespace quorvil {

class ListMutex {
public:
  void Create() { open_.store(true); }
  void Close() { open_.store(false); }
  bool IsOpen() const { return open_.load(); }

  // The lock of a list operation: locks only while the mutex is open.
  class Lock {
  public:
    explicit Lock(ListMutex& mutex) : mutex_(mutex.IsOpen() ? &mutex.mutex_ : nullptr) {
      if (mutex_) mutex_->lock();
      ++heldByThisThread;
    }
    ~Lock() {
      --heldByThisThread;
      if (mutex_) mutex_->unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    std::recursive_mutex* mutex_;
  };

  // Whether the calling thread holds any list lock now: a thread that does
  // must not wait for the window thread, which may be waiting for that lock.
  static bool AnyHeldByThisThread() { return heldByThisThread > 0; }

private:
  static inline thread_local int heldByThisThread = 0;
  std::atomic<bool> open_{false};
  std::recursive_mutex mutex_;
};

}  // namespace quorvil
