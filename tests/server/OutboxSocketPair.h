#pragma once
// A connected pair of sockets for the outbox tests: the server's end that an
// outbox writes to, and the peer's end that the test reads.

#include "tests/support/SocketPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace quorvil::server {

struct OutboxSocketPair {
  OutboxSocketPair() { EXPECT_TRUE(sockets.IsOpen()); }
  // Reads until count bytes have come or nothing comes for the wait.
  std::string Read(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::string all;
    pollfd fd{peer, POLLIN, 0};
    while (all.size() < count && ::poll(&fd, 1, static_cast<int>(wait.count())) > 0) {
      char block[65536];
      ssize_t n = ::recv(peer, block, std::min(sizeof block, count - all.size()), 0);
      if (n <= 0) break;
      all.append(block, static_cast<size_t>(n));
    }
    return all;
  }
  // A send buffer small enough that a peer which reads nothing fills it at once.
  void ShrinkSendBuffer() {
    int small = 1024;
    ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  testing::SocketPair sockets = testing::MakeSocketPair();  // owns both ends
  SocketHandle ours = sockets.Ours.Handle();
  SocketHandle peer = sockets.Peer.Handle();
};

}  // namespace quorvil::server
