#pragma once
// The lines of two lobby extensions (common/ExtensionProtocol.h) that help
// players reach one another across home routers. LANADDR: a client tells the
// server the listener's address on its own network, and the server passes it
// on after each CLIENTINFO of that player, so that players behind one router
// connect inside it. DIRECTCHECK: the server tries the client's announced
// address and says whether it answers. Addresses are fields as SET DIRECTADDR
// carries them. docs/protocol-extensions.md describes both. Pure functions;
// any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvil::lobby {

inline constexpr std::string_view kLanAddrWord = "LANADDR";
inline constexpr std::string_view kDirectCheckWord = "DIRECTCHECK";

inline constexpr std::string_view kSetLanAddrPrefix = "SET LANADDR ";
inline constexpr std::string_view kLanAddrPrefix = "LANADDR ";
inline constexpr std::string_view kCheckDirectAddr = "CHECK DIRECTADDR";
inline constexpr std::string_view kDirectAddrPrefix = "DIRECTADDR ";

// "<ip> <port>" as SET DIRECTADDR and SET LANADDR carry them: both valid
// numbers, neither 0 nor -1. False otherwise.
bool ReadAddressFields(std::string_view text, int32_t* ip, int32_t* port);

std::string SetLanAddrLine(int32_t ip, int32_t port);
std::string LanAddrLine(int32_t id, int32_t ip, int32_t port);
struct LanAddress {
  int32_t id = 0;
  int32_t ip = 0;
  int32_t port = 0;
  bool operator==(const LanAddress&) const = default;
};
// A LANADDR line of the server; false when the line is none or incomplete.
bool ReadLanAddrLine(std::string_view line, LanAddress* address);

// The server's answer to CHECK DIRECTADDR.
struct DirectCheckAnswer {
  enum class Verdict {
    Reachable,    // the listener at the announced address greeted the server
    Unreachable,  // it did not (reason says how)
    Unchecked,    // the server did not try (reason says why)
  };
  Verdict verdict = Verdict::Unchecked;
  std::string reason;  // empty for Reachable
  bool operator==(const DirectCheckAnswer&) const = default;
};
std::string DirectCheckAnswerLine(const DirectCheckAnswer& answer);
bool ReadDirectCheckAnswer(std::string_view line, DirectCheckAnswer* answer);

}  // namespace quorvil::lobby
