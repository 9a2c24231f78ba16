#include "server/LineQueue.h"

namespace quorvil::server {

bool LineQueue::EnqueueLine(std::stop_token stop, std::string line) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait(lock, stop, [this] { return lines_.size() < limit_; })) return false;
  lines_.push_back(std::move(line));
  changed_.notify_all();
  return true;
}

std::optional<std::string> LineQueue::DequeueLine() {
  std::scoped_lock lock(mutex_);
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  if (lines_.size() + 1 == limit_) changed_.notify_all();
  return line;
}

LineQueue::WaitResult LineQueue::WaitForLine(std::stop_token stop, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool ready = changed_.wait_for(lock, stop, timeout, [this] { return !lines_.empty() || woken_; });
  if (!lines_.empty()) return WaitResult::LineArrived;
  if (ready || stop.stop_requested()) return WaitResult::Woken;
  return WaitResult::TimedOut;
}

void LineQueue::Wake() {
  std::scoped_lock lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

}  // namespace quorvil::server
