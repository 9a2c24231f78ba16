#pragma once
// A listening socket on 127.0.0.1 whose accept queue is full: further
// connection attempts are never answered, as behind a firewall that drops them.

#include "tests/support/LineClient.h"

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvil::testing {

struct FullListener {
  FullListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 0) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port = ntohs(address.sin_port);
    filler = std::make_unique<LineClient>(port);  // takes the one place in the queue
  }
  ~FullListener() { ::close(fd); }
  int fd = -1;
  int port = 0;
  std::unique_ptr<LineClient> filler;
};

}  // namespace quorvil::testing
