// UPnP IGD through libminiupnpc. Its calls block: the discovery for its
// delay, each SOAP exchange for up to the library's own socket time-outs,
// which is why every call runs on a BackgroundCall's thread.
#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstring>
#include <string>

#include "client/direct/portmap/RouterClient.h"
#include "common/Mutex.h"

namespace quorvil {
namespace {

// Errors the router itself reports come back as these positive codes, while the library's own
// failures are negative; Map and Check tell a refusal from silence by that sign.
constexpr int kNoSuchEntry = 714;
constexpr int kConflictInMappingEntry = 718;
constexpr int kOnlyPermanentLeases = 725;
constexpr char kDescription[] = "Quorvil invitations";

std::string Dotted(uint32_t address) {
  in_addr value{htonl(address)};
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

// Probe has to come first: it finds the gateway and fills urls_, data_ and the addresses that the
// other calls work with. Map then records the port it got in mappedPort_, which Check and Unmap
// use to name the mapping. Each of these calls holds mutex_ for its whole length, router exchanges
// included, so a later call waits for an earlier one to finish.
class UpnpClient final : public RouterClient {
public:
  explicit UpnpClient(const RouterClientSettings& settings) : settings_(settings) {}
  ~UpnpClient() override {
    if (found_) FreeUPNPUrls(&urls_);
  }

  MappingProtocol Protocol() const override { return MappingProtocol::Upnp; }

  RouterAnswer Probe() override {
    MutexLock lock(mutex_);
    // One search type, and a short delay: with no router, the library would
    // otherwise wait its delay once for each of four types.
    static const char* const kTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", nullptr};
    int error = 0;
    UPNPDev* devices = upnpDiscoverDevices(kTypes, static_cast<int>(settings_.upnpDiscoveryDelay.count()), nullptr,
                                           nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    if (!devices) return {};
    char lanAddress[64] = "";
    // 2 ("not connected") comes from routers that map all the same; an
    // external address decides.
    int valid = UPNP_GetValidIGD(devices, &urls_, &data_, lanAddress, sizeof lanAddress);
    // The list can go already: what later calls need has been copied into urls_ and data_.
    freeUPNPDevlist(devices);
    if (valid == 0) return {};
    // Set before the device is judged, because urls_ is filled even for a device that is no
    // gateway and the destructor must free it.
    found_ = true;
    if (valid != 1 && valid != 2) {
      return {.kind = RouterAnswer::Kind::Refused, .detail = "the device found is no internet gateway"};
    }
    in_addr lan{};
    // The address this host reached the router from; Map names it as the mapping's target when the
    // settings give no internal address.
    if (inet_pton(AF_INET, lanAddress, &lan) == 1) lanAddress_ = ntohl(lan.s_addr);
    char external[40] = "";
    int result = UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, external);
    in_addr address{};
    if (result != UPNPCOMMAND_SUCCESS || inet_pton(AF_INET, external, &address) != 1 || address.s_addr == 0) {
      return {.kind = RouterAnswer::Kind::Refused, .detail = "the router has no external address"};
    }
    // Kept for Map, which reports this address without asking the router again.
    externalAddress_ = ntohl(address.s_addr);
    return {.kind = RouterAnswer::Kind::Answered, .externalAddress = externalAddress_};
  }

  RouterAnswer Map(uint16_t externalPort, std::chrono::seconds lease) override {
    MutexLock lock(mutex_);
    if (!found_) return {};
    if (externalPort == 0) externalPort = settings_.internalPort;
    std::string internalPort = std::to_string(settings_.internalPort);
    std::string client = Dotted(settings_.internalAddress ? settings_.internalAddress : lanAddress_);
    const char* controlUrl = urls_.controlURL;
    const char* serviceType = data_.first.servicetype;
    // Some routers keep only mappings without an end (a lease of 0).
    bool permanent = permanentOnly_;
    // Reads permanent at each call, so the same add sends "3600" for an hour's lease at first and
    // "0" once permanent is set.
    auto leaseText = [&] { return std::to_string(permanent ? 0 : lease.count()); };
    auto add = [&](uint16_t port) {
      return UPNP_AddPortMapping(controlUrl, serviceType, std::to_string(port).c_str(), internalPort.c_str(),
                                 client.c_str(), kDescription, "TCP", nullptr, leaseText().c_str());
    };
    int result = add(externalPort);
    if (result == kOnlyPermanentLeases) {
      // Remembered in the field too, so that later renewals ask for a permanent mapping straight
      // away instead of being refused first.
      permanentOnly_ = permanent = true;
      result = add(externalPort);
    }
    if (result == kConflictInMappingEntry) {
      // Another host holds the port: let the router choose one.
      char reserved[8] = "";
      result = UPNP_AddAnyPortMapping(controlUrl, serviceType, std::to_string(externalPort).c_str(),
                                      internalPort.c_str(), client.c_str(), kDescription, "TCP", nullptr,
                                      leaseText().c_str(), reserved);
      // The router's choice replaces the port asked for, so that the answer, Check and Unmap all
      // name the port really mapped.
      if (result == UPNPCOMMAND_SUCCESS) externalPort = static_cast<uint16_t>(std::atoi(reserved));
    }
    if (result != UPNPCOMMAND_SUCCESS) {
      if (result < 0) return {};  // no answer over HTTP
      const char* reason = strupnperror(result);
      // strupnperror returns null for a code it has no text for; the number then stands in the log
      // instead.
      return {.kind = RouterAnswer::Kind::Refused, .detail = reason ? reason : "UPnP error " + std::to_string(result)};
    }
    mappedPort_ = externalPort;
    // The lifetime is the lease asked for even when the mapping was made permanent, so a caller
    // that renews by it goes on doing so.
    return {.kind = RouterAnswer::Kind::Answered,
            .externalAddress = externalAddress_,
            .externalPort = externalPort,
            .lifetime = lease};
  }

  Holding Check() override {
    MutexLock lock(mutex_);
    // Without a mapping made by Map there is nothing to ask the router about.
    if (!found_ || mappedPort_ == 0) return Holding::Forgotten;
    char client[40] = "", port[6] = "", description[80] = "", enabled[4] = "", duration[16] = "";
    int result = UPNP_GetSpecificPortMappingEntry(urls_.controlURL, data_.first.servicetype,
                                                  std::to_string(mappedPort_).c_str(), "TCP", nullptr, client, port,
                                                  description, enabled, duration);
    if (result == kNoSuchEntry) return Holding::Forgotten;
    // An error the router reports counts as a lost mapping, but a failed exchange says nothing
    // about it and stays Silent.
    if (result != UPNPCOMMAND_SUCCESS) return result < 0 ? Holding::Silent : Holding::Forgotten;
    bool ours = std::atoi(port) == settings_.internalPort;
    return ours ? Holding::Held : Holding::Forgotten;
  }

  void Unmap(std::chrono::milliseconds) override {
    // The library's own time-outs bound this; the mapper stops waiting for it sooner.
    MutexLock lock(mutex_);
    // The lock has waited for a Map still running, so a mapping it made late is seen here and
    // removed as well.
    if (!found_ || mappedPort_ == 0) return;
    UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, std::to_string(mappedPort_).c_str(), "TCP",
                           nullptr);
    // Cleared whatever the router answered: a second Unmap does nothing, and Check reports
    // Forgotten until Map succeeds again.
    mappedPort_ = 0;
  }

private:
  const RouterClientSettings settings_;
  Mutex mutex_;
  // True once urls_ and data_ are filled; guards their use and their release.
  bool found_ GUARDED_BY(mutex_) = false;
  UPNPUrls urls_ GUARDED_BY(mutex_){};
  IGDdatas data_ GUARDED_BY(mutex_){};
  uint32_t lanAddress_ GUARDED_BY(mutex_) = 0;
  uint32_t externalAddress_ GUARDED_BY(mutex_) = 0;
  // External port of the mapping held, 0 for none.
  uint16_t mappedPort_ GUARDED_BY(mutex_) = 0;
  bool permanentOnly_ GUARDED_BY(mutex_) = false;
};

}  // namespace

std::shared_ptr<RouterClient> MakeUpnpClient(const RouterClientSettings& settings) {
  return std::make_shared<UpnpClient>(settings);
}

}  // namespace quorvil
