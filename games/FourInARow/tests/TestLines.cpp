/*
 * Socket helpers for the session tests: one pushes bytes out exactly as given, so a test can split
 * a line or leave it unended, the other connects two TCP sockets over loopback within one thread.
 */
#include "TestLines.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fourinarow::test {

bool sendRaw(int socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and end the test program.
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool tcpPair(int (&fds)[2]) {
  fds[0] = fds[1] = -1;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still zero, so bind picks a free one and getsockname writes it back for connect.
  const bool listening = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                         ::listen(listener, 1) == 0 &&
                         ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (listening) {
    fds[0] = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fds[0] >= 0 && ::connect(fds[0], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      fds[1] = ::accept(listener, nullptr, nullptr);
  }
  ::close(listener);
  if (fds[1] >= 0) return true;
  if (fds[0] >= 0) ::close(fds[0]);
  fds[0] = -1;
  return false;
}

}  // namespace fourinarow::test
