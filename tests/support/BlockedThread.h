#pragma once
// Whether a thread of this process is blocked in poll() now, as the kernel
// tells (/proc/self/task/<id>/syscall): a test that cancels a blocking call
// first waits until the call really blocks, instead of sleeping and hoping.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace quorvil::testing {

inline pid_t ThisThreadsKernelId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

inline bool BlockedInPoll(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;  // "running", or the thread has gone
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// Until the thread, once it has said who it is (its id not 0), is blocked
// in poll(); false when it is not within the limit.
inline bool WaitUntilBlockedInPoll(const std::atomic<pid_t>& thread,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (thread == 0 || !BlockedInPoll(thread)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quorvil::testing
