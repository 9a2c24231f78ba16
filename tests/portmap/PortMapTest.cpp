// The port mapper's parts that need no router: PCP's messages, the routing
// table's default gateway, the lease's schedule and the router's restart,
// the choice among protocols; and the mapper itself on its loop, where no
// router is and with a NAT-PMP router of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/direct/portmap/DefaultGateway.h"
#include "client/direct/portmap/LeaseSchedule.h"
#include "client/direct/portmap/PcpMessage.h"
#include "client/direct/portmap/PortMapper.h"
#include "client/direct/portmap/ProtocolRace.h"
#include "common/Event.h"
#include "common/EventLoop.h"
#include "tests/support/LoopbackUdp.h"

namespace quorvil {

std::ostream& operator<<(std::ostream& out, const PortMapping& m) {
  return out << "{state " << static_cast<int>(m.state) << ", " << MappingProtocolName(m.protocol) << ", "
             << m.externalAddress << ":" << m.externalPort << ", " << m.detail << "}";
}

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kClient = 0xC0A84D02;  // 192.168.77.2

PcpNonce Nonce() {
  PcpNonce nonce;
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(0xA0 + i);
  return nonce;
}

// A MAP response as a router sends it.
Bytes MapResponse(uint8_t result, uint32_t lifetime, uint32_t epoch, uint16_t internal, uint16_t external,
                  uint32_t address) {
  Bytes out(60, 0);
  out[0] = 2;
  out[1] = 0x81;
  out[3] = result;
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<uint8_t>(lifetime >> (24 - 8 * i));
    out[8 + i] = static_cast<uint8_t>(epoch >> (24 - 8 * i));
    out[24 + 32 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  }
  auto nonce = Nonce();
  std::copy(nonce.begin(), nonce.end(), out.begin() + 24);
  out[24 + 12] = 6;
  out[24 + 16] = static_cast<uint8_t>(internal >> 8);
  out[24 + 17] = static_cast<uint8_t>(internal);
  out[24 + 18] = static_cast<uint8_t>(external >> 8);
  out[24 + 19] = static_cast<uint8_t>(external);
  out[24 + 30] = out[24 + 31] = 0xff;
  return out;
}

TEST(PcpMessageTest, BuildsMapAndAnnounce) {
  Bytes map = BuildPcpMap({.clientAddress = kClient, .lifetime = 3600, .nonce = Nonce(), .protocol = 6,
                           .internalPort = 40000, .suggestedExternalPort = 40123});
  ASSERT_EQ(map.size(), 60u);
  Bytes header = {2, 1, 0, 0, 0, 0, 0x0e, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 77, 2};
  EXPECT_EQ(Bytes(map.begin(), map.begin() + 24), header);
  auto nonce = Nonce();
  EXPECT_EQ(Bytes(map.begin() + 24, map.begin() + 36), Bytes(nonce.begin(), nonce.end()));
  Bytes rest = {6, 0, 0, 0, 0x9c, 0x40, 0x9c, 0xbb, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(map.begin() + 36, map.end()), rest);

  Bytes announce = BuildPcpAnnounce(kClient);
  ASSERT_EQ(announce.size(), 24u);
  header[1] = 0;
  header[6] = header[7] = 0;
  EXPECT_EQ(announce, header);
}

TEST(PcpMessageTest, ReadsResponsesAndRejectsTheRest) {
  Bytes success = MapResponse(0, 1800, 77, 40000, 40123, 0xCB007165);
  Bytes refused = MapResponse(2, 0, 5, 40000, 0, 0);
  Bytes shortRefusal(refused.begin(), refused.begin() + 24);
  Bytes notMapped = success;
  notMapped[24 + 30] = 0;  // an IPv6 address, not ::ffff:a.b.c.d
  Bytes announce = {2, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes request = success;
  request[1] = 0x01;  // the R bit clear: a request, not an answer
  Bytes natPmp = {0, 0x80, 0, 0, 0, 0, 0, 3, 203, 0, 113, 101};
  Bytes otherOpcode = success;
  otherOpcode[1] = 0x82;  // PEER
  Bytes truncatedSuccess(success.begin(), success.begin() + 40);

  struct Case {
    const char* name;
    Bytes packet;
    std::optional<PcpResponse> expected;
  };
  PcpResponse mapped{.opcode = PcpOpcode::Map, .result = 0, .lifetime = 1800, .epoch = 77, .nonce = Nonce(),
                     .protocol = 6, .internalPort = 40000, .externalPort = 40123, .externalAddress = 0xCB007165};
  PcpResponse notAuthorized{.opcode = PcpOpcode::Map, .result = 2, .epoch = 5, .nonce = Nonce(), .protocol = 6,
                            .internalPort = 40000};
  PcpResponse shortNotAuthorized{.opcode = PcpOpcode::Map, .result = 2, .epoch = 5};
  PcpResponse ipv6 = mapped;
  ipv6.externalAddress = 0;
  const Case cases[] = {
      {"success", success, mapped},
      {"refusal", refused, notAuthorized},
      {"short refusal", shortRefusal, shortNotAuthorized},
      {"not an IPv4 address", notMapped, ipv6},
      {"announce", announce, PcpResponse{.opcode = PcpOpcode::Announce, .epoch = 9}},
      {"request", request, std::nullopt},
      {"NAT-PMP", natPmp, std::nullopt},
      {"other opcode", otherOpcode, std::nullopt},
      {"truncated success", truncatedSuccess, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsePcpResponse(c.packet), c.expected);
  }
  EXPECT_EQ(PcpResultName(2), "NOT_AUTHORIZED");
  EXPECT_EQ(PcpResultName(200), "UNKNOWN");
}

TEST(DefaultGatewayTest, TakesTheDefaultRouteOfLeastMetric) {
  const std::string header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string routes;
    uint32_t gateway;
  };
  const Case cases[] = {
      {"one default route", header + "eth0\t00000000\t014DA8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                     "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       0xC0A84D01},
      {"least metric wins", header + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                     "eth0\t00000000\t014DA8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       0xC0A84D01},
      {"a route that is down", header + "eth0\t00000000\t014DA8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", 0},
      {"no gateway flag", header + "eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", 0},
      {"only a network route", header + "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", 0},
      {"garbage", header + "eth0\tzz\t014DA8C0\t0003\t0\t0\t0\t00000000\n", 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDefaultGateway(c.routes), c.gateway);
  }
}

TEST(LeaseScheduleTest, RenewsAtHalfTheLeaseAndChecksInBetween) {
  using std::chrono::seconds;
  auto t0 = LeaseSchedule::Clock::time_point{} + std::chrono::hours(1);
  LeaseSchedule schedule(seconds(60));
  schedule.Granted(t0, seconds(3600));
  struct Case {
    seconds at;
    LeaseSchedule::Due due;
  };
  const Case cases[] = {
      {seconds(0), LeaseSchedule::Due::Nothing},   {seconds(59), LeaseSchedule::Due::Nothing},
      {seconds(60), LeaseSchedule::Due::Check},    {seconds(1799), LeaseSchedule::Due::Check},
      {seconds(1800), LeaseSchedule::Due::Renewal}, {seconds(5000), LeaseSchedule::Due::Renewal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at.count());
    EXPECT_EQ(schedule.WhatIsDue(t0 + c.at), c.due);
  }
  EXPECT_EQ(schedule.Next(), t0 + seconds(60));
  schedule.Checked(t0 + seconds(60));
  EXPECT_EQ(schedule.Next(), t0 + seconds(120));
  EXPECT_EQ(schedule.WhatIsDue(t0 + seconds(100)), LeaseSchedule::Due::Nothing);

  // A lease shorter than the check interval: the renewal comes first; a
  // lease of a second or none is renewed after a second, not at once.
  schedule.Granted(t0, seconds(10));
  EXPECT_EQ(schedule.Next(), t0 + seconds(5));
  schedule.Granted(t0, seconds(0));
  EXPECT_EQ(schedule.Next(), t0 + seconds(1));
}

TEST(LeaseScheduleTest, AnEpochBehindTheElapsedTimeIsARestart) {
  struct Case {
    uint32_t previous, epoch;
    int elapsed;
    bool restart;
  };
  const Case cases[] = {
      {1000, 1060, 60, false},  // in step
      {1000, 1053, 60, false},  // a slower clock there, within 7/8 and two seconds
      {1000, 1049, 60, true},   // behind by more
      {1000, 5, 60, true},      // started again
      {1000, 1000, 0, false},   // asked twice at once
      {1000, 998, 0, false},    // two seconds of slack
      {1000, 997, 0, true},
      {4000000000u, 4000000100u, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.previous) + " -> " + std::to_string(c.epoch));
    EXPECT_EQ(EpochShowsRestart(c.previous, c.epoch, std::chrono::seconds(c.elapsed)), c.restart);
  }
}

TEST(ProtocolRaceTest, AsksTheFirstToAnswerThenTheNext) {
  using P = MappingProtocol;
  ProtocolRace race({P::Upnp, P::NatPmp, P::Pcp});
  EXPECT_EQ(race.NextToAsk(), std::nullopt);
  race.Answered(P::Pcp);
  race.Answered(P::NatPmp);
  EXPECT_EQ(race.NextToAsk(), P::Pcp);
  EXPECT_EQ(race.NextToAsk(), P::NatPmp);  // were PCP to refuse
  EXPECT_EQ(race.NextToAsk(), std::nullopt);
  race.Answered(P::Pcp);  // a late second answer is not asked again
  EXPECT_EQ(race.NextToAsk(), std::nullopt);
  EXPECT_FALSE(race.Over());
  race.Refused(P::Pcp, "NOT_AUTHORIZED");
  race.Silent(P::NatPmp);
  race.Silent(P::Upnp);
  EXPECT_TRUE(race.Over());
  EXPECT_EQ(race.Outcome(), (PortMapping{.state = PortMapping::State::Refused, .detail = "PCP: NOT_AUTHORIZED"}));
}

TEST(ProtocolRaceTest, SaysWhetherAnyRouterAnswered) {
  using P = MappingProtocol;
  ProtocolRace silent({P::Upnp, P::NatPmp});
  silent.Silent(P::Upnp);
  EXPECT_FALSE(silent.Over());
  silent.Silent(P::NatPmp);
  EXPECT_TRUE(silent.Over());
  EXPECT_EQ(silent.Outcome(), (PortMapping{.state = PortMapping::State::NoRouter, .detail = "no router answered"}));

  ProtocolRace refused({P::Upnp, P::NatPmp});
  refused.Refused(P::Upnp, "the router has no external address");
  refused.Answered(P::NatPmp);
  EXPECT_EQ(refused.NextToAsk(), P::NatPmp);
  refused.Refused(P::NatPmp, "Not authorized");
  EXPECT_TRUE(refused.Over());
  EXPECT_EQ(refused.Outcome().detail, "UPnP: the router has no external address; NAT-PMP: Not authorized");
}

// Runs the mapper's loop on a thread of its own; OnLoop runs a step there
// and waits for it, since the mapper is the loop's alone.
struct MapperLoop {
  EventLoop loop;
  std::thread thread{[this] { loop.Run(); }};
  ~MapperLoop() {
    loop.Stop();
    thread.join();
    loop.Clear();
  }
  void OnLoop(std::function<void()> step) {
    Event done;
    loop.Post([&] {
      step();
      done.Set();
    });
    ASSERT_TRUE(done.WaitFor(std::chrono::seconds(10)));
  }
};

// What the mapper reported, in order, and whether its stop was told; read
// from the test's thread.
class Reports {
public:
  PortMapper::Changed Recorder() {
    return [this](const PortMapping& mapping) {
      std::scoped_lock lock(mutex_);
      seen_.push_back(mapping);
      changed_.notify_all();
    };
  }
  std::function<void()> StopRecorder() {
    return [this] {
      std::scoped_lock lock(mutex_);
      ++stops_;
      changed_.notify_all();
    };
  }
  bool WaitFor(const std::function<bool(const std::vector<PortMapping>&, int stops)>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return condition(seen_, stops_); });
  }
  std::vector<PortMapping> Seen() {
    std::scoped_lock lock(mutex_);
    return seen_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PortMapping> seen_;
  int stops_ = 0;
};

