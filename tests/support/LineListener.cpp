/*
 * Listens on a loopback TCP port and turns each accepted connection into a LineClient that owns
 * its descriptor. If any step of the setup fails, the descriptor goes back to -1 and the port
 * stays 0, and Accept then returns at once with nullptr.
 */
#include "tests/support/LineListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil::testing {

LineListener::LineListener(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Allows binding to a port whose earlier connections still linger in TIME_WAIT.
  int yes = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Close();
    return;
  }
  port_ = ntohs(address.sin_port);
}

LineListener::~LineListener() { Close(); }

std::unique_ptr<LineClient> LineListener::Accept(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return nullptr;
  pollfd waiting{fd_, POLLIN, 0};
  int ready = 0;
  do {
    // An interrupted wait starts again with the full timeout.
    ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return nullptr;
  // Accepted sockets do not inherit close-on-exec, so it is asked for here.
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<LineClient>(LineClient::Accepted{fd});
}

void LineListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace quorvil::testing
