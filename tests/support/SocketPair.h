#pragma once
// Two connected stream sockets, both owned and known to the socket layer: the
// code under test uses one end, the test plays the peer on the other.

#include "common/Socket.h"

#include <sys/socket.h>

namespace quorvil::testing {

struct SocketPair {
  Socket Ours;
  Socket Peer;
  bool IsOpen() const { return Ours.IsOpen() && Peer.IsOpen(); }
};

inline SocketPair MakeSocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
  return {Socket::Adopt(fds[0]), Socket::Adopt(fds[1])};
}

}  // namespace quorvil::testing
