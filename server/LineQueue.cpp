#include "server/LineQueue.h"

#include <algorithm>

namespace quorvil::server {

namespace {

// Longer than any line the assembler makes (255 characters).
constexpr size_t kMaxStoredLength = 0xFFFF;
// What an emptied queue keeps: a few lines' worth. Past it the buffer goes
// back in one block, too large for any thread's malloc cache.
constexpr size_t kKeptCapacity = 4096;

}  // namespace

bool LineQueue::EnqueueLine(std::stop_token stop, std::string line) {
  const size_t length = std::min(line.size(), kMaxStoredLength);
  std::unique_lock lock(mutex_);
  if (!changed_.wait(lock, stop, [this] { return count_ < limit_; })) return false;
  if (head_ > 0 && head_ * 2 >= buffer_.size()) {
    // Most of the buffer has been taken: move the rest to the front, in place.
    buffer_.erase(0, head_);
    head_ = 0;
  }
  buffer_.push_back(static_cast<char>(length & 0xFF));
  buffer_.push_back(static_cast<char>(length >> 8));
  buffer_.append(line, 0, length);
  ++count_;
  changed_.notify_all();
  return true;
}

std::optional<std::string> LineQueue::DequeueLine() {
  std::scoped_lock lock(mutex_);
  if (count_ == 0) return std::nullopt;
  const auto low = static_cast<unsigned char>(buffer_[head_]);
  const auto high = static_cast<unsigned char>(buffer_[head_ + 1]);
  const size_t length = low | (static_cast<size_t>(high) << 8);
  std::string line = buffer_.substr(head_ + 2, length);
  head_ += 2 + length;
  if (--count_ == 0) {
    // Emptied: the capacity stays for the next lines, unless a flood left it large.
    buffer_.clear();
    if (buffer_.capacity() > kKeptCapacity) buffer_.shrink_to_fit();
    head_ = 0;
  }
  if (count_ + 1 == limit_) changed_.notify_all();
  return line;
}

LineQueue::WaitResult LineQueue::WaitForLine(std::stop_token stop, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool ready = changed_.wait_for(lock, stop, timeout, [this] { return count_ > 0 || woken_; });
  if (count_ > 0) return WaitResult::LineArrived;
  if (ready || stop.stop_requested()) return WaitResult::Woken;
  return WaitResult::TimedOut;
}

void LineQueue::Wake() {
  std::scoped_lock lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

}  // namespace quorvil::server