// Where nothing answers on the gateway's ports, the mapper says so once,
// after Discovering, and stops.
TEST(PortMapperTest, ReportsNoRouterOnceAndStops) {
  PortMapperOptions options;
  options.gateway = 0x7F000001;  // loopback: every request is refused at once
  options.upnpDiscoveryDelay = std::chrono::milliseconds(100);
  options.retryInterval = std::chrono::seconds(3600);
  Reports reports;
  MapperLoop mapperLoop;
  std::unique_ptr<PortMapper> mapper;
  mapperLoop.OnLoop([&] {
    mapper = std::make_unique<PortMapper>(mapperLoop.loop, 0x7F000001, 40000, reports.Recorder(), options);
    mapper->Start();
  });
  ASSERT_TRUE(reports.WaitFor([](const auto& seen, int) { return seen.size() >= 2; }));
  mapperLoop.OnLoop([&] { mapper->Stop(reports.StopRecorder()); });
  ASSERT_TRUE(reports.WaitFor([](const auto&, int stops) { return stops == 1; }));
  mapperLoop.OnLoop([&] { mapper.reset(); });
  const auto seen = reports.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], PortMapping{});
  EXPECT_EQ(seen[1].state, PortMapping::State::NoRouter);
}

// A mapper stopped before it found anything tells its stop at once (each
// Stop's), and one never started reports nothing.
TEST(PortMapperTest, StopsWhileDiscoveringAndWhenNeverStarted) {
  PortMapperOptions options;
  options.gateway = 0xC0000201;  // 192.0.2.1: a documentation address, never a router
  Reports idleReports;
  Reports reports;
  MapperLoop mapperLoop;
  std::unique_ptr<PortMapper> mapper;
  mapperLoop.OnLoop([&] {
    PortMapper idle(mapperLoop.loop, 0, 40000, idleReports.Recorder(), options);
    mapper = std::make_unique<PortMapper>(mapperLoop.loop, 0, 40000, reports.Recorder(), options);
    mapper->Start();
    mapper->Stop(reports.StopRecorder());
    mapper->Stop(reports.StopRecorder());
  });
  ASSERT_TRUE(reports.WaitFor([](const auto&, int stops) { return stops == 2; }));
  mapperLoop.OnLoop([&] { mapper.reset(); });
  EXPECT_TRUE(idleReports.Seen().empty());
  EXPECT_EQ(reports.Seen(), std::vector<PortMapping>{PortMapping{}});
}

