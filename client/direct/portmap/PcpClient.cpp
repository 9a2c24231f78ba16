// PCP's MAP (RFC 6887), a small client of our own: there is no packaged library.
#include <optional>
#include <random>

#include "client/direct/portmap/LeaseSchedule.h"
#include "client/direct/portmap/PcpMessage.h"
#include "client/direct/portmap/RouterClient.h"
#include "client/direct/portmap/UdpExchange.h"
#include "common/Mutex.h"

namespace quorvil {
namespace {

constexpr uint8_t kTcp = 6;

// Speaks PCP over one UDP socket, one exchange at a time under mutex_. Every call goes through
// Ask, which picks the matching answer out of the packets that arrive and updates restarted_, and
// only Check reads that.
class PcpClient final : public RouterClient {
public:
  explicit PcpClient(const RouterClientSettings& settings) : settings_(settings), socket_(settings.gateway, kPcpPort) {
    std::random_device random;
    // Drawn once for the client's life: the router ties a mapping to its nonce, and a renewal or
    // removal with another one would be refused.
    for (auto& byte : nonce_) byte = static_cast<uint8_t>(random());
    // The router compares this address with the packet's source and answers ADDRESS_MISMATCH when
    // they differ.
    clientAddress_ = settings.internalAddress ? settings.internalAddress : socket_.LocalAddress();
  }

  MappingProtocol Protocol() const override { return MappingProtocol::Pcp; }

  RouterAnswer Probe() override {
    MutexLock lock(mutex_);
    auto response = Ask(BuildPcpAnnounce(clientAddress_), PcpOpcode::Announce, settings_.attempt);
    if (!response) return {};
    // A router that knows PCP but not ANNOUNCE still answers MAP.
    return {.kind = RouterAnswer::Kind::Answered};
  }

  RouterAnswer Map(uint16_t externalPort, std::chrono::seconds lease) override {
    MutexLock lock(mutex_);
    auto response = Ask(MapRequest(externalPort, static_cast<uint32_t>(lease.count())), PcpOpcode::Map,
                        settings_.attempt);
    if (!response) return {};
    // A success without an external port gives no mapping to report, so it is treated as a
    // refusal.
    if (response->result != 0 || response->externalPort == 0) {
      return {.kind = RouterAnswer::Kind::Refused, .detail = std::string(PcpResultName(response->result))};
    }
    // Kept so that Unmap knows there is something to remove.
    mappedPort_ = response->externalPort;
    return {.kind = RouterAnswer::Kind::Answered,
            .externalAddress = response->externalAddress,
            .externalPort = response->externalPort,
            .lifetime = std::chrono::seconds(response->lifetime)};
  }

  Holding Check() override {
    MutexLock lock(mutex_);
    // ANNOUNCE leaves the mapping alone; its answer is wanted for the epoch.
    auto response = Ask(BuildPcpAnnounce(clientAddress_), PcpOpcode::Announce, settings_.attempt);
    if (!response) return Holding::Silent;
    // Ask has just set restarted_ from this answer; without an answer it would still hold the
    // previous verdict.
    return restarted_ ? Holding::Forgotten : Holding::Held;
  }

  void Unmap(std::chrono::milliseconds bound) override {
    MutexLock lock(mutex_);
    if (mappedPort_ == 0) return;
    // A lifetime of 0 deletes the mapping. The result is not looked at, and the port is cleared
    // either way.
    Ask(MapRequest(0, 0), PcpOpcode::Map, bound);
    mappedPort_ = 0;
  }

private:
  // Mapping, renewal and removal share the nonce, protocol and internal port, by which the router
  // recognises the mapping.
  std::vector<uint8_t> MapRequest(uint16_t externalPort, uint32_t lifetime) REQUIRES(mutex_) {
    return BuildPcpMap({.clientAddress = clientAddress_,
                        .lifetime = lifetime,
                        .nonce = nonce_,
                        .protocol = kTcp,
                        .internalPort = settings_.internalPort,
                        .suggestedExternalPort = externalPort});
  }

  // Sends the request until its answer comes; notes the router's epoch, and
  // whether it shows a restart since the last answer.
  std::optional<PcpResponse> Ask(const std::vector<uint8_t>& request, PcpOpcode opcode,
                                 std::chrono::milliseconds bound) REQUIRES(mutex_) {
    std::optional<PcpResponse> answer;
    // A local copy, so the lambda need not read the guarded field.
    const PcpNonce nonce = nonce_;
    socket_.Exchange(
        request,
        [&](std::span<const uint8_t> packet) {
          auto response = ParsePcpResponse(packet);
          if (!response || response->opcode != opcode) return false;
          // Only a success must match the nonce and port. A refusal may come without the MAP body,
          // and its nonce and port are then left at zero, so comparing them would drop it.
          if (opcode == PcpOpcode::Map && response->result == 0 &&
              (response->nonce != nonce || response->internalPort != settings_.internalPort)) {
            return false;
          }
          answer = response;
          return true;
        },
        bound);
    if (answer) {
      auto now = std::chrono::steady_clock::now();
      // With epoch 5000 before and 12 an answer 160 s later, 5140 was expected, so the router
      // restarted. Refusals carry an epoch too and count here.
      restarted_ = epochAt_ && EpochShowsRestart(epoch_, answer->epoch,
                                                 std::chrono::duration_cast<std::chrono::seconds>(now - *epochAt_));
      epoch_ = answer->epoch;
      epochAt_ = now;
    }
    return answer;
  }

  const RouterClientSettings settings_;
  Mutex mutex_;
  UdpExchange socket_ GUARDED_BY(mutex_);
  PcpNonce nonce_ GUARDED_BY(mutex_){};
  uint32_t clientAddress_ GUARDED_BY(mutex_) = 0;
  uint16_t mappedPort_ GUARDED_BY(mutex_) = 0;
  uint32_t epoch_ GUARDED_BY(mutex_) = 0;
  // Empty until the first answer, which therefore shows no restart.
  std::optional<std::chrono::steady_clock::time_point> epochAt_ GUARDED_BY(mutex_);
  bool restarted_ GUARDED_BY(mutex_) = false;
};

}  // namespace

std::shared_ptr<RouterClient> MakePcpClient(const RouterClientSettings& settings) {
  return std::make_shared<PcpClient>(settings);
}

}  // namespace quorvil
