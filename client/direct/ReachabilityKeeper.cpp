#include "client/direct/ReachabilityKeeper.h"

#include "client/core/window/DialogControls.h"
#include "client/core/window/DialogIds.h"
#include "common/Event.h"
#include "common/ReachProtocol.h"
#include "common/StringRoutines.h"

#include <arpa/inet.h>
#include <chrono>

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

void ReachabilityKeeper::Stop() {
  // A loop that has stopped runs no more of our events: what it held of us
  // is ours to end.
  if (loop_.IsInLoopThread() || loop_.Stopped()) {
    Halt();
    return;
  }
  auto halted = std::make_shared<Event>();  // shared: the wait may give up first
  loop_.Post([this, halted] {
    Halt();
    halted->Set();
  });
  halted->WaitFor(kStopWait);
}

void ReachabilityKeeper::Halt() {
  if (stopped_) return;
  stopped_ = true;
  StopMapper();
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
  const uint64_t generation = ++mapperGeneration_;
  currentGeneration_->store(generation);
  PortMapperOptions options;
  options.lease = MappingLeaseFromEnvironment();
  options.preferredExternalPort = lastExternalPort_ ? lastExternalPort_ : memory_.recall ? memory_.recall() : 0;
  // Reports of a mapper that has been replaced are dropped.
  auto current = currentGeneration_;
  mapper_ = std::make_unique<PortMapper>(
      HostAddressOf(own), ntohs(static_cast<uint16_t>(own.port)),
      [this, current, generation](const PortMapping& mapping) {
        // On the mapper's thread: to the loop, which owns the model.
        if (current->load() != generation) return;
        Post([this, current, generation, mapping] {
          if (current->load() != generation) return;
          Carry(model_.MappingChanged(mapping));
          if (mapping.state == PortMapping::State::Mapped && model_.Announced() != model_.Own() &&
              mapping.externalPort != lastExternalPort_) {
            lastExternalPort_ = mapping.externalPort;
            if (memory_.keep) memory_.keep(mapping.externalPort);
          }
        });
      },
      options);
  mapper_->Start();
}

void ReachabilityKeeper::StopMapper() {
  currentGeneration_->store(0);
  if (!mapper_) return;
  mapper_->Stop();
  mapper_.reset();
}

}  // namespace quorvil