// A NAT-PMP router on 127.0.0.1 (the protocol's port, 5351), answering as a
// home router does; it can hold its answer to a mapping request until the
// test lets it go, and keeps what it was asked.
class FakeNatPmpRouter {
public:
  static constexpr uint32_t kExternal = 0xCB007107;  // 203.0.113.7
  static constexpr uint16_t kLifetime = 3600;

  FakeNatPmpRouter() {
    socket_ = testing::BindLoopbackUdp(5351);
    bound_ = socket_ >= 0 && ::pipe2(stop_, O_CLOEXEC) == 0;
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  ~FakeNatPmpRouter() {
    if (thread_.joinable()) {
      Release();
      char end = 0;
      (void)!::write(stop_[1], &end, 1);
      thread_.join();
    }
    for (int fd : {socket_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool IsBound() const { return bound_; }

  void HoldMappings() {
    std::scoped_lock lock(mutex_);
    hold_ = true;
  }
  void Release() {
    std::scoped_lock lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Until a request is held, or the router has seen this many address
  // requests, or a removal.
  bool WaitUntilHolding() { return Wait([&] { return holding_; }); }
  bool WaitForAddressRequests(int count) { return Wait([&] { return addressRequests_ >= count; }); }
  int AddressRequests() {
    std::scoped_lock lock(mutex_);
    return addressRequests_;
  }
  bool Removed() {
    std::scoped_lock lock(mutex_);
    return removed_;
  }

private:
  bool Wait(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), condition);
  }

  void Serve() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      pollfd waits[2] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0 || waits[1].revents) return;
      uint8_t request[16];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t size = ::recvfrom(socket_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (size < 2 || request[0] != 0) continue;
      // An epoch that goes on with the time: no restart.
      const auto epoch = static_cast<uint32_t>(
          1000 + std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
      Bytes answer{0, static_cast<uint8_t>(128 + request[1]), 0, 0};
      Append32(answer, epoch);
      if (request[1] == 0) {
        Append32(answer, kExternal);
        std::unique_lock lock(mutex_);
        ++addressRequests_;
        changed_.notify_all();
      } else if (request[1] == 2 && size >= 12) {
        const uint32_t lifetime = Read32(request + 8);
        answer.insert(answer.end(), request + 4, request + 6);  // the internal port
        answer.insert(answer.end(), request + 6, request + 8);  // the external port asked for
        Append32(answer, lifetime ? kLifetime : 0);
        std::unique_lock lock(mutex_);
        if (lifetime == 0) removed_ = true;
        holding_ = hold_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_; });
        holding_ = false;
      } else {
        continue;
      }
      ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  static void Append32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
  }
  static uint32_t Read32(const uint8_t* in) {
    return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
  }

  int socket_ = -1;
  int stop_[2] = {-1, -1};
  bool bound_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool holding_ = false;
  int addressRequests_ = 0;
  bool removed_ = false;
  std::thread thread_;
};

// The process's threads by their ids.
std::set<std::string> Threads() {
  std::set<std::string> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    threads.insert(task.path().filename());
  }
  return threads;
}

