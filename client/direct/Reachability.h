#pragma once
// How players elsewhere reach this client: which direct address to announce,
// what to tell the lobby of the reach extensions, and the main window's line
// about it, from the invitation listener's own address, the user's setting,
// the router's port mapping and the lobby's check. Pure: no threads and no
// network. The ReachabilityKeeper feeds it events on its own thread and
// carries out the steps each event returns.

#include "client/direct/portmap/PortMapper.h"
#include "common/ReachProtocol.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvil {

// A direct address as SET DIRECTADDR carries it; -1 -1: none.
struct DirectAddress {
  int32_t ip = -1;
  int32_t port = -1;
  bool operator==(const DirectAddress&) const = default;
};
// From an IPv4 address and a port in host order.
DirectAddress DirectAddressOf(uint32_t address, uint16_t port);
uint32_t HostAddressOf(const DirectAddress& address);

// 10/8, 172.16/12, 192.168/16. Host order.
bool IsPrivateAddress(uint32_t address);
// 100.64/10, a provider's carrier-grade NAT. Host order.
bool IsSharedAddress(uint32_t address);

class Reachability {
public:
  enum class Check { NotAsked, Asked, Reachable, Unreachable, Unchecked };

  // What the owner does after an event; nothing set: nothing to do.
  struct Steps {
    std::optional<DirectAddress> announce;  // SET DIRECTADDR (through the lobby link)
    std::optional<DirectAddress> lanAddress;  // SET LANADDR
    bool askCheck = false;                  // CHECK DIRECTADDR
    std::optional<std::string> line;        // the main window's line
    bool operator==(const Steps&) const = default;
  };

  Steps ListenerOpened(DirectAddress own);
  Steps ListenerClosed();
  Steps ForwardingChanged(bool on);
  Steps MappingChanged(const PortMapping& mapping);
  // A lobby connection ended, began or told its features.
  Steps LobbyChanged(bool checks, bool lanAddresses);
  Steps CheckAnswered(const lobby::DirectCheckAnswer& answer);
  // The owner could not hand a CHECK DIRECTADDR to the lobby.
  Steps CheckNotSent();

  DirectAddress Own() const { return own_; }
  DirectAddress Announced() const { return Decide(); }
  bool Forwarding() const { return forwarding_; }
  std::string Line() const;

private:
  DirectAddress Decide() const;
  // The announced address is one players elsewhere are meant to reach.
  bool MeantForEveryone() const;
  Steps Settle();

  DirectAddress own_;
  bool forwarding_ = true;
  PortMapping mapping_;
  Check check_ = Check::NotAsked;
  std::string checkReason_;
  bool lobbyChecks_ = false;
  bool lobbyLanAddresses_ = false;
  // What has gone out: to the lobby link, to this lobby connection, to the window.
  DirectAddress announced_;
  std::optional<DirectAddress> lanSent_;
  bool checkInFlight_ = false;
  bool checkStale_ = false;  // the announced address changed while a check was under way
  std::optional<std::string> shown_;
};

}  // namespace quorvil
