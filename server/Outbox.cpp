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
constexpr size_t kKeptCapacity = 256;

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
    for (auto block = blocks_.begin() + static_cast<std::ptrdiff_t>(first_);
         block != blocks_.end() && count < kBlocksPerSend; ++block, ++count) {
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
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (first_ > kBlocksPerSend) {
          blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(first_));
          first_ = 0;
        }
        return SendResult::Full;
      }
      return SendResult::Broken;
    }
    auto left = static_cast<size_t>(taken);
    pending_ -= left;
    totalSent_ += left;
    while (left > 0) {
      std::string& front = blocks_[first_];
      const size_t rest = front.size() - sent_;
      if (left < rest) {
        sent_ += left;
        break;
      }
      left -= rest;
      sent_ = 0;
      // A sent block's memory goes now; only a small last one is kept.
      if (first_ + 1 < blocks_.size() || front.capacity() > kKeptCapacity) {
        std::string().swap(front);
      } else {
        front.clear();
      }
      ++first_;
    }
  }
  kernelQueued_ = 0;
  // Empty: one small block is kept for the next lines, nothing more.
  std::string kept;
  if (first_ > 0 && blocks_[first_ - 1].capacity() <= kKeptCapacity) kept.swap(blocks_[first_ - 1]);
  blocks_.clear();
  first_ = 0;
  if (kept.capacity() > 0) {
    kept.clear();
    blocks_.push_back(std::move(kept));
  } else if (blocks_.capacity() > 4) {
    std::vector<std::string>().swap(blocks_);
  }
  return SendResult::Sent;
}

}  // namespace quorvil::server
