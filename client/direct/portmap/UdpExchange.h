#pragma once
// A UDP socket connected to one router port, for request and answer
// exchanges that repeat the request on a doubling interval (250 ms, 500 ms,
// ...) until an answer is accepted or the bound has passed. The owner's
// thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quorvil {

class UdpExchange {
public:
  UdpExchange(uint32_t address, uint16_t port);  // host byte order; 0: none, never open
  ~UdpExchange();
  UdpExchange(const UdpExchange&) = delete;
  UdpExchange& operator=(const UdpExchange&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The address this socket sends from (host byte order), 0 when unknown.
  uint32_t LocalAddress() const;

  using Accept = std::function<bool(std::span<const uint8_t>)>;
  // Sends request, and again while nothing accepted came, until bound; true
  // when accept took an answer.
  bool Exchange(const std::vector<uint8_t>& request, const Accept& accept, std::chrono::milliseconds bound);

private:
  int fd_ = -1;
};

}  // namespace quorvil
