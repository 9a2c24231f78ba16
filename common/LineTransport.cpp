/*
 * Moves single text lines over a socket. Sending frames the text first and then pushes the bytes
 * out, in several calls if needed. Receiving waits for one byte, reads it and feeds it to a
 * LineAssembler that lives for that receive alone, until a line end, a time-out or a close. The
 * extern "C" pair wraps the same two paths for callers with plain buffers.
 */
#include "common/LineTransport.h"

#include "common/StringRoutines.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace quorvil {
namespace {

constexpr int kMaxSendCalls = 6;
constexpr char kCr = '\r';
constexpr char kLf = '\n';

// One byte, waiting at most timeoutMs for it (-1: no limit). True when it
// came; otherwise why stands for why not.
bool ReceiveByte(SocketHandle socket, int timeoutMs, char& byte, ReceiveStatus& why) {
  for (;;) {
    switch (WaitReadable(socket, timeoutMs)) {
      case WaitResult::Ready:
        break;
      case WaitResult::TimedOut:
        why = ReceiveStatus::TimedOut;
        return false;
      case WaitResult::Failed:
        why = ReceiveStatus::Closed;
        return false;
    }
    // Does not block, because the byte may be gone again by the time of the read; the loop then
    // waits anew with the full time-out. A result of 0 means that the peer closed.
    ssize_t received = ::recv(socket, &byte, 1, MSG_DONTWAIT);
    if (received == 1) return true;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    why = ReceiveStatus::Closed;
    return false;
  }
}

}  // namespace

bool LineAssembler::Feed(char byte, std::string& line) {
  if (byte == kCr || byte == kLf) {
    // In CR LF the CR completes the line and the LF arrives here with nothing gathered. A receive
    // returns at the CR, so its LF is skipped by the next receive.
    if (partial_.empty()) return false;
    line = std::move(partial_);
    partial_.clear();
    return true;
  }
  if (partial_.size() < kMaxLineLength) partial_.push_back(byte);
  return false;
}

std::string LineAssembler::TakePartial() {
  std::string line = std::move(partial_);
  partial_.clear();
  return line;
}

std::string FrameLine(std::string_view text) {
  std::string line;
  line.reserve(FramedLength(text));
  AppendFramedLine(line, text);
  return line;
}

bool SendLine(SocketHandle socket, std::string_view text) {
  if (socket < 0) return false;
  const std::string line = FrameLine(text);
  SendLock lock(socket);
  size_t offset = 0;
  // Counts calls, not failures: a call that sends nothing uses up one of the six too. The result
  // can therefore be false with part of the line already sent.
  for (int call = 0; call < kMaxSendCalls && offset < line.size(); ++call) {
    long sent = SendSome(socket, line.data() + offset, line.size() - offset);
    if (sent > 0) offset += static_cast<size_t>(sent);
  }
  return offset == line.size();
}

ReceivedLine ReceiveLineWithStatus(SocketHandle socket, int32_t timeoutMs) {
  return ReceiveLineWithStatus(socket, timeoutMs, std::chrono::steady_clock::time_point::max());
}

ReceivedLine ReceiveLineWithStatus(SocketHandle socket, int32_t timeoutMs,
                                   std::chrono::steady_clock::time_point deadline) {
  ReceivedLine result;
  if (socket < 0) return result;
  const bool limited = deadline != std::chrono::steady_clock::time_point::max();
  LineAssembler assembler;
  char byte = 0;
  for (;;) {
    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    if (limited) {
      const int left = RemainingMs(deadline);
      if (left == 0) {
        result.Status = ReceiveStatus::TimedOut;
        break;
      }
      // The shorter limit wins: with 1200 ms left, a timeoutMs of 5000 or of -1 both give a wait
      // of 1200.
      if (wait < 0 || left < wait) wait = left;
    }
    if (!ReceiveByte(socket, wait, byte, result.Status)) break;
    if (assembler.Feed(byte, result.Text)) {
      result.Status = ReceiveStatus::Line;
      return result;
    }
  }
  result.Text = assembler.TakePartial();
  return result;
}

std::string ReceiveLine(SocketHandle socket) { return ReceiveLineWithStatus(socket, -1).Text; }

std::string ReceiveLineTimeout(SocketHandle socket, int32_t timeoutMs) {
  return ReceiveLineWithStatus(socket, timeoutMs).Text;
}

}  // namespace quorvil

extern "C" int32_t SendLineZ(int32_t socket, const char* text) {
  if (!text) return 0;
  return quorvil::SendLine(socket, quorvil::ZStrToStr(text)) ? 1 : 0;
}

extern "C" int32_t ReceiveLineZ(int32_t socket, int32_t bufferSize, char* buffer, int32_t timeoutMs) {
  if (!buffer) return 0;
  const std::string line = quorvil::ReceiveLineTimeout(socket, timeoutMs);
  if (bufferSize > 0) {
    // Keeps one place for the NUL: a line of 10 characters in a buffer of 8 is cut to 7.
    size_t count = std::min(line.size(), static_cast<size_t>(bufferSize) - 1);
    std::memcpy(buffer, line.data(), count);
    buffer[count] = '\0';
  }
  // Says only that there was a buffer; a time-out or a closed socket returns 1 as well.
  return 1;
}
