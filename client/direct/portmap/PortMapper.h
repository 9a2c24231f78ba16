#pragma once
// Asks the home router to forward a port on its internet side to the
// invitation listener, so that players in other homes can connect: UPnP IGD,
// NAT-PMP and PCP are tried side by side and the first that yields an
// external address and port wins. The mapper keeps the lease (renewed at half
// time, mapped again when the router forgot it) and removes the mapping when
// it stops. It lives on an event loop it is given: its steps are that loop's
// timers and the results of its router calls, which block and so run on
// short threads of their own (BackgroundCall) that post back to the loop.
// The mapper has no thread of its own, and the loop never waits for a router.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvil {

class EventLoop;
class LoopInbox;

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

// Everything on the loop's thread: construction, Start, Stop, destruction,
// and the callbacks.
class PortMapper {
public:
  // Called on the loop, once for each change of the mapping (never twice
  // with the same value), never after Stop.
  using Changed = std::function<void(const PortMapping&)>;

  // internalAddress (host byte order) and internalPort: the listener's own.
  PortMapper(EventLoop& loop, uint32_t internalAddress, uint16_t internalPort, Changed changed,
             PortMapperOptions options = {});
  // Stops, without waiting for the removal: that call still reaches the
  // router, on its own, but stopped callbacks not yet run are dropped.
  ~PortMapper();
  PortMapper(const PortMapper&) = delete;
  PortMapper& operator=(const PortMapper&) = delete;

  // Reports Discovering at once, then goes on by the loop's timers.
  void Start();
  // Asks the router to remove a mapping it holds and returns at once;
  // stopped is posted to the loop when the router has answered, or after
  // options.removal at the latest (at once when no mapping was held). A
  // second Stop adds its callback to the first's. Not from Changed.
  void Stop(std::function<void()> stopped = {});

private:
  struct Machine;
  std::unique_ptr<Machine> machine_;
};

}  // namespace quorvil
