/*
 * Decides which direct address to announce and words the line about who can reach the user, from
 * events about the listener, the router's mapping and the lobby. An event stores its facts and, as
 * a rule, ends in Settle, which compares the outcome with what has already gone out and returns
 * just the differences as steps. Decide picks the address, and both the line and the lobby check
 * build on that choice. There is no lock, so events must come one after another.
 */
#include "client/direct/Reachability.h"

#include "client/core/lobby/PlayerList.h"

#include <arpa/inet.h>
#include <cstring>
#include <utility>

namespace quorvil {
namespace {

constexpr const char* kOwnNetworkOnly = "Only players on your own network can reach you: ";

bool InBlock(uint32_t address, uint32_t block, int bits) {
  return (address >> (32 - bits)) == (block >> (32 - bits));
}

}  // namespace

DirectAddress DirectAddressOf(uint32_t address, uint16_t port) {
  // The fields hold the bytes as the socket layer does.
  const uint32_t networkAddress = htonl(address);
  // Widened without a sign, so it never turns negative: on a little-endian machine port 4000
  // (0x0FA0) is held as 0xA00F, 40975.
  const uint16_t networkPort = htons(port);
  DirectAddress fields;
  std::memcpy(&fields.ip, &networkAddress, sizeof fields.ip);
  fields.port = networkPort;
  return fields;
}

uint32_t HostAddressOf(const DirectAddress& address) { return ntohl(static_cast<uint32_t>(address.ip)); }

bool IsPrivateAddress(uint32_t address) {
  return InBlock(address, 0x0A000000, 8) || InBlock(address, 0xAC100000, 12) || InBlock(address, 0xC0A80000, 16);
}

bool IsSharedAddress(uint32_t address) { return InBlock(address, 0x64400000, 10); }

Reachability::Steps Reachability::ListenerOpened(DirectAddress own) {
  own_ = own;
  mapping_ = {};
  return Settle();
}

Reachability::Steps Reachability::ListenerClosed() {
  own_ = {};
  mapping_ = {};
  return Settle();
}

Reachability::Steps Reachability::ForwardingChanged(bool on) {
  forwarding_ = on;
  mapping_ = {};
  return Settle();
}

Reachability::Steps Reachability::MappingChanged(const PortMapping& mapping) {
  mapping_ = mapping;
  return Settle();
}

Reachability::Steps Reachability::LobbyChanged(bool checks, bool lanAddresses) {
  lobbyChecks_ = checks;
  lobbyLanAddresses_ = lanAddresses;
  // Each connection is told anew, and answers only what it was asked.
  lanSent_.reset();
  checkInFlight_ = false;
  checkStale_ = false;
  check_ = Check::NotAsked;
  return Settle();
}

Reachability::Steps Reachability::CheckAnswered(const lobby::DirectCheckAnswer& answer) {
  // LobbyChanged clears the flag, so an answer that comes after it, with no new question asked, is
  // dropped here.
  if (!checkInFlight_) return {};
  checkInFlight_ = false;
  if (std::exchange(checkStale_, false)) {
    check_ = Check::NotAsked;  // the answer is about an address no longer announced: ask again
  } else {
    using Verdict = lobby::DirectCheckAnswer::Verdict;
    check_ = answer.verdict == Verdict::Reachable     ? Check::Reachable
             : answer.verdict == Verdict::Unreachable ? Check::Unreachable
                                                      : Check::Unchecked;
    checkReason_ = answer.reason;
  }
  return Settle();
}

Reachability::Steps Reachability::CheckNotSent() {
  checkInFlight_ = false;
  // NotAsked lets the next event that settles ask again. Settling here would mark another check as
  // in flight right after one failed to go out.
  check_ = Check::NotAsked;
  return {};
}

DirectAddress Reachability::Decide() const {
  if (own_.ip == -1 || !forwarding_ || mapping_.state != PortMapping::State::Mapped) return own_;
  const uint32_t external = mapping_.externalAddress;
  if (external == 0 || mapping_.externalPort == 0 || IsPrivateAddress(external) || IsSharedAddress(external)) {
    return own_;  // a mapping on a router that is not on the internet helps nobody elsewhere
  }
  return DirectAddressOf(external, mapping_.externalPort);
}

bool Reachability::MeantForEveryone() const {
  const DirectAddress announced = Decide();
  if (announced.ip == -1) return false;
  const uint32_t address = HostAddressOf(announced);
  return !IsPrivateAddress(address) && !IsSharedAddress(address);
}

std::string Reachability::Line() const {
  if (own_.ip == -1) return "Not listening for invitations: nobody can reach you";
  const DirectAddress announced = Decide();
  const bool mapped = !(announced == own_);
  if (MeantForEveryone()) {
    const std::string where = FormatDirectAddress(announced.ip, announced.port);
    std::string how = mapped ? "router: " + std::string(MappingProtocolName(mapping_.protocol)) : "";
    const auto with = [&how](const char* more) { return how.empty() ? std::string(more) : how + "; " + more; };
    switch (check_) {
      case Check::Reachable:
        return "Players anywhere reach you at " + where + " (" + with("checked by the lobby") + ")";
      case Check::Unreachable:
        return "Players elsewhere cannot reach you at " + where + ": the lobby's check found " +
               (checkReason_.empty() ? std::string("no answer") : checkReason_);
      case Check::Asked:
        return "Players anywhere should reach you at " + where + " (" + with("the lobby is checking") + ")";
      case Check::Unchecked:
      case Check::NotAsked:
        return "Players anywhere should reach you at " + where + (how.empty() ? "" : " (" + how + ")");
    }
  }
  if (!forwarding_) return std::string(kOwnNetworkOnly) + "the router is not asked to forward invitations";
  switch (mapping_.state) {
    case PortMapping::State::Discovering:
      return "Only players on your own network can reach you so far: asking the router to forward invitations...";
    case PortMapping::State::NoRouter:
      return std::string(kOwnNetworkOnly) + "no router answered";
    case PortMapping::State::Refused:
      return std::string(kOwnNetworkOnly) + "the router refused to forward invitations";
    case PortMapping::State::Mapped:
      break;
  }
  // Getting here means the router did map the port, but Decide turned its external address down
  // and the listener's own is private or shared too.
  if (IsSharedAddress(mapping_.externalAddress)) {
    return "Your provider shares your internet address: players elsewhere cannot reach you, but you can invite them";
  }
  return "Your router is behind another router: players elsewhere cannot reach you, but you can invite them";
}

Reachability::Steps Reachability::Settle() {
  Steps steps;
  const DirectAddress announced = Decide();
  if (!(announced == announced_)) {
    announced_ = announced;
    steps.announce = announced;
    // The question under way was about the old address. It stays in flight, so no second one goes
    // out before its answer, whose verdict CheckAnswered then discards.
    if (checkInFlight_) checkStale_ = true;
    check_ = Check::NotAsked;
  }
  // An empty lanSent_ differs from every address, so a new lobby connection is told even when the
  // address is the same as before.
  if (lobbyLanAddresses_ && own_.ip != -1 && lanSent_ != own_) {
    lanSent_ = own_;
    steps.lanAddress = own_;
  }
  // Asked only once the mapper has settled, so that the first check is of
  // the address that stays.
  const bool settled = !forwarding_ || mapping_.state != PortMapping::State::Discovering;
  if (lobbyChecks_ && check_ == Check::NotAsked && !checkInFlight_ && settled && MeantForEveryone()) {
    // Set before Line runs below, so that the line in these same steps already says the lobby is
    // checking.
    check_ = Check::Asked;
    checkInFlight_ = true;
    steps.askCheck = true;
  }
  std::string line = Line();
  if (shown_ != line) {
    shown_ = line;
    steps.line = std::move(line);
  }
  return steps;
}

}  // namespace quorvil
