#pragma once
// Asks the home router to forward a port on its internet side to the
// invitation listener, so that players in other homes can connect: UPnP IGD,
// NAT-PMP and PCP are tried side by side and the first that yields an
// external address and port wins. The mapper keeps the lease (renewed at half
// time, mapped again when the router forgot it) and removes the mapping when
// it stops. All of it runs on the mapper's own worker thread; nothing here
// waits for a router longer than a bounded attempt.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvil {

enum class MappingProtocol { None, Upnp, NatPmp, Pcp };
// "UPnP", "NAT-PMP", "PCP"; "" for None.
std::string_view MappingProtocolName(MappingProtocol protocol);

struct PortMapping {
  enum class State {
    Discovering,  // asking the routers (at the start, and again after a lost lease)
    Mapped,       // protocol, externalAddress and externalPort hold the mapping
    NoRouter,     // no router answered any of the protocols
    Refused,      // a router answered but made no mapping (detail says why)
  };
  State state = State::Discovering;
  MappingProtocol protocol = MappingProtocol::None;
  uint32_t externalAddress = 0;  // IPv4, host byte order
  uint16_t externalPort = 0;
  std::string detail{};  // for the log

  bool operator==(const PortMapping&) const = default;
};

struct PortMapperOptions {
  std::chrono::seconds lease{3600};
  // The external port asked for; 0: the internal port. The last mapping's
  // port is kept by the caller so that others find this client where it was.
  uint16_t preferredExternalPort = 0;

  // Between renewals, how often the mapper looks whether the router still
  // holds the mapping (a router's restart forgets it).
  std::chrono::seconds checkInterval{60};
  // After no router answered or all refused, how long until it asks again.
  std::chrono::seconds retryInterval{300};
  // The bound of one request to the router, its repetitions included.
  std::chrono::milliseconds attempt{2000};
  // How long UPnP's discovery listens for routers.
  std::chrono::milliseconds upnpDiscoveryDelay{500};
  // How long the mapper waits at its stop for the router to remove the mapping.
  std::chrono::milliseconds removal{300};
  // Where NAT-PMP and PCP ask (host byte order); 0: the default gateway.
  uint32_t gateway = 0;
  // The protocols tried, side by side.
  std::vector<MappingProtocol> protocols{MappingProtocol::Upnp, MappingProtocol::NatPmp, MappingProtocol::Pcp};
};

class PortMapper {
public:
  // Called on the mapper's thread, once for each change of the mapping
  // (never twice with the same value).
  using Changed = std::function<void(const PortMapping&)>;

  // internalAddress (host byte order) and internalPort: the listener's own.
  PortMapper(uint32_t internalAddress, uint16_t internalPort, Changed changed, PortMapperOptions options = {});
  // Stops.
  ~PortMapper();
  PortMapper(const PortMapper&) = delete;
  PortMapper& operator=(const PortMapper&) = delete;

  // Starts the worker; it reports Discovering first.
  void Start();
  // Removes a mapping it holds (bounded: options.removal) and joins the
  // worker; returns within about half a second in every state. Not from the
  // Changed callback.
  void Stop();

private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace quorvil
