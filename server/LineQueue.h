#pragma once
// The lines received from one client and not yet handled: the reader thread
// appends, the client thread takes them in the same order. Bounded, so a
// client that sends faster than its lines are handled is slowed down by TCP
// instead of growing the server's memory.
//
// The lines are copied into one buffer that keeps its capacity, so no block
// of memory made by the reader thread is freed by the client thread. Such
// blocks (a line of its own, a block of a deque) went into the freeing
// thread's malloc cache, a few at a time, and with two threads per client the
// server grew by 6-8% over a 10-minute soak.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace quorvil::server {

class LineQueue {
public:
  static constexpr size_t kDefaultLimit = 1024;
  explicit LineQueue(size_t limit = kDefaultLimit) : limit_(limit) {}

  // Appends the line, waiting while the queue is full. False when stopped.
  bool EnqueueLine(std::stop_token stop, std::string line);
  // The first line, removed from the queue; nothing when the queue is empty.
  std::optional<std::string> DequeueLine();

  enum class WaitResult { LineArrived, TimedOut, Woken };
  // Returns at once when a line is queued; otherwise waits for a line, a
  // Wake, a stop or the time-out.
  WaitResult WaitForLine(std::stop_token stop, std::chrono::milliseconds timeout);
  // Ends the current or next wait early (the client has failed).
  void Wake();

private:
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Each line as its length (two bytes, low first) and its bytes, from head_ on.
  std::string buffer_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool woken_ = false;
};

}  // namespace quorvil::server
