#pragma once
// One protocol's conversation with the home router about the listener's
// mapping. Every call blocks for a bounded time (the attempt time, a few
// seconds at most) and is made on a BackgroundCall's thread, never on the
// mapper's loop; each client serialises the calls made on it with a lock of
// its own, because a call the mapper stopped waiting for (its bound passed,
// or the stop came) may still run when the next one or the removal comes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "client/direct/portmap/PortMapper.h"

namespace quorvil {

struct RouterAnswer {
  enum class Kind { Silent, Answered, Refused };
  Kind kind = Kind::Silent;
  uint32_t externalAddress = 0;  // host byte order; 0 when the answer has none
  uint16_t externalPort = 0;
  std::chrono::seconds lifetime{0};
  std::string detail{};  // why it refused, for the log
};

enum class Holding { Held, Forgotten, Silent };

class RouterClient {
public:
  virtual ~RouterClient() = default;
  virtual MappingProtocol Protocol() const = 0;
  // Whether the router speaks the protocol at all.
  virtual RouterAnswer Probe() = 0;
  // Makes or renews the mapping of the listener's port, asking for
  // externalPort on the internet side and a lease of that length.
  virtual RouterAnswer Map(uint16_t externalPort, std::chrono::seconds lease) = 0;
  // Whether the router still holds the mapping Map made.
  virtual Holding Check() = 0;
  // Removes the mapping; waits for the router's answer at most bound.
  virtual void Unmap(std::chrono::milliseconds bound) = 0;
};

// Where the listener is and how long one attempt may take: what every client is made with.
struct RouterClientSettings {
  uint32_t gateway = 0;          // host byte order; 0: none known
  uint32_t internalAddress = 0;  // 0: the address the system sends to the router from
  uint16_t internalPort = 0;
  std::chrono::milliseconds attempt{2000};
  std::chrono::milliseconds upnpDiscoveryDelay{500};
};

std::shared_ptr<RouterClient> MakeUpnpClient(const RouterClientSettings& settings);
std::shared_ptr<RouterClient> MakeNatPmpClient(const RouterClientSettings& settings);
std::shared_ptr<RouterClient> MakePcpClient(const RouterClientSettings& settings);

}  // namespace quorvil
