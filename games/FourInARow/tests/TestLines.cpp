#include "TestLines.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace fourinarow::test {

std::int32_t sendLine(std::int32_t socket, const char* text) {
  std::string line(text, strnlen(text, 253));
  line += "\r\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    sent += static_cast<std::size_t>(n);
  }
  return 1;
}

std::int32_t receiveLine(std::int32_t socket, std::int32_t bufferSize, char* buffer, std::int32_t timeoutMs) {
  if (bufferSize < 1 || !buffer) return 0;
  std::int32_t length = 0;
  buffer[0] = 0;
  for (;;) {
    pollfd p{socket, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // nothing in time
    char c;
    const ssize_t n = ::recv(socket, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the connection ended
    if (c == '\r' || c == '\n') {
      if (length == 0) continue;  // the LF after a CR, or an empty line
      buffer[length] = 0;
      return 1;
    }
    if (length < bufferSize - 1) buffer[length++] = c;
  }
  buffer[0] = 0;  // an unfinished line is dropped
  return 1;
}

std::string receive(int socket, int timeoutMs) {
  char buffer[256];
  receiveLine(socket, sizeof buffer, buffer, timeoutMs);
  return buffer;
}

}  // namespace fourinarow::test
