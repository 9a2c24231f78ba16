#pragma once
// Thread helpers shared by both programs.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace quorvil {

// The scheduling intent of a thread. Linux gives an ordinary process no way to
// raise priorities, so this records the intent at the call site and does nothing.
enum class PriorityClass { Regular, TimeCritical };
inline void SetThreadPriority(PriorityClass, int /*delta*/) {}

// Sleeps for the time or until a stop is requested; true when the time ran out.
inline bool InterruptibleSleep(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace quorvil
