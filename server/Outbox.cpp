#include "server/Outbox.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

namespace quorvil::server {
namespace {

// Lines are gathered into blocks of this size; a larger block stays whole.
constexpr size_t kBlock = 16 * 1024;
// Blocks handed to the socket in one call.
constexpr size_t kBlocksPerSend = 16;
// An emptied outbox keeps its block up to this size for the next lines: at
// 10,000 idle clients every byte kept per client counts.
constexpr size_t kKeptCapacity = 1024;

}  // namespace

bool Outbox::Append(std::string_view framed) {
  if (!Fits(framed.size())) return false;
  if (blocks_.empty() || blocks_.back().size() + framed.size() > std::max(kBlock, blocks_.back().capacity())) {
    blocks_.emplace_back();
  }
  blocks_.back().append(framed);
  pending_ += framed.size();
  return true;
}

bool Outbox::Append(std::string&& framed) {
  if (framed.size() < kBlock) return Append(std::string_view(framed));
  if (!Fits(framed.size())) return false;
  pending_ += framed.size();
  blocks_.push_back(std::move(framed));
  return true;
}

Outbox::SendResult Outbox::SendTo(int socket) {
  while (!Empty()) {
    iovec parts[kBlocksPerSend];
    size_t count = 0;
    for (auto block = blocks_.begin(); block != blocks_.end() && count < kBlocksPerSend; ++block, ++count) {
      const size_t skip = count == 0 ? sent_ : 0;
      parts[count].iov_base = block->data() + skip;
      parts[count].iov_len = block->size() - skip;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    ssize_t taken = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (taken < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return SendResult::Full;
      return SendResult::Broken;
    }
    auto left = static_cast<size_t>(taken);
    pending_ -= left;
    totalSent_ += left;
    while (left > 0) {
      const size_t rest = blocks_.front().size() - sent_;
      if (left < rest) {
        sent_ += left;
        break;
      }
      left -= rest;
      sent_ = 0;
      if (blocks_.size() == 1 && blocks_.front().capacity() <= kKeptCapacity) {
        blocks_.front().clear();  // kept for the next lines
        break;
      }
      blocks_.pop_front();
    }
  }
  kernelQueued_ = 0;
  return SendResult::Sent;
}

}  // namespace quorvil::server
