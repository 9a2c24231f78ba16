// The port mapper's parts that need no router: PCP's messages, the routing
// table's default gateway, the lease's schedule and the router's restart,
// the choice among protocols; and the mapper itself where no router is.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "client/direct/portmap/DefaultGateway.h"
#include "client/direct/portmap/LeaseSchedule.h"
#include "client/direct/portmap/PcpMessage.h"
#include "client/direct/portmap/PortMapper.h"
#include "client/direct/portmap/ProtocolRace.h"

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

// Where nothing answers on the gateway's ports, the mapper says so once,
// after Discovering, and stops.
TEST(PortMapperTest, ReportsNoRouterOnceAndStops) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PortMapping> seen;
  PortMapperOptions options;
  options.gateway = 0x7F000001;  // loopback: every request is refused at once
  options.upnpDiscoveryDelay = std::chrono::milliseconds(100);
  options.retryInterval = std::chrono::seconds(3600);
  {
    PortMapper mapper(0x7F000001, 40000, [&](const PortMapping& m) {
      std::scoped_lock lock(mutex);
      seen.push_back(m);
      changed.notify_all();
    }, options);
    mapper.Start();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return seen.size() >= 2; });
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], PortMapping{});
  EXPECT_EQ(seen[1].state, PortMapping::State::NoRouter);
}

// A mapper stopped before it found anything, or never started, ends at once.
TEST(PortMapperTest, StopsWhileDiscoveringAndWhenNeverStarted) {
  PortMapperOptions options;
  options.gateway = 0xC0000201;  // 192.0.2.1: a documentation address, never a router
  int reports = 0;
  {
    PortMapper idle(0, 40000, [&](const PortMapping&) { ++reports; }, options);
  }
  EXPECT_EQ(reports, 0);
  PortMapper mapper(0, 40000, [](const PortMapping&) {}, options);
  mapper.Start();
  mapper.Stop();
  mapper.Stop();
}

}  // namespace
}  // namespace quorvil
