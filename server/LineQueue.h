#pragma once
// The lines received from one client and not yet handled: the reader thread
// appends, the client thread takes them in the same order. Bounded, so a
// client that sends faster than its lines are handled is slowed down by TCP
// instead of growing the server's memory.

#include <chrono>
#include <condition_variable>
#include <deque>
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
  std::deque<std::string> lines_;
  bool woken_ = false;
};

}  // namespace quorvil::server
