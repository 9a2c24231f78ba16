/*
 * Turns the socket's bytes into a queue of lines. ReadAvailable takes one block and feeds it to
 * the assembler, which hands finished lines to lines_; Next and HasLineWaiting read only when that
 * queue is empty. Once closed_ is set the socket is left alone: queued lines go out first, then an
 * unfinished one, then Closed.
 */
#include "client/core/lobby/ServerLineReader.h"

#include <cerrno>
#include <chrono>
#include <sys/socket.h>

namespace quorvil {
namespace {

constexpr size_t kBlockSize = 4096;

}  // namespace

ServerLineReader::Fill ServerLineReader::ReadAvailable() {
  char block[kBlockSize];
  for (;;) {
    // MSG_DONTWAIT keeps this from blocking if there is nothing to read after all; Next then
    // simply waits again.
    ssize_t received = ::recv(connection_.Handle(), block, sizeof block, MSG_DONTWAIT);
    if (received > 0) {
      assembler_.FeedBlock(block, static_cast<size_t>(received),
                           [this](std::string line) { lines_.push_back(std::move(line)); });
      return Fill::Data;
    }
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Fill::WouldBlock;
    return Fill::Closed;
  }
}

ServerLineReader::Result ServerLineReader::Next(std::string& line, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so that blocks completing no line do not extend the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  while (lines_.empty()) {
    if (closed_) {
      // What the connection's end cut short is the last line.
      line = assembler_.TakePartial();
      return line.empty() ? Result::Closed : Result::Line;
    }
    switch (connection_.WaitReadable(timeoutMs < 0 ? -1 : RemainingMs(deadline))) {
      case WaitResult::Ready:
        if (ReadAvailable() == Fill::Closed) closed_ = true;
        break;
      case WaitResult::TimedOut:
        return Result::Silent;
      case WaitResult::Cancelled:
        return Result::Cancelled;
      case WaitResult::Failed:
        closed_ = true;
        break;
    }
  }
  line = std::move(lines_.front());
  lines_.pop_front();
  return Result::Line;
}

bool ServerLineReader::HasLineWaiting() {
  if (!lines_.empty()) return true;
  // A cut-off last line is not counted here; Next still delivers it.
  if (closed_ || connection_.WaitReadable(0) != WaitResult::Ready) return false;
  if (ReadAvailable() == Fill::Closed) closed_ = true;
  return !lines_.empty();
}

}  // namespace quorvil
