#include "LineReader.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace fourinarow {

namespace {

// Far more than the 255 characters a receiver keeps of a line.
constexpr std::size_t PeekBytes = 1024;

bool lineEnd(char c) { return c == '\r' || c == '\n'; }

ssize_t receive(int fd, char* bytes, std::size_t size, int flags) {
  ssize_t n;
  do n = ::recv(fd, bytes, size, flags | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n;
}

// One look; false when it only took line ends out of the way and must look again.
bool peekOnce(int fd, Waiting& waiting) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int r;
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  waiting = {};
  if (r == 0) return true;
  waiting.kind = Waiting::Kind::End;
  if (p.revents & POLLNVAL) return true;
  if (r < 0) {
    waiting.kind = Waiting::Kind::Failed;
    return true;
  }
  char bytes[PeekBytes];
  const ssize_t n = receive(fd, bytes, sizeof bytes, MSG_PEEK);
  if (n == 0) return true;
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!(p.revents & (POLLHUP | POLLERR))) waiting = {};
    } else {
      waiting.kind = Waiting::Kind::Failed;  // its report is taken now: the next look sees only the end
    }
    return true;
  }
  const std::size_t count = static_cast<std::size_t>(n);
  std::size_t start = 0;
  while (start < count && lineEnd(bytes[start])) ++start;
  if (start > 0) {
    // A receiver skips them anyway; out of the way, the next look sees the line.
    return receive(fd, bytes, start, 0) != static_cast<ssize_t>(start);
  }
  for (std::size_t i = 0; i < count; ++i)
    if (lineEnd(bytes[i])) {
      waiting.kind = Waiting::Kind::Line;
      return true;
    }
  waiting.part.assign(bytes, count);
  if (count == PeekBytes)
    waiting.kind = Waiting::Kind::TooLong;
  else if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))  // the rest of the line never comes
    waiting.kind = Waiting::Kind::EndMidLine;
  else
    waiting.kind = Waiting::Kind::PartOfLine;
  return true;
}

}  // namespace

OwnSide lookAtOwnSide(int fd) {
  // A reset's report first: a send would take it, and then fail like a shut.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return OwnSide::Shut;  // no socket to play on
  if (error != 0) return OwnSide::Failed;
  const char nothing = 0;
  if (::send(fd, &nothing, 0, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return OwnSide::Open;
  if (errno == EPIPE) return OwnSide::Shut;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return OwnSide::Open;
  return OwnSide::Failed;
}

Waiting peekLine(int fd) {
  Waiting waiting;
  while (!peekOnce(fd, waiting)) {
  }
  return waiting;
}

}  // namespace fourinarow
