#include "client/direct/portmap/PortMapper.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "client/direct/portmap/BackgroundCall.h"
#include "client/direct/portmap/DefaultGateway.h"
#include "client/direct/portmap/LeaseSchedule.h"
#include "client/direct/portmap/LoopInbox.h"
#include "client/direct/portmap/ProtocolRace.h"
#include "client/direct/portmap/RouterClient.h"
#include "common/EventLoop.h"

namespace quorvil {

using Clock = std::chrono::steady_clock;

namespace {

// Removals that a stop left running past its wait (a slow router): a new
// mapper asks for nothing until they have ended, or their bound has passed,
// so that a late removal cannot delete the mapping it makes on the same
// port. Never freed, since a removal may end after the program's statics.
struct RemovalsInFlight {
  Mutex mutex;
  int count GUARDED_BY(mutex) = 0;
  std::vector<std::function<void()>> waiting GUARDED_BY(mutex);

  void Began() {
    MutexLock lock(mutex);
    ++count;
  }
  // On the removal's thread.
  void Ended() {
    std::vector<std::function<void()>> ready;
    {
      MutexLock lock(mutex);
      if (--count == 0) ready.swap(waiting);
    }
    for (auto& then : ready) then();
  }
  // True when none is running; otherwise then is called, on the thread of
  // the last removal, once they have all ended.
  bool NoneOr(std::function<void()> then) {
    MutexLock lock(mutex);
    if (count == 0) return true;
    waiting.push_back(std::move(then));
    return false;
  }
};
RemovalsInFlight& Removals() {
  static auto* removals = new RemovalsInFlight;
  return *removals;
}

std::chrono::milliseconds Until(Clock::time_point when) {
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()));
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

// The mapper's state and steps, all on the loop's thread. At most one timer
// of the phase (a discovery's bound, the retry, the next check or renewal)
// and one router call waited for (the request, check, renewal or removal,
// with a timer for its own bound) are live at a time, besides the probes of
// a discovery. Timers are cancelled when their phase passes; a call's
// result, which cannot be, is dropped by its number.
struct PortMapper::Machine {
  enum class Phase {
    Idle,              // not started
    AwaitingRemovals,  // an earlier mapper's removals are still running
    Discovering,       // the protocols' probes, then the mapping request
    AwaitingRetry,     // no router mapped: asks again after retryInterval
    Keeping,           // mapped: waits for the next check or renewal
    Checking,          // asking whether the router still holds it
    Renewing,          // mapping again (renewal, or the router forgot it)
    Removing,          // stopping: the router removes the mapping
    Stopped,
  };

  Machine(EventLoop& loop, uint32_t internalAddress, uint16_t internalPort, Changed changed, PortMapperOptions options)
      : loop(loop), changed(std::move(changed)), options(std::move(options)), schedule(this->options.checkInterval) {
    settings.internalAddress = internalAddress;
    settings.internalPort = internalPort;
    settings.attempt = this->options.attempt;
    settings.upnpDiscoveryDelay = this->options.upnpDiscoveryDelay;
    wantedPort = this->options.preferredExternalPort ? this->options.preferredExternalPort : internalPort;
  }
  ~Machine() {
    inbox->Close();
    CancelTimers();
  }

  void Start();
  void Stop(std::function<void()> stopped);

  void AwaitRemovals();
  void Discover();
  void Probed(size_t index, const RouterAnswer& answer);
  void AskNext();
  void RequestAnswered(const RouterAnswer& answer);
  void TimeIsUp();
  void DiscoveryFailed();
  void Keep();
  void Due();
  void Renew();
  void Lost();
  void End();
  void Report(const PortMapping& mapping);

  // The phase's one timer: a later After replaces it.
  void After(std::chrono::milliseconds delay, void (Machine::*step)());
  // A router call waited for, at most bound: done gets its result, or
  // nullopt when the bound passed first.
  template <class Result>
  void Call(std::function<Result()> call, std::chrono::milliseconds bound,
            std::function<void(std::optional<Result>)> done);
  void CancelTimers();
  void MakeClients();
  std::chrono::milliseconds CallBound() const { return options.attempt + options.attempt / 2; }

  EventLoop& loop;
  const std::shared_ptr<LoopInbox> inbox = std::make_shared<LoopInbox>(loop);
  Changed changed;
  const PortMapperOptions options;
  RouterClientSettings settings;
  Phase phase = Phase::Idle;
  EventLoop::TimerId timer = EventLoop::kNoTimer;
  EventLoop::TimerId callTimer = EventLoop::kNoTimer;
  uint64_t step = 0;  // the number of the call (or the wait for removals) waited for; the next step passes it
  std::vector<std::function<void()>> whenStopped;

  std::shared_ptr<RouterClient> current;  // the client that holds the mapping
  PortMapping mapping;                    // as last reported
  bool reported = false;
  uint16_t wantedPort = 0;
  LeaseSchedule schedule;

