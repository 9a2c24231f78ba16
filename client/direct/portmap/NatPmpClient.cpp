// NAT-PMP (RFC 6886) through libnatpmp, driven through its non-blocking calls
// with a bounded wait of our own: left to itself it repeats a request nine
// times over about 127 seconds when the router drops it.
#include <arpa/inet.h>
#define ENABLE_STRNATPMPERR  // its declaration is behind this switch
#include <natpmp.h>
#include <poll.h>

#include <algorithm>
#include <optional>

#include "client/direct/portmap/LeaseSchedule.h"
#include "client/direct/portmap/RouterClient.h"
#include "common/Mutex.h"

namespace quorvil {
namespace {

// Probe, Map, Check and Unmap each hold mutex_ for their whole exchange, since natpmp_ has one
// socket and one pending request; a second caller waits. Ask runs the exchange and notes the
// router's epoch, PublicAddress and Map keep what the answers say, and Check compares the next
// answer with that.
class NatPmpClient final : public RouterClient {
public:
  explicit NatPmpClient(const RouterClientSettings& settings) : settings_(settings) {
    // The 1 makes libnatpmp use the gateway given here instead of looking one up itself; it takes
    // network byte order. With no gateway, or when this fails, open_ stays false and Ask returns
    // an error without sending.
    open_ = settings.gateway != 0 && initnatpmp(&natpmp_, 1, htonl(settings.gateway)) == 0;
  }
  ~NatPmpClient() override {
    if (open_) closenatpmp(&natpmp_);
  }

  MappingProtocol Protocol() const override { return MappingProtocol::NatPmp; }

  // Asking for the public address makes no mapping, and the address it stores saves Map a request.
  RouterAnswer Probe() override {
    MutexLock lock(mutex_);
    return PublicAddress(settings_.attempt);
  }

  RouterAnswer Map(uint16_t externalPort, std::chrono::seconds lease) override {
    MutexLock lock(mutex_);
    // A NAT-PMP mapping answer does not carry the public address, so it must be known before.
    // Check refreshes it, so a mapping made again after a change of address reports the new one.
    if (externalAddress_ == 0) {
      if (auto address = PublicAddress(settings_.attempt); address.kind != RouterAnswer::Kind::Answered) return address;
    }
    natpmpresp_t response;
    int result = Ask(
        [&] {
          return sendnewportmappingrequest(&natpmp_, NATPMP_PROTOCOL_TCP, settings_.internalPort, externalPort,
                                           static_cast<uint32_t>(lease.count()));
        },
        &response, settings_.attempt);
    // A failure leaves mappedPort_ as it was, so Unmap still tries to remove an earlier mapping.
    if (result != 0) return Failure(result);
    // The router may grant another port than the one asked for; this is the one reported.
    mappedPort_ = response.pnu.newportmapping.mappedpublicport;
    return {.kind = RouterAnswer::Kind::Answered,
            .externalAddress = externalAddress_,
            .externalPort = mappedPort_,
            .lifetime = std::chrono::seconds(response.pnu.newportmapping.lifetime)};
  }

  Holding Check() override {
    MutexLock lock(mutex_);
    // Taken first, because PublicAddress overwrites externalAddress_.
    uint32_t before = externalAddress_;
    auto answer = PublicAddress(settings_.attempt);
    if (answer.kind == RouterAnswer::Kind::Silent) return Holding::Silent;
    // After an answer, restarted_ comes from this same exchange, through NoteEpoch. A changed
    // public address also counts as forgotten, so that the mapper maps again and reports it.
    return restarted_ || answer.externalAddress != before ? Holding::Forgotten : Holding::Held;
  }

  void Unmap(std::chrono::milliseconds bound) override {
    MutexLock lock(mutex_);
    if (mappedPort_ == 0) return;
    natpmpresp_t response;
    // A lifetime of 0 and an external port of 0 delete the mapping.
    Ask([&] { return sendnewportmappingrequest(&natpmp_, NATPMP_PROTOCOL_TCP, settings_.internalPort, 0, 0); },
        &response, bound);
    // Cleared whatever the router said, so a second Unmap sends nothing.
    mappedPort_ = 0;
  }

private:
  RouterAnswer PublicAddress(std::chrono::milliseconds bound) REQUIRES(mutex_) {
    natpmpresp_t response;
    int result = Ask([&] { return sendpublicaddressrequest(&natpmp_); }, &response, bound);
    if (result != 0) return Failure(result);
    externalAddress_ = ntohl(response.pnu.publicaddress.addr.s_addr);
    return {.kind = RouterAnswer::Kind::Answered, .externalAddress = externalAddress_};
  }

