#include "client/direct/portmap/PortMapper.h"

#include <optional>
#include <stop_token>
#include <thread>

#include "client/direct/portmap/BackgroundCall.h"
#include "client/direct/portmap/DefaultGateway.h"
#include "client/direct/portmap/LeaseSchedule.h"
#include "client/direct/portmap/ProtocolRace.h"
#include "client/direct/portmap/RouterClient.h"

namespace quorvil {

using Clock = std::chrono::steady_clock;

namespace {

// Removals that a stop left running past their wait (a slow router): a new
// mapper asks for nothing until they have ended, or their bound has passed,
// so that a late removal cannot delete the mapping it makes on the same
// port. Never freed, since a removal may end after the program's statics.
struct RemovalsInFlight {
  Mutex mutex;
  int count GUARDED_BY(mutex) = 0;
  std::shared_ptr<Notifier> ended = std::make_shared<Notifier>();

  int Count() {
    MutexLock lock(mutex);
    return count;
  }
  void Add(int delta) {
    {
      MutexLock lock(mutex);
      count += delta;
    }
    ended->Notify();
  }
};
RemovalsInFlight& Removals() {
  static auto* removals = new RemovalsInFlight;
  return *removals;
}

}  // namespace

std::string_view MappingProtocolName(MappingProtocol protocol) {
  switch (protocol) {
    case MappingProtocol::Upnp: return "UPnP";
    case MappingProtocol::NatPmp: return "NAT-PMP";
    case MappingProtocol::Pcp: return "PCP";
    case MappingProtocol::None: break;
  }
  return "";
}

// The mapper's thread and everything it keeps. Fields are the worker
// thread's alone, apart from the thread itself (the owner's); what other
// threads share lives in the Notifier and the background calls.
struct PortMapper::Worker {
  Worker(uint32_t internalAddress, uint16_t internalPort, Changed changed, PortMapperOptions options)
      : changed(std::move(changed)), options(std::move(options)) {
    settings.internalAddress = internalAddress;
    settings.internalPort = internalPort;
    settings.attempt = this->options.attempt;
    settings.upnpDiscoveryDelay = this->options.upnpDiscoveryDelay;
    wantedPort = this->options.preferredExternalPort ? this->options.preferredExternalPort : internalPort;
  }

  void Run(std::stop_token stop);
  bool Discover(std::stop_token stop);
  void Keep(std::stop_token stop);
  bool Remap(std::stop_token stop, LeaseSchedule& schedule);
  void Remove();
  void Report(const PortMapping& mapping);
  bool SleepUntil(Clock::time_point when, std::stop_token stop);

  // A router call made on a thread of its own and waited for with a bound.
  template <class Result, class Call>
  std::optional<Result> CallRouter(Call call, Clock::duration bound, std::stop_token stop) {
    BackgroundCall<Result> background(notifier, std::move(call));
    return Await(background, *notifier, Clock::now() + bound, stop);
  }
  Clock::duration CallBound() const { return options.attempt + options.attempt / 2; }

