#pragma once
// A mutex and its scoped lock that clang's thread-safety analysis knows
// (std::mutex carries no such attributes in libstdc++): fields marked
// GUARDED_BY(mutex) and routines marked REQUIRES(mutex) are checked at
// compile time. Not recursive. Any thread.

#include "common/ThreadSafety.h"

#include <mutex>

namespace quorvil {

class CAPABILITY("mutex") Mutex {
public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

private:
  Mutex& mutex_;
};

}  // namespace quorvil
