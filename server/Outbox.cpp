#include "server/Outbox.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace quorvil::server {
namespace {

// An empty outbox that grew past this gives its block back: at 10,000 idle
// clients every byte kept per client counts, and a burst's block would
// otherwise stay with its client for good.
constexpr size_t kKeptCapacity = 1024;

}  // namespace

bool Outbox::Append(std::string_view framed) {
  if (PendingBytes() + framed.size() + kernelQueued_ > limit_) return false;
  if (sent_ > 0 && buffer_.size() + framed.size() > buffer_.capacity()) {
    // Moves what is left to the front before the block would grow.
    buffer_.erase(0, sent_);
    sent_ = 0;
  }
  const size_t needed = buffer_.size() + framed.size();
  if (needed > buffer_.capacity()) {
    // Doubling, but never past the limit: the block is the outbox's memory.
    buffer_.reserve(std::min(std::max(needed, 2 * buffer_.capacity()), std::max(needed, limit_)));
  }
  buffer_.append(framed);
  return true;
}

bool Outbox::Append(std::string&& framed) {
  if (!Empty() || framed.size() <= buffer_.capacity()) return Append(std::string_view(framed));
  if (framed.size() + kernelQueued_ > limit_) return false;
  buffer_.swap(framed);
  sent_ = 0;
  return true;
}

Outbox::SendResult Outbox::SendTo(int socket) {
  while (!Empty()) {
    ssize_t count = ::send(socket, buffer_.data() + sent_, PendingBytes(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return SendResult::Full;
      return SendResult::Broken;
    }
    sent_ += static_cast<size_t>(count);
    totalSent_ += static_cast<size_t>(count);
  }
  kernelQueued_ = 0;
  if (buffer_.capacity() > kKeptCapacity) {
    std::string().swap(buffer_);
  } else {
    buffer_.clear();
  }
  sent_ = 0;
  return SendResult::Sent;
}

}  // namespace quorvil::server