  Changed changed;
  const PortMapperOptions options;
  RouterClientSettings settings;
  std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
  std::shared_ptr<RouterClient> current;  // the client that holds the mapping
  PortMapping mapping;                    // as last reported
  bool reported = false;
  uint16_t wantedPort = 0;
  std::chrono::seconds leaseGranted{0};  // by the router, for the mapping Discover made
  std::jthread thread;
};

void PortMapper::Worker::Report(const PortMapping& next) {
  if (reported && next == mapping) return;
  reported = true;
  mapping = next;
  changed(mapping);
}

bool PortMapper::Worker::SleepUntil(Clock::time_point when, std::stop_token stop) {
  // Calls left behind may still notify; only the time or the stop ends this.
  while (!stop.stop_requested() && Clock::now() < when) notifier->WaitPast(notifier->Generation(), when, stop);
  return !stop.stop_requested();
}

void PortMapper::Worker::Run(std::stop_token stop) {
  Report({});
  auto removalsDeadline = Clock::now() + options.removal + CallBound();
  for (auto& removals = Removals(); removals.Count() > 0;) {
    uint64_t seen = removals.ended->Generation();
    if (removals.Count() == 0 || !removals.ended->WaitPast(seen, removalsDeadline, stop)) break;
  }
  while (!stop.stop_requested()) {
    if (Discover(stop)) {
      Keep(stop);
    } else if (!SleepUntil(Clock::now() + options.retryInterval, stop)) {
      break;
    }
    if (!stop.stop_requested()) Report({});
  }
  Remove();
}

// Asks every protocol at once whether the router speaks it, then the first
// that answered for the mapping. True once mapped.
bool PortMapper::Worker::Discover(std::stop_token stop) {
  settings.gateway = options.gateway ? options.gateway : DefaultGateway();
  std::vector<std::shared_ptr<RouterClient>> clients;
  for (auto protocol : options.protocols) {
    switch (protocol) {
      case MappingProtocol::Upnp: clients.push_back(MakeUpnpClient(settings)); break;
      case MappingProtocol::NatPmp: clients.push_back(MakeNatPmpClient(settings)); break;
      case MappingProtocol::Pcp: clients.push_back(MakePcpClient(settings)); break;
      case MappingProtocol::None: break;
    }
  }
  ProtocolRace race(options.protocols);
  std::vector<std::optional<BackgroundCall<RouterAnswer>>> probes;
  for (const auto& client : clients) probes.emplace_back(std::in_place, notifier, [client] { return client->Probe(); });
  std::shared_ptr<RouterClient> asked;
  std::optional<BackgroundCall<RouterAnswer>> request;
  auto requestDeadline = Clock::now();
  // Every call ends within its own bound; this one covers the lot.
  auto deadline = Clock::now() + CallBound() * static_cast<int>(clients.size() + 1) + options.upnpDiscoveryDelay * 2;
  while (!stop.stop_requested()) {
    uint64_t seen = notifier->Generation();
    for (size_t i = 0; i < clients.size(); ++i) {
      auto answer = probes[i] ? probes[i]->Take() : std::nullopt;
      if (!answer) continue;
      probes[i].reset();
      auto protocol = clients[i]->Protocol();
      if (answer->kind == RouterAnswer::Kind::Answered) race.Answered(protocol);
      else if (answer->kind == RouterAnswer::Kind::Refused) race.Refused(protocol, answer->detail);
      else race.Silent(protocol);
    }
    if (request) {
      auto answer = request->Take();
      if (!answer && Clock::now() >= requestDeadline) answer = RouterAnswer{};
      if (answer) {
        request.reset();
        if (answer->kind == RouterAnswer::Kind::Answered) {
          current = asked;
          wantedPort = answer->externalPort;
          Report({.state = PortMapping::State::Mapped,
                  .protocol = asked->Protocol(),
                  .externalAddress = answer->externalAddress,
                  .externalPort = answer->externalPort});
          leaseGranted = answer->lifetime;
          return true;
        }
        if (answer->kind == RouterAnswer::Kind::Refused) race.Refused(asked->Protocol(), answer->detail);
        else race.Silent(asked->Protocol());
      }
    }
    if (!request) {
      if (auto next = race.NextToAsk()) {
        for (const auto& client : clients) {
          if (client->Protocol() == *next) asked = client;
        }
        request.emplace(notifier, [client = asked, port = wantedPort, lease = options.lease] {
          return client->Map(port, lease);
        });
        requestDeadline = Clock::now() + CallBound();
        continue;
      }
      if (race.Over() || Clock::now() >= deadline) {
        Report(race.Outcome());
        return false;
      }
    }
    notifier->WaitPast(seen, request ? std::min(deadline, requestDeadline) : deadline, stop);
  }
  return false;
}

// Keeps the mapping: renewed at half time, checked in between, made again
// when the router forgot it. Returns when it is lost, or at a stop.
void PortMapper::Worker::Keep(std::stop_token stop) {
  LeaseSchedule schedule(options.checkInterval);
  schedule.Granted(Clock::now(), leaseGranted);
  while (SleepUntil(schedule.Next(), stop)) {
    if (schedule.WhatIsDue(Clock::now()) == LeaseSchedule::Due::Check) {
      auto holding = CallRouter<Holding>([client = current] { return client->Check(); }, CallBound(), stop);
      if (stop.stop_requested()) return;
      schedule.Checked(Clock::now());
      // A router that does not answer now may be restarting: the next check
      // or the renewal finds out.
      if (holding != Holding::Forgotten) continue;
    }
    if (!Remap(stop, schedule)) return;
  }
}

// Renews the mapping (or makes it again on a router that forgot it), asking
// for the same port; false when that failed and the mapping is lost.
bool PortMapper::Worker::Remap(std::stop_token stop, LeaseSchedule& schedule) {
  auto answer = CallRouter<RouterAnswer>(
      [client = current, port = wantedPort, lease = options.lease] { return client->Map(port, lease); }, CallBound(),
      stop);
  if (stop.stop_requested()) return false;
  if (!answer || answer->kind != RouterAnswer::Kind::Answered) {
    current.reset();
    return false;
  }
  wantedPort = answer->externalPort;
  schedule.Granted(Clock::now(), answer->lifetime);
  Report({.state = PortMapping::State::Mapped,
          .protocol = current->Protocol(),
          .externalAddress = answer->externalAddress,
          .externalPort = answer->externalPort});
  return true;
}

void PortMapper::Worker::Remove() {
  if (!current) return;
  auto bound = options.removal;
  // The stop has come already: this wait ends by its bound alone.
  Removals().Add(1);
  CallRouter<bool>([client = current, bound] {
    client->Unmap(bound);
    Removals().Add(-1);
    return true;
  }, bound, std::stop_token{});
  current.reset();
}

PortMapper::PortMapper(uint32_t internalAddress, uint16_t internalPort, Changed changed, PortMapperOptions options)
    : worker_(std::make_unique<Worker>(internalAddress, internalPort, std::move(changed), std::move(options))) {}

PortMapper::~PortMapper() { Stop(); }

void PortMapper::Start() {
  if (worker_->thread.joinable()) return;
  worker_->thread = std::jthread([worker = worker_.get()](std::stop_token stop) { worker->Run(stop); });
}

void PortMapper::Stop() {
  if (!worker_->thread.joinable()) return;
  worker_->thread.request_stop();
  worker_->thread.join();
}

}  // namespace quorvil
