#include "client/direct/ReachabilityKeeper.h"

#include "client/core/window/DialogControls.h"
#include "client/core/window/DialogIds.h"
#include "common/Event.h"
#include "common/ReachProtocol.h"
#include "common/StringRoutines.h"

#include <arpa/inet.h>
#include <chrono>
#include <utility>

#include <cstdlib>

namespace quorvil {
namespace {

// The lease asked of the router; tests shorten it to see renewals
// (QUORVIL_MAPPING_LEASE_S, in seconds).
std::chrono::seconds MappingLeaseFromEnvironment() {
  constexpr std::chrono::seconds kLease{3600};
  const char* text = std::getenv("QUORVIL_MAPPING_LEASE_S");
  bool valid = false;
  const int32_t seconds = text ? StrToInt(text, &valid) : 0;
  return valid && seconds > 0 ? std::chrono::seconds(seconds) : kLease;
}

}  // namespace

namespace {

// How long a Stop from another thread waits for the loop: the mapper's own
// removal of its mapping, and room.
constexpr std::chrono::milliseconds kStopWait{2000};

}  // namespace

ReachabilityKeeper::ReachabilityKeeper(EventLoop& loop, LobbyLink* lobby, MainDialogPort* dialog,
                                       ExternalPortMemory memory)
    : loop_(loop), lobby_(lobby), dialog_(dialog), memory_(std::move(memory)) {}

ReachabilityKeeper::~ReachabilityKeeper() { Stop(); }

void ReachabilityKeeper::Start(bool forwarding) {
  Post([this, forwarding] { Carry(model_.ForwardingChanged(forwarding)); });
}

void ReachabilityKeeper::Stop(std::function<void()> stopped) {
  // A loop that has stopped runs no more of our events: what it held of us
  // is ours to end.
  if (loop_.IsInLoopThread() || loop_.Stopped()) {
    Halt(std::move(stopped));
    return;
  }
  auto halted = std::make_shared<Event>();  // shared: the wait may give up first
  loop_.Post([this, halted, stopped = std::move(stopped)]() mutable {
    Halt([halted, stopped = std::move(stopped)] {
      if (stopped) stopped();
      halted->Set();
    });
  });
  halted->WaitFor(kStopWait);
}

void ReachabilityKeeper::Halt(std::function<void()> stopped) {
  if (stopped) whenStopped_.push_back(std::move(stopped));
  if (!stopped_) {
    stopped_ = true;
    StopMapper();
  }
  // A loop that no longer runs tells no mapper's end: their removals go on
  // alone, within their bound.
  if (loop_.Stopped()) ending_.clear();
  if (ending_.empty()) TellStopped();
}

void ReachabilityKeeper::TellStopped() {
  for (auto& stopped : std::exchange(whenStopped_, {})) stopped();
}

void ReachabilityKeeper::Post(std::function<void()> event) {
  loop_.Post([this, event = std::move(event)] {
    if (!stopped_) event();
  });
}

void ReachabilityKeeper::ListenerOpened(DirectAddress own) {
  Post([this, own] {
    StopMapper();
    Carry(model_.ListenerOpened(own));
    if (model_.Forwarding()) StartMapper();
  });
}

void ReachabilityKeeper::ListenerClosed() {
  Post([this] {
    StopMapper();
    Carry(model_.ListenerClosed());
  });
}

void ReachabilityKeeper::SetForwarding(bool on) {
  Post([this, on] {
    if (on == model_.Forwarding()) return;
    StopMapper();
    Carry(model_.ForwardingChanged(on));
    if (on) StartMapper();
  });
}

void ReachabilityKeeper::LobbyChanged(bool checks, bool lanAddresses) {
  Post([this, checks, lanAddresses] { Carry(model_.LobbyChanged(checks, lanAddresses)); });
}

void ReachabilityKeeper::CheckAnswered(const lobby::DirectCheckAnswer& answer) {
  Post([this, answer] { Carry(model_.CheckAnswered(answer)); });
}

void ReachabilityKeeper::Carry(const Reachability::Steps& steps) {
  if (steps.announce && lobby_) lobby_->AnnounceDirectAddress(steps.announce->ip, steps.announce->port);
  if (steps.lanAddress && lobby_) lobby_->PostLine(lobby::SetLanAddrLine(steps.lanAddress->ip, steps.lanAddress->port));
  if (steps.askCheck && !(lobby_ && lobby_->PostLine(lobby::kCheckDirectAddr))) model_.CheckNotSent();
  if (steps.line) SetDlgItemString(dialog_, kReachabilityLine, *steps.line);
}

void ReachabilityKeeper::StartMapper() {
  const DirectAddress own = model_.Own();
  if (own.ip == -1) return;
  // A machine whose own address is the loopback has no network, so no router
  // to ask (and the router libraries would only complain of it).
  if ((HostAddressOf(own) >> 24) == 127) {
    Carry(model_.MappingChanged({PortMapping::State::NoRouter, MappingProtocol::None, 0, 0, "no network"}));
    return;
  }
  PortMapperOptions options;
  options.lease = MappingLeaseFromEnvironment();
  options.preferredExternalPort = lastExternalPort_ ? lastExternalPort_ : memory_.recall ? memory_.recall() : 0;
  // A mapper stops reporting at its Stop: what comes is the current one's.
  mapper_ = std::make_unique<PortMapper>(loop_, HostAddressOf(own), ntohs(static_cast<uint16_t>(own.port)),
                                         [this](const PortMapping& mapping) { MappingChanged(mapping); }, options);
  mapper_->Start();
}

void ReachabilityKeeper::MappingChanged(const PortMapping& mapping) {
  Carry(model_.MappingChanged(mapping));
  if (mapping.state == PortMapping::State::Mapped && model_.Announced() != model_.Own() &&
      mapping.externalPort != lastExternalPort_) {
    lastExternalPort_ = mapping.externalPort;
    if (memory_.keep) memory_.keep(mapping.externalPort);
  }
}

// The mapper's removal runs on; the mapper lives until it has ended.
void ReachabilityKeeper::StopMapper() {
  if (!mapper_) return;
  PortMapper* mapper = mapper_.get();
  ending_.push_back(std::move(mapper_));
  mapper->Stop([this, mapper] { MapperEnded(mapper); });
}

void ReachabilityKeeper::MapperEnded(PortMapper* mapper) {
  std::erase_if(ending_, [mapper](const std::unique_ptr<PortMapper>& ending) { return ending.get() == mapper; });
  if (stopped_ && ending_.empty()) TellStopped();
}

}  // namespace quorvil