  // The discovery's: one client per protocol, the race among them.
  uint64_t discovery = 0;  // its number; probes of an earlier one are dropped
  std::vector<std::shared_ptr<RouterClient>> clients;
  std::optional<ProtocolRace> race;
  std::shared_ptr<RouterClient> asked;  // the client the request went to, while it runs
  bool timeIsUp = false;                // the discovery's bound passed while the request ran
};

void PortMapper::Machine::Report(const PortMapping& next) {
  if (reported && next == mapping) return;
  reported = true;
  mapping = next;
  changed(mapping);
}

void PortMapper::Machine::CancelTimers() {
  for (auto* id : {&timer, &callTimer}) {
    if (*id != EventLoop::kNoTimer) loop.CancelTimer(*id);
    *id = EventLoop::kNoTimer;
  }
}

void PortMapper::Machine::After(std::chrono::milliseconds delay, void (Machine::*next)()) {
  if (timer != EventLoop::kNoTimer) loop.CancelTimer(timer);
  timer = loop.StartTimer(delay, [this, next] {
    timer = EventLoop::kNoTimer;
    (this->*next)();
  });
}

template <class Result>
void PortMapper::Machine::Call(std::function<Result()> call, std::chrono::milliseconds bound,
                               std::function<void(std::optional<Result>)> done) {
  const uint64_t number = ++step;
  auto shared = std::make_shared<std::function<void(std::optional<Result>)>>(std::move(done));
  // Whichever comes first, the result or the bound, and only while no
  // later step has begun.
  auto finish = [this, number, shared](std::optional<Result> result) {
    if (number != step) return;
    ++step;
    if (callTimer != EventLoop::kNoTimer) loop.CancelTimer(callTimer);
    callTimer = EventLoop::kNoTimer;
    (*shared)(std::move(result));
  };
  if (callTimer != EventLoop::kNoTimer) loop.CancelTimer(callTimer);
  callTimer = loop.StartTimer(bound, [this, finish] {
    callTimer = EventLoop::kNoTimer;
    finish(std::nullopt);
  });
  RunInBackground<Result>(inbox, std::move(call), [finish](Result result) { finish(std::move(result)); });
}

void PortMapper::Machine::Start() {
  if (phase != Phase::Idle) return;
  Report({});
  AwaitRemovals();
}

void PortMapper::Machine::AwaitRemovals() {
  phase = Phase::AwaitingRemovals;
  const uint64_t number = ++step;
  const bool none = Removals().NoneOr([inbox = inbox, this, number] {
    inbox->Post([this, number] {
      if (number == step && phase == Phase::AwaitingRemovals) Discover();
    });
  });
  if (none) {
    Discover();
    return;
  }
  After(options.removal + CallBound(), &Machine::Discover);
}

void PortMapper::Machine::MakeClients() {
  settings.gateway = options.gateway ? options.gateway : DefaultGateway();
  clients.clear();
  for (auto protocol : options.protocols) {
    switch (protocol) {
      case MappingProtocol::Upnp: clients.push_back(MakeUpnpClient(settings)); break;
      case MappingProtocol::NatPmp: clients.push_back(MakeNatPmpClient(settings)); break;
      case MappingProtocol::Pcp: clients.push_back(MakePcpClient(settings)); break;
      case MappingProtocol::None: break;
    }
  }
}

// Asks every protocol at once whether the router speaks it, then the first
// that answered for the mapping.
void PortMapper::Machine::Discover() {
  phase = Phase::Discovering;
  ++step;
  const uint64_t number = ++discovery;
  MakeClients();
  race.emplace(options.protocols);
  asked.reset();
  timeIsUp = false;
  for (size_t i = 0; i < clients.size(); ++i) {
    RunInBackground<RouterAnswer>(inbox, [client = clients[i]] { return client->Probe(); },
                                  [this, number, i](const RouterAnswer& answer) {
                                    if (number == discovery && phase == Phase::Discovering) Probed(i, answer);
                                  });
  }
  // Every call ends within its own bound; this one covers the lot.
  After(CallBound() * static_cast<int>(clients.size() + 1) + options.upnpDiscoveryDelay * 2, &Machine::TimeIsUp);
}

void PortMapper::Machine::Probed(size_t index, const RouterAnswer& answer) {
  const auto protocol = clients[index]->Protocol();
  if (answer.kind == RouterAnswer::Kind::Answered) race->Answered(protocol);
  else if (answer.kind == RouterAnswer::Kind::Refused) race->Refused(protocol, answer.detail);
  else race->Silent(protocol);
  AskNext();
}

// The next protocol that answered is asked for the mapping, one at a time.
void PortMapper::Machine::AskNext() {
  if (asked) return;
  if (auto next = race->NextToAsk()) {
    for (const auto& client : clients) {
      if (client->Protocol() == *next) asked = client;
    }
    Call<RouterAnswer>([client = asked, port = wantedPort, lease = options.lease] { return client->Map(port, lease); },
                       CallBound(), [this](std::optional<RouterAnswer> answer) { RequestAnswered(answer.value_or(RouterAnswer{})); });
    return;
  }
  if (race->Over() || timeIsUp) DiscoveryFailed();
}

void PortMapper::Machine::RequestAnswered(const RouterAnswer& answer) {
  auto client = std::exchange(asked, nullptr);
  if (answer.kind == RouterAnswer::Kind::Answered) {
    current = client;
    wantedPort = answer.externalPort;
    ++discovery;
    clients.clear();
    race.reset();
    schedule.Granted(Clock::now(), answer.lifetime);
    Report({.state = PortMapping::State::Mapped,
            .protocol = current->Protocol(),
            .externalAddress = answer.externalAddress,
            .externalPort = answer.externalPort});
    Keep();
    return;
  }
  if (answer.kind == RouterAnswer::Kind::Refused) race->Refused(client->Protocol(), answer.detail);
  else race->Silent(client->Protocol());
  AskNext();
}

// A request that runs when the discovery's time is up still decides.
void PortMapper::Machine::TimeIsUp() {
  timeIsUp = true;
  if (!asked) DiscoveryFailed();
}

void PortMapper::Machine::DiscoveryFailed() {
  Report(race->Outcome());
  ++discovery;
  ++step;
  clients.clear();
  race.reset();
  phase = Phase::AwaitingRetry;
  After(std::chrono::duration_cast<std::chrono::milliseconds>(options.retryInterval), &Machine::Lost);
}

// Keeps the mapping: renewed at half time, checked in between, made again
// when the router forgot it.
void PortMapper::Machine::Keep() {
  phase = Phase::Keeping;
  After(Until(schedule.Next()), &Machine::Due);
}

void PortMapper::Machine::Due() {
  switch (schedule.WhatIsDue(Clock::now())) {
    case LeaseSchedule::Due::Nothing: Keep(); return;
    case LeaseSchedule::Due::Renewal: Renew(); return;
    case LeaseSchedule::Due::Check: break;
  }
  phase = Phase::Checking;
  Call<Holding>([client = current] { return client->Check(); }, CallBound(), [this](std::optional<Holding> holding) {
    schedule.Checked(Clock::now());
    // A router that does not answer now may be restarting: the next check
    // or the renewal finds out.
    if (holding == Holding::Forgotten) Renew();
    else Keep();
  });
}

// Renews the mapping (or makes it again on a router that forgot it), asking
// for the same port; the mapping is lost when that fails.
void PortMapper::Machine::Renew() {
  phase = Phase::Renewing;
  Call<RouterAnswer>([client = current, port = wantedPort, lease = options.lease] { return client->Map(port, lease); },
                     CallBound(), [this](std::optional<RouterAnswer> answer) {
                       if (!answer || answer->kind != RouterAnswer::Kind::Answered) {
                         current.reset();
                         Lost();
                         return;
                       }
                       wantedPort = answer->externalPort;
                       schedule.Granted(Clock::now(), answer->lifetime);
                       Report({.state = PortMapping::State::Mapped,
                               .protocol = current->Protocol(),
                               .externalAddress = answer->externalAddress,
                               .externalPort = answer->externalPort});
                       Keep();
                     });
}

// Asks the routers again, from the start.
void PortMapper::Machine::Lost() {
  Report({});
  Discover();
}

void PortMapper::Machine::Stop(std::function<void()> stopped) {
  if (stopped) whenStopped.push_back(std::move(stopped));
  if (phase == Phase::Removing) return;
  if (phase == Phase::Stopped) {
    End();
    return;
  }
  // What runs now is dropped: its results come to a phase that has passed.
  ++step;
  ++discovery;
  CancelTimers();
  clients.clear();
  race.reset();
  asked.reset();
  if (!current) {
    End();
    return;
  }
  phase = Phase::Removing;
  const auto bound = options.removal;
  Removals().Began();
  Call<bool>([client = std::exchange(current, nullptr), bound] {
    client->Unmap(bound);
    Removals().Ended();
    return true;
  }, bound, [this](std::optional<bool>) { End(); });
}

// Tells those waiting for the stop, through the loop, so that they may
// destroy the mapper in their callback.
void PortMapper::Machine::End() {
  phase = Phase::Stopped;
  for (auto& stopped : std::exchange(whenStopped, {})) inbox->Post(std::move(stopped));
}

PortMapper::PortMapper(EventLoop& loop, uint32_t internalAddress, uint16_t internalPort, Changed changed,
                       PortMapperOptions options)
    : machine_(std::make_unique<Machine>(loop, internalAddress, internalPort, std::move(changed), std::move(options))) {}

PortMapper::~PortMapper() { Stop(); }

void PortMapper::Start() { machine_->Start(); }

void PortMapper::Stop(std::function<void()> stopped) { machine_->Stop(std::move(stopped)); }

}  // namespace quorvil
