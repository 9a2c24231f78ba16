#pragma once
// Lines of text on a socket: 8-bit characters ended by CR LF, at most 255
// characters with the line end; what is sent is cut to 253 before its CR LF. Stateless; any thread may call these. Receiving reads one byte
// per call and never past a line's end, so a game module can take over the
// connection right after the invitation.

#include "common/Socket.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvil {

constexpr size_t kMaxLineLength = 255;

bool SendLine(SocketHandle socket, std::string_view text);

// Why a receive ended.
enum class ReceiveStatus {
  Line,       // a line end came; the text is the line
  Closed,     // the peer closed the connection, or the socket failed or is none
  TimedOut,   // no byte came within the time-out
};
struct ReceivedLine {
  ReceiveStatus Status = ReceiveStatus::Closed;
  // The line; when no line end came, what came of a line before the end.
  std::string Text;
};
// Receives one line, waiting at most timeoutMs for each byte (-1: no limit,
// 0: only what has arrived), and tells why it ended.
ReceivedLine ReceiveLineWithStatus(SocketHandle socket, int32_t timeoutMs);
// The same, and the whole line must have come by the deadline.
ReceivedLine ReceiveLineWithStatus(SocketHandle socket, int32_t timeoutMs,
                                   std::chrono::steady_clock::time_point deadline);

// The text of ReceiveLineWithStatus alone: an empty line for a closed
// socket and a time-out alike, and what came of a line before any
// of them. ReceiveLine waits without limit.
std::string ReceiveLine(SocketHandle socket);
std::string ReceiveLineTimeout(SocketHandle socket, int32_t timeoutMs);

// How a line goes on the wire: the text cut to 253 characters, then CR LF,
// so every line ends, whatever its sender put in it. (A line of 255 with no
// end of its own would run into the next one and corrupt it for the reader.)
constexpr size_t kMaxTextLength = kMaxLineLength - 2;
constexpr size_t FramedLength(std::string_view text) { return std::min(text.size(), kMaxTextLength) + 2; }
// Appends the framed line to the buffer (FramedLength(text) bytes), with no
// allocation beyond the buffer's own growth.
inline void AppendFramedLine(std::string& buffer, std::string_view text) {
  buffer.append(text.data(), std::min(text.size(), kMaxTextLength)).append("\r\n", 2);
}
// The framed line as a string of its own.
std::string FrameLine(std::string_view text);

// Turns received bytes into lines: CR or LF ends a line, empty lines are
// skipped, characters past the 255th are dropped up to the line's end.
class LineAssembler {
public:
  // True when the byte completed a line, which is then in line.
  bool Feed(char byte, std::string& line);
  // Feeds a block of bytes; calls onLine for every completed line.
  template <typename OnLine>
  void FeedBlock(const char* data, size_t length, OnLine&& onLine) {
    for (size_t i = 0; i < length; ++i) {
      std::string line;
      if (Feed(data[i], line)) onLine(std::move(line));
    }
  }
  const std::string& Partial() const { return partial_; }
  std::string TakePartial();

private:
  std::string partial_;
};

}  // namespace quorvil

extern "C" {
// The two line functions handed to game modules.
int32_t SendLineZ(int32_t socket, const char* text);
// Keeps ReceiveLineTimeout's contract on purpose, as game modules are built
// against it: a closed (or shut) socket and a time-out both give an empty line.
int32_t ReceiveLineZ(int32_t socket, int32_t bufferSize, char* buffer, int32_t timeoutMs);
}
