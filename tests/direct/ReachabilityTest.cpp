// What the client announces and what its reachability line says, for each
// thing the router and the lobby may report: one table of event sequences.

#include "client/direct/Reachability.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvil {

void PrintTo(const DirectAddress& a, std::ostream* os) { *os << a.ip << " " << a.port; }

namespace {

using State = PortMapping::State;
using Verdict = lobby::DirectCheckAnswer::Verdict;

// Addresses here are in host order, with the first octet in the top byte: C0 A8 4D 02 reads 192,
// 168, 77, 2. DirectAddressOf turns them into the form that is announced.
constexpr uint32_t kHomeAddress = 0xC0A84D02;      // 192.168.77.2
constexpr uint32_t kRouterExternal = 0xCB007101;   // 203.0.113.1
constexpr uint32_t kShared = 0x64400001;           // 100.64.0.1
constexpr uint32_t kOuterRouter = 0x0A000001;      // 10.0.0.1
const DirectAddress kOwn = DirectAddressOf(kHomeAddress, 40000);
// The port has to equal the default port of Mapped() below, because the table rows expect this
// address after a mapping made with that default.
const DirectAddress kMappedAddress = DirectAddressOf(kRouterExternal, 40123);

PortMapping Mapped(MappingProtocol protocol, uint32_t external, uint16_t port = 40123) {
  return {State::Mapped, protocol, external, port, ""};
}

TEST(ReachabilityTest, AddressBlocks) {
  struct Case { uint32_t address; bool isPrivate; bool shared; };
  const Case cases[] = {
      {0x0A000001, true, false},  {0xAC100001, true, false}, {0xAC1FFFFF, true, false},
      {0xAC200001, false, false}, {0xC0A80001, true, false}, {0xC0A90001, false, false},
      {0x64400001, false, true},  {0x647FFFFF, false, true}, {0x64800001, false, false},
      {0x643FFFFF, false, false}, {0xCB007101, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsPrivateAddress(c.address), c.isPrivate);
    EXPECT_EQ(IsSharedAddress(c.address), c.shared);
  }
  // Both fields hold network byte order read as plain integers, here on a little-endian machine:
  // 0x7F000001 becomes 0x0100007F, which is 16777343, and port 14640 (0x3930) becomes 0x3039,
  // which is 12345.
  const DirectAddress fields = DirectAddressOf(0x7F000001, 14640);  // as the socket layer holds them
  EXPECT_EQ(fields, (DirectAddress{16777343, 12345}));
  EXPECT_EQ(HostAddressOf(fields), 0x7F000001u);
}

// Each row: events after the listener opened on 192.168.77.2:40000 with a
// lobby that checks and keeps LAN addresses; then the announced address and
// the line.
TEST(ReachabilityTest, AnnouncesAndSaysWhatTheRouterAndTheLobbyFound) {
  using Event = std::function<void(Reachability&)>;
  const Event upnp = [](Reachability& r) { r.MappingChanged(Mapped(MappingProtocol::Upnp, kRouterExternal)); };
  const auto answer = [](Verdict verdict, std::string reason = "") {
    // The captures are copies because the event runs later, from the table, when the parameters of
    // this call are gone.
    return Event([=](Reachability& r) { r.CheckAnswered({verdict, reason}); });
  };
  struct Case {
    std::string name;
    std::vector<Event> events;
    // What is still announced after the last event of the row, not after each one.
    DirectAddress announced;
    std::string line;
  };
  // An external address that is itself private or shared leaves the own address announced, since
  // players elsewhere could not use it. A failed check, by contrast, changes the line only: the
  // mapped address stays announced. A default PortMapping brings back the line of the first row,
  // even after a successful check.
  const Case cases[] = {
      {"discovering", {}, kOwn,
       "Only players on your own network can reach you so far: asking the router to forward invitations..."},
      {"mapped, being checked", {upnp}, kMappedAddress,
       "Players anywhere should reach you at 203.0.113.1:40123 (router: UPnP; the lobby is checking)"},
      {"mapped and checked", {upnp, answer(Verdict::Reachable)}, kMappedAddress,
       "Players anywhere reach you at 203.0.113.1:40123 (router: UPnP; checked by the lobby)"},
      {"mapped by NAT-PMP",
       {[](Reachability& r) { r.MappingChanged(Mapped(MappingProtocol::NatPmp, kRouterExternal)); },
        answer(Verdict::Reachable)},
       kMappedAddress, "Players anywhere reach you at 203.0.113.1:40123 (router: NAT-PMP; checked by the lobby)"},
      {"mapped but unreachable", {upnp, answer(Verdict::Unreachable, "connection refused")}, kMappedAddress,
       "Players elsewhere cannot reach you at 203.0.113.1:40123: the lobby's check found connection refused"},
      {"no router", {[](Reachability& r) { r.MappingChanged({State::NoRouter, {}, 0, 0, ""}); }}, kOwn,
       "Only players on your own network can reach you: no router answered"},
      {"refused", {[](Reachability& r) { r.MappingChanged({State::Refused, MappingProtocol::Upnp, 0, 0, "718"}); }},
       kOwn, "Only players on your own network can reach you: the router refused to forward invitations"},
      {"carrier-grade NAT", {[](Reachability& r) { r.MappingChanged(Mapped(MappingProtocol::Pcp, kShared)); }}, kOwn,
       "Your provider shares your internet address: players elsewhere cannot reach you, but you can invite them"},
      {"router behind a router",
       {[](Reachability& r) { r.MappingChanged(Mapped(MappingProtocol::Upnp, kOuterRouter)); }}, kOwn,
       "Your router is behind another router: players elsewhere cannot reach you, but you can invite them"},
      {"forwarding turned off", {upnp, [](Reachability& r) { r.ForwardingChanged(false); }}, kOwn,
       "Only players on your own network can reach you: the router is not asked to forward invitations"},
      {"mapping lost", {upnp, answer(Verdict::Reachable), [](Reachability& r) { r.MappingChanged({}); }}, kOwn,
       "Only players on your own network can reach you so far: asking the router to forward invitations..."},
      {"a lobby without checks", {[](Reachability& r) { r.LobbyChanged(false, false); }, upnp}, kMappedAddress,
       "Players anywhere should reach you at 203.0.113.1:40123 (router: UPnP)"},
      {"listener gone", {upnp, [](Reachability& r) { r.ListenerClosed(); }}, {},
       "Not listening for invitations: nobody can reach you"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each row, so no mapping or check answer carries over into the next.
    Reachability reach;
    reach.LobbyChanged(true, true);
    reach.ListenerOpened(kOwn);
    for (const auto& event : c.events) event(reach);
    EXPECT_EQ(reach.Announced(), c.announced);
    EXPECT_EQ(reach.Line(), c.line);
  }
}

// The steps each event asks for: nothing twice, and nothing to a lobby
// that did not name the extension.
TEST(ReachabilityTest, StepsGoOutOnceEachAndOnlyToALobbyThatKnowsThem) {
  Reachability reach;
  Reachability::Steps steps = reach.ListenerOpened(kOwn);
  // The plain announcement needs no extension, so it is due before any lobby has reported what it
  // knows; the other two steps wait for that.
  EXPECT_EQ(steps.announce, kOwn);
  EXPECT_FALSE(steps.lanAddress);
  EXPECT_FALSE(steps.askCheck);
  ASSERT_TRUE(steps.line);

  steps = reach.LobbyChanged(true, true);  // the lobby named both
  EXPECT_FALSE(steps.announce);
  // The listener opened earlier, so the LAN address was still owed and goes out with this event.
  EXPECT_EQ(steps.lanAddress, kOwn);
  EXPECT_FALSE(steps.askCheck) << "the own private address is not for players elsewhere";

  steps = reach.MappingChanged(Mapped(MappingProtocol::Upnp, kRouterExternal));
  EXPECT_EQ(steps.announce, kMappedAddress);
  EXPECT_FALSE(steps.lanAddress) << "the LAN address has not changed";
  EXPECT_TRUE(steps.askCheck);
  // Comparing with an empty Steps covers the line too: a repeated report of the same mapping does
  // not even redraw it.
  EXPECT_EQ(reach.MappingChanged(Mapped(MappingProtocol::Upnp, kRouterExternal)), Reachability::Steps{});

  // A new mapping while the check is under way: its answer is of the old
  // address, so the check is asked again once it has come.
  steps = reach.MappingChanged(Mapped(MappingProtocol::Upnp, kRouterExternal, 40124));
  // The new port 40124 is announced at once; only the check has to wait, as one is still
  // unanswered.
  EXPECT_TRUE(steps.announce);
  EXPECT_FALSE(steps.askCheck);
  // This verdict belongs to port 40123, so it must not mark 40124 as reachable: the line stays at
  // "checking" until the second answer.
  steps = reach.CheckAnswered({Verdict::Reachable, ""});
  EXPECT_TRUE(steps.askCheck);
  EXPECT_NE(reach.Line().find("the lobby is checking"), std::string::npos) << reach.Line();
  steps = reach.CheckAnswered({Verdict::Reachable, ""});
  EXPECT_FALSE(steps.askCheck);
  EXPECT_EQ(reach.Line(), "Players anywhere reach you at 203.0.113.1:40124 (router: UPnP; checked by the lobby)");
  EXPECT_EQ(reach.CheckAnswered({Verdict::Reachable, ""}), Reachability::Steps{}) << "an answer nobody asked for";

  // A new connection to a lobby without extensions: nothing of them.
  steps = reach.LobbyChanged(false, false);
  EXPECT_FALSE(steps.lanAddress);
  EXPECT_FALSE(steps.askCheck);
  // And one with them again: told anew.
  steps = reach.LobbyChanged(true, true);
  EXPECT_EQ(steps.lanAddress, kOwn);
  // The earlier verdict for 40124 does not outlive the connection it came from, so the same
  // unchanged address is checked again.
  EXPECT_TRUE(steps.askCheck);
}

// The first flag of LobbyChanged alone allows checks: this lobby takes no LAN address and is still
// asked.
TEST(ReachabilityTest, APublicOwnAddressIsCheckedWithoutARouter) {
  Reachability reach;
  reach.LobbyChanged(true, false);
  const DirectAddress own = DirectAddressOf(0xCB007105, 40000);  // 203.0.113.5
  EXPECT_FALSE(reach.ListenerOpened(own).askCheck) << "not before the router question has settled";
  // With no router to wait for, the own address is final, and being public it is worth checking.
  // The resulting line then has no router part.
  EXPECT_TRUE(reach.MappingChanged({State::NoRouter, {}, 0, 0, ""}).askCheck);
  reach.CheckAnswered({Verdict::Reachable, ""});
  EXPECT_EQ(reach.Announced(), own);
  EXPECT_EQ(reach.Line(), "Players anywhere reach you at 203.0.113.5:40000 (checked by the lobby)");
}

}  // namespace
}  // namespace quorvil
