#pragma once
// PCP's MAP and ANNOUNCE messages (RFC 6887), as the client builds and reads
// them: IPv4 only, so every address field holds an IPv4-mapped IPv6 address.
// Pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvil {

constexpr uint16_t kPcpPort = 5351;
constexpr uint8_t kPcpVersion = 2;

enum class PcpOpcode : uint8_t { Announce = 0, Map = 1 };

using PcpNonce = std::array<uint8_t, 12>;

struct PcpMapRequest {
  uint32_t clientAddress = 0;  // the requester's own address, host byte order
  uint32_t lifetime = 0;       // seconds; 0 deletes the mapping
  PcpNonce nonce{};            // the same for every request about one mapping
  uint8_t protocol = 6;        // IANA protocol number: 6 TCP
  uint16_t internalPort = 0;
  uint16_t suggestedExternalPort = 0;  // 0: any
};

std::vector<uint8_t> BuildPcpMap(const PcpMapRequest& request);      // 60 bytes
std::vector<uint8_t> BuildPcpAnnounce(uint32_t clientAddress);        // 24 bytes

struct PcpResponse {
  PcpOpcode opcode = PcpOpcode::Announce;
  uint8_t result = 0;  // 0 SUCCESS
  uint32_t lifetime = 0;
  uint32_t epoch = 0;  // the server's seconds since its start
  // MAP only:
  PcpNonce nonce{};
  uint8_t protocol = 0;
  uint16_t internalPort = 0;
  uint16_t externalPort = 0;
  uint32_t externalAddress = 0;  // host byte order; 0 when not an IPv4 address

  bool operator==(const PcpResponse&) const = default;
};

// A response of version 2 to ANNOUNCE or MAP, whole; nullopt for anything else.
std::optional<PcpResponse> ParsePcpResponse(std::span<const uint8_t> packet);

// "SUCCESS", "NOT_AUTHORIZED", ... as RFC 6887 names the result codes.
std::string_view PcpResultName(uint8_t result);

}  // namespace quorvil
