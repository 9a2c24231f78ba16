/*
 * Turns PCP requests into bytes and responses into fields; numbers are big-endian in the packet
 * and in host order outside it. Both builders start from Header, which zeroes the whole message,
 * so reserved bytes go out as 0, and BuildPcpMap adds the MAP body. The Put and Get helpers check
 * no bounds: builders size the buffer first, and ParsePcpResponse checks the length before it
 * reads.
 */
#include "client/direct/portmap/PcpMessage.h"

#include <algorithm>

namespace quorvil {
namespace {

constexpr size_t kHeaderSize = 24;
// Nonce 12, protocol 1, reserved 3, two ports of 2 each, external address 16.
constexpr size_t kMapSize = 36;
// Top bit of the opcode byte: MAP is sent as 0x01 and answered as 0x81.
constexpr uint8_t kResponseBit = 0x80;

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  // High byte first: 5351 is written as 0x14 0xe7.
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// ::ffff:a.b.c.d
void PutMappedIpv4(std::vector<uint8_t>& out, size_t at, uint32_t address) {
  out[at + 10] = 0xff;
  out[at + 11] = 0xff;
  Put32(out, at + 12, address);
}

uint16_t Get16(std::span<const uint8_t> in, size_t at) { return static_cast<uint16_t>(in[at] << 8 | in[at + 1]); }

uint32_t Get32(std::span<const uint8_t> in, size_t at) {
  // Widened before the shift, since a byte promotes to int, whose sign bit a shift by 24 can
  // reach.
  return uint32_t{in[at]} << 24 | uint32_t{in[at + 1]} << 16 | uint32_t{in[at + 2]} << 8 | in[at + 3];
}

uint32_t GetMappedIpv4(std::span<const uint8_t> in, size_t at) {
  bool mapped = std::all_of(in.begin() + at, in.begin() + at + 10, [](uint8_t b) { return b == 0; }) &&
                in[at + 10] == 0xff && in[at + 11] == 0xff;
  // A real IPv6 address has no place in 32 bits and gives 0.
  return mapped ? Get32(in, at + 12) : 0;
}

std::vector<uint8_t> Header(PcpOpcode opcode, uint32_t lifetime, uint32_t clientAddress, size_t size) {
  std::vector<uint8_t> out(size, 0);
  out[0] = kPcpVersion;
  out[1] = static_cast<uint8_t>(opcode);
  Put32(out, 4, lifetime);
  PutMappedIpv4(out, 8, clientAddress);
  return out;
}

}  // namespace

std::vector<uint8_t> BuildPcpMap(const PcpMapRequest& request) {
  auto out = Header(PcpOpcode::Map, request.lifetime, request.clientAddress, kHeaderSize + kMapSize);
  std::copy(request.nonce.begin(), request.nonce.end(), out.begin() + kHeaderSize);
  out[kHeaderSize + 12] = request.protocol;
  Put16(out, kHeaderSize + 16, request.internalPort);
  Put16(out, kHeaderSize + 18, request.suggestedExternalPort);
  // The suggested external address stays ::ffff:0.0.0.0, "any".
  PutMappedIpv4(out, kHeaderSize + 20, 0);
  return out;
}

std::vector<uint8_t> BuildPcpAnnounce(uint32_t clientAddress) {
  return Header(PcpOpcode::Announce, 0, clientAddress, kHeaderSize);
}

std::optional<PcpResponse> ParsePcpResponse(std::span<const uint8_t> packet) {
  // The size is checked first, so the bytes read after it exist. 1100 bytes is the largest message
  // PCP allows.
  if (packet.size() < kHeaderSize || packet.size() > 1100 || packet[0] != kPcpVersion ||
      !(packet[1] & kResponseBit)) {
    return std::nullopt;
  }
  PcpResponse response;
  uint8_t opcode = packet[1] & ~kResponseBit;
  // Checked before the cast, so that opcode holds only a value the enum names.
  if (opcode != static_cast<uint8_t>(PcpOpcode::Announce) && opcode != static_cast<uint8_t>(PcpOpcode::Map)) {
    return std::nullopt;
  }
  response.opcode = static_cast<PcpOpcode>(opcode);
  response.result = packet[3];
  response.lifetime = Get32(packet, 4);
  response.epoch = Get32(packet, 8);
  if (response.opcode == PcpOpcode::Map) {
    // A refusal may come back short; a success never does.
    if (packet.size() < kHeaderSize + kMapSize) {
      // The MAP fields of a short refusal keep their defaults, so a caller must not match on its
      // nonce.
      if (response.result == 0) return std::nullopt;
      return response;
    }
    // Offsets now count from the body: the external port at 18 is byte 42 of the packet.
    auto body = packet.subspan(kHeaderSize);
    std::copy(body.begin(), body.begin() + 12, response.nonce.begin());
    response.protocol = body[12];
    response.internalPort = Get16(body, 16);
    response.externalPort = Get16(body, 18);
    response.externalAddress = GetMappedIpv4(body, 20);
  }
  return response;
}

std::string_view PcpResultName(uint8_t result) {
  static constexpr std::string_view kNames[] = {
      "SUCCESS",          "UNSUPP_VERSION",    "NOT_AUTHORIZED", "MALFORMED_REQUEST",        "UNSUPP_OPCODE",
      "UNSUPP_OPTION",    "MALFORMED_OPTION",  "NETWORK_FAILURE", "NO_RESOURCES",            "UNSUPP_PROTOCOL",
      "USER_EX_QUOTA",    "CANNOT_PROVIDE_EXTERNAL", "ADDRESS_MISMATCH", "EXCESSIVE_REMOTE_PEERS",
  };
  // Code 2 gives NOT_AUTHORIZED; 14 and above are past the table.
  return result < std::size(kNames) ? kNames[result] : "UNKNOWN";
}

}  // namespace quorvil
