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
  std::string detail;  // for the log

  bool operator==(const PortMapping&) const = default;
};

struct PortMapperOptions {
  std::chrono::seconds lease{3600};
  // The external port asked for; 0: the internal port. The last mapping's
  // port is kept by the caller so that others find this client where it was.
  uint16_t preferredExternalPort = 0;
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
  // Removes a mapping it holds (bounded: a few hundred milliseconds at most)
  // and joins the worker. Not from the Changed callback.
  void Stop();

private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace quorvil