  // The codes are negative, so the range of refusals runs downwards, from UNDEFINEDERROR to
  // OUTOFRESOURCES.
  static RouterAnswer Failure(int result) {
    // The router's own refusals; the rest means nothing answered.
    if (result <= NATPMP_ERR_UNDEFINEDERROR && result >= NATPMP_ERR_OUTOFRESOURCES) {
      return {.kind = RouterAnswer::Kind::Refused, .detail = strnatpmperr(result)};
    }
    return {};
  }

  // Sends with send, then reads the answer, repeating the request on
  // libnatpmp's schedule, until bound. 0, or a NATPMP_ERR_ code.
  template <class Send>
  int Ask(Send send, natpmpresp_t* response, std::chrono::milliseconds bound) REQUIRES(mutex_) {
    if (!open_) return NATPMP_ERR_CANNOTGETGATEWAY;
    auto deadline = std::chrono::steady_clock::now() + bound;
    // libnatpmp's send calls return the number of bytes sent, so only a negative value is an
    // error.
    if (int sent = send(); sent < 0) return sent;
    // Set to now, so the first refusal is answered by a new request at once. Refused again 10 ms
    // after that, the loop sleeps the remaining 240 ms.
    auto resendAt = std::chrono::steady_clock::now();
    for (;;) {
      int result = readnatpmpresponseorretry(&natpmp_, response);
      auto now = std::chrono::steady_clock::now();
      // Past the deadline a refusal is returned as it is, and Failure counts it as no answer.
      if (result == NATPMP_ERR_RECVFROM && now < deadline) {
        // Refused (ICMP port unreachable), which ends libnatpmp's request: a
        // router's service that is starting refuses for a moment, so ask
        // again, at most every 250 ms.
        if (now < resendAt) {
          // With no descriptors to watch, poll is a plain sleep.
          pollfd none{-1, 0, 0};
          ::poll(&none, 0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(resendAt - now).count()));
        }
        resendAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        if (int sent = send(); sent < 0) return sent;
        continue;
      }
      if (result != NATPMP_TRYAGAIN) {
        if (result == 0) NoteEpoch(response->epoch);
        return result;
      }
      // The code libnatpmp itself gives when its repeats run out.
      if (now >= deadline) return NATPMP_ERR_NOGATEWAYSUPPORT;
      timeval retry{};
      getnatpmprequesttimeout(&natpmp_, &retry);
      // Until libnatpmp's next repeat or the deadline, whichever is nearer. The extra 1 ms makes
      // up for the division: 249600 us gives 250 ms, not 249, which would wake the loop too early.
      auto wait = std::min(std::chrono::milliseconds(retry.tv_sec * 1000 + retry.tv_usec / 1000 + 1),
                           std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      // An arriving packet ends the wait early; after a timeout the next read call repeats the
      // request if it is due.
      pollfd readable{natpmp_.s, POLLIN, 0};
      ::poll(&readable, 1, static_cast<int>(wait.count()));
    }
  }

  void NoteEpoch(uint32_t epoch) REQUIRES(mutex_) {
    auto now = std::chrono::steady_clock::now();
    // The first answer has nothing to be compared with and never shows a restart. Each answer then
    // becomes the base for the next, so a restart shows only in the first exchange after it.
    restarted_ = epochAt_ && EpochShowsRestart(epoch_, epoch,
                                               std::chrono::duration_cast<std::chrono::seconds>(now - *epochAt_));
    epoch_ = epoch;
    epochAt_ = now;
  }

  const RouterClientSettings settings_;
  Mutex mutex_;
  natpmp_t natpmp_ GUARDED_BY(mutex_){};
  // Set only in the constructor, so it is read without the mutex.
  bool open_ = false;
  uint32_t externalAddress_ GUARDED_BY(mutex_) = 0;
  // 0 while there is no mapping to remove.
  uint16_t mappedPort_ GUARDED_BY(mutex_) = 0;
  uint32_t epoch_ GUARDED_BY(mutex_) = 0;
  std::optional<std::chrono::steady_clock::time_point> epochAt_ GUARDED_BY(mutex_);
  bool restarted_ GUARDED_BY(mutex_) = false;
};

}  // namespace

// Shared, because a background call keeps its own reference and may outlast the mapper's.
std::shared_ptr<RouterClient> MakeNatPmpClient(const RouterClientSettings& settings) {
  return std::make_shared<NatPmpClient>(settings);
}

}  // namespace quorvil
