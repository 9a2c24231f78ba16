#include "server/Outbox.h"

#include "common/LineTransport.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace quorvil::server {
namespace {
// Buffers that grew in a burst are given back once they have been sent.
constexpr size_t kKeptCapacity = 8192;
}  // namespace

void Outbox::Start(SocketHandle socket, std::function<void()> onFailure) {
  {
    std::scoped_lock lock(mutex_);
    onFailure_ = std::move(onFailure);
  }
  writer_ = std::jthread([this, socket](std::stop_token stop) { WriterThread(stop, socket); });
}

bool Outbox::Queue(std::string_view text) {
  std::function<void()> onFailure;
  {
    std::scoped_lock lock(mutex_);
    if (sealed_ || failed_ || broken_) return false;
    size_t length = std::min(text.size() + 2, kMaxLineLength);
    if (pending_.size() + length > limit_) {
      failed_ = true;
      pending_.clear();
      onFailure = onFailure_;
    } else {
      bool wasEmpty = pending_.empty();
      size_t start = pending_.size();
      pending_.append(text.substr(0, kMaxLineLength));
      pending_.append("\r\n");
      pending_.resize(start + length);
      if (wasEmpty) wake_.notify_one();
      return true;
    }
  }
  wake_.notify_one();
  if (onFailure) onFailure();
  return false;
}

void Outbox::Seal() {
  std::scoped_lock lock(mutex_);
  sealed_ = true;
}

void Outbox::Finish(std::chrono::milliseconds maxWait) {
  {
    std::scoped_lock lock(mutex_);
    sealed_ = true;
    flushDeadline_ = std::min(flushDeadline_, std::chrono::steady_clock::now() + maxWait);
  }
  if (writer_.joinable()) {
    writer_.request_stop();
    writer_.join();
  }
}

bool Outbox::Failed() const {
  std::scoped_lock lock(mutex_);
  return failed_;
}

size_t Outbox::PendingBytes() const {
  std::scoped_lock lock(mutex_);
  return pending_.size();
}

void Outbox::Fail() {
  std::function<void()> onFailure;
  {
    std::scoped_lock lock(mutex_);
    if (failed_) return;
    failed_ = true;
    pending_.clear();
    onFailure = onFailure_;
  }
  if (onFailure) onFailure();
}

void Outbox::WriterThread(std::stop_token stop, SocketHandle socket) {
  std::string block;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [this] { return !pending_.empty() || failed_; });
      if (pending_.empty() || failed_ || broken_) return;  // stopped with nothing to send
      block.swap(pending_);
    }
    if (!SendBlock(block, socket)) return;
    block.clear();
    if (block.capacity() > kKeptCapacity) block.shrink_to_fit();
  }
}

// Sends the whole block. False when the writer should end: the outbox failed
// or the connection broke.
bool Outbox::SendBlock(const std::string& block, SocketHandle socket) {
  using Clock = std::chrono::steady_clock;
  size_t offset = 0;
  auto lastProgress = Clock::now();
  while (offset < block.size()) {
    ssize_t sent = ::send(socket, block.data() + offset, block.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      offset += static_cast<size_t>(sent);
      lastProgress = Clock::now();
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // The peer is gone. Its lines go nowhere; the keep-alive rule removes it.
      std::scoped_lock lock(mutex_);
      broken_ = true;
      pending_.clear();
      return false;
    }
    Clock::time_point deadline;
    {
      std::scoped_lock lock(mutex_);
      deadline = std::min(lastProgress + stall_, flushDeadline_);
    }
    auto now = Clock::now();
    if (now >= deadline) {
      Fail();
      return false;
    }
    // Short slices, so that a shortened flush deadline is seen in time.
    auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd fd{socket, POLLOUT, 0};
    ::poll(&fd, 1, static_cast<int>(std::clamp<long long>(waitMs, 1, 100)));
  }
  return true;
}

}  // namespace quorvil::server
