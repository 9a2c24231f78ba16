/*
 * Talks to one router port over a non-blocking UDP socket; when opening fails, fd_ stays at -1,
 * and Exchange then returns false and LocalAddress 0.
 */
#include "client/direct/portmap/UdpExchange.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace quorvil {

UdpExchange::UdpExchange(uint32_t address, uint16_t port) {
  if (address == 0) return;  // connect() would take 0.0.0.0 for this host itself
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  // Connecting a UDP socket sends nothing: it fixes the route, and with it the source address
  // LocalAddress reads, and lets in only this peer's datagrams.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

UdpExchange::~UdpExchange() {
  if (fd_ >= 0) ::close(fd_);
}

uint32_t UdpExchange::LocalAddress() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohl(local.sin_addr.s_addr);
}

bool UdpExchange::Exchange(const std::vector<uint8_t>& request, const Accept& accept,
                           std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  if (fd_ < 0) return false;
  auto deadline = Clock::now() + bound;
  // With a bound of 2000 ms the request goes out at about 0, 250, 750 and 1750 ms, and the call
  // gives up at 2000.
  auto interval = std::chrono::milliseconds(250);
  auto resendAt = Clock::now();
  uint8_t buffer[1100];
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline) return false;
    if (now >= resendAt) {
      ::send(fd_, request.data(), request.size(), 0);
      resendAt = now + interval;
      interval *= 2;
    }
    // Rounded up, since a remainder below 1 ms cut to 0 would make poll return at once and the
    // loop spin.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(resendAt, deadline) - now);
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0) continue;
    ssize_t length = ::recv(fd_, buffer, sizeof buffer, 0);
    // A refusal (ICMP port unreachable) is not final: a router's service
    // that is starting refuses for a moment, so the request is repeated.
    if (length < 0) continue;
    // A datagram that accept turns down neither brings the next repeat forward nor extends the
    // deadline.
    if (accept(std::span<const uint8_t>(buffer, static_cast<size_t>(length)))) return true;
  }
}

}  // namespace quorvil