// Waits until the threads made since the earlier set come to the count: a
// thread that has handed its result over may still be on its way out (and
// threads of earlier tests' calls may end meanwhile, which does not count).
bool NewThreadsComeTo(const std::set<std::string>& earlier, size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    size_t made = 0;
    for (const auto& thread : Threads()) made += earlier.count(thread) == 0;
    if (made == expected) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The mapper lives on its loop: while the router is asked, the only thread
// it adds is the call's; mapped, keeping the lease (a check) and removed at
// its stop, none; and the removal has reached the router when the stop is
// told.
TEST(PortMapperTest, AddsNoThreadOfItsOwn) {
  FakeNatPmpRouter router;
  if (!router.IsBound()) GTEST_SKIP() << "port 5351 on 127.0.0.1 is taken";
  PortMapperOptions options;
  options.gateway = 0x7F000001;
  options.protocols = {MappingProtocol::NatPmp};
  options.checkInterval = std::chrono::seconds(1);
  options.removal = std::chrono::seconds(10);  // the router answers at once; a slow build is no reason to give up
  Reports reports;
  MapperLoop mapperLoop;
  std::unique_ptr<PortMapper> mapper;
  router.HoldMappings();
  const auto before = Threads();  // the test's, the loop's and the router's among them
  mapperLoop.OnLoop([&] {
    mapper = std::make_unique<PortMapper>(mapperLoop.loop, 0x7F000001, 40000, reports.Recorder(), options);
    mapper->Start();
  });
  ASSERT_TRUE(router.WaitUntilHolding());
  EXPECT_TRUE(NewThreadsComeTo(before, 1));
  router.Release();
  ASSERT_TRUE(reports.WaitFor([](const auto& seen, int) {
    return !seen.empty() && seen.back().state == PortMapping::State::Mapped;
  }));
  EXPECT_EQ(reports.Seen().back(), (PortMapping{.state = PortMapping::State::Mapped,
                                                .protocol = MappingProtocol::NatPmp,
                                                .externalAddress = FakeNatPmpRouter::kExternal,
                                                .externalPort = 40000}));
  EXPECT_TRUE(NewThreadsComeTo(before, 0));
  // The check a second later asks for the address again.
  ASSERT_TRUE(router.WaitForAddressRequests(router.AddressRequests() + 1));
  EXPECT_TRUE(NewThreadsComeTo(before, 0));
  mapperLoop.OnLoop([&] { mapper->Stop(reports.StopRecorder()); });
  ASSERT_TRUE(reports.WaitFor([](const auto&, int stops) { return stops == 1; }));
  EXPECT_TRUE(router.Removed());
  EXPECT_TRUE(NewThreadsComeTo(before, 0));
  mapperLoop.OnLoop([&] { mapper.reset(); });
  EXPECT_EQ(reports.Seen().size(), 2u);
}

}  // namespace
}  // namespace quorvil
