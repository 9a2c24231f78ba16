// The extensions LANADDR and DIRECTCHECK against a real server: a player's
// LAN address reaches only the clients that asked for features, and the
// lobby's check of an announced address tries that client's own host alone,
// says what it found, and holds up nobody's lines.

#include "tests/server/LobbyServerFixture.h"
#include "tests/support/LineListener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <functional>

namespace quorvil::testing {
namespace {

using Lines = std::vector<std::string>;

// Fields as SET DIRECTADDR carries them: the socket layer's bytes.
int32_t IpField(const char* dotted) {
  in_addr address{};
  inet_pton(AF_INET, dotted, &address);
  int32_t field = 0;
  std::memcpy(&field, &address.s_addr, sizeof field);
  return field;
}
int32_t PortField(int port) { return htons(static_cast<uint16_t>(port)); }
std::string AddressFields(const char* dotted, int port) {
  return std::to_string(IpField(dotted)) + " " + std::to_string(PortField(port));
}

class ReachExtensionsTest : public LobbyServerFixture {
protected:
  void SetUp() override { StartServer({"/DEBUG"}); }

  std::unique_ptr<LineClient> ConnectAware(int32_t* id = nullptr) {
    return LobbyServerFixture::ConnectAware({"DIRECTCHECK", "LANADDR"}, id);
  }
  // The lines up to and with the check's answer.
  std::string CheckAnswer(LineClient& client, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = client.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) break;
      if (line->rfind("DIRECTADDR ", 0) == 0) return *line;
    }
    return "(no answer)";
  }
};

TEST_F(ReachExtensionsTest, ALanAddressGoesOnlyToClientsThatAskedAndFollowsEachClientInfo) {
  int32_t annId = 0, plainId = 0;
  auto ann = ConnectAware(&annId);
  auto plain = ConnectAndRegister(&plainId);
  auto bob = ConnectAware();
  LinesBeforePong(*ann);
  LinesBeforePong(*plain);
  const std::string lanAddr = "LANADDR " + std::to_string(annId) + " " + AddressFields("192.168.1.20", 40123);

  ann->Send("SET LANADDR " + AddressFields("192.168.1.20", 40123));
  ann->Send("SET LANADDR 0 5");  // invalid: changes nothing and goes nowhere
  EXPECT_EQ(LinesBeforePong(*ann), Lines{lanAddr});
  EXPECT_EQ(LinesBeforePong(*bob), Lines{lanAddr});
  EXPECT_EQ(LinesBeforePong(*plain), Lines{});
  EXPECT_TRUE(server->WaitForOutput("  - Invalid LAN address from Unnamed1: 0 5"));

  const std::string annInfo = "CLIENTINFO " + std::to_string(annId) + " 0 \"Unnamed1\" -1 -1";
  const std::string plainInfo = "CLIENTINFO " + std::to_string(plainId) + " 0 \"Unnamed2\" -1 -1";
  // Other extensions' lines (STATUS) may follow a CLIENTINFO too.
  const auto withoutStatus = [](Lines lines) {
    std::erase_if(lines, [](const std::string& line) { return line.rfind("STATUS ", 0) == 0; });
    return lines;
  };
  bob->Send("GET CLIENTINFO ALL");
  Lines all = withoutStatus(LinesBeforePong(*bob));
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ((Lines{all[0], all[1], all[2]}), (Lines{annInfo, lanAddr, plainInfo}));
  plain->Send("GET CLIENTINFO ALL");
  all = LinesBeforePong(*plain);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ((Lines{all[0], all[1]}), (Lines{annInfo, plainInfo}));

  // A change of the player's other lines carries its LAN address along.
  ann->Send("SET TYPE 1");
  LinesBeforePong(*ann);
  EXPECT_EQ(withoutStatus(LinesBeforePong(*bob)),
            (Lines{"CLIENTINFO " + std::to_string(annId) + " 1 \"Unnamed1\" -1 -1", lanAddr}));
  EXPECT_EQ(LinesBeforePong(*plain), Lines{"CLIENTINFO " + std::to_string(annId) + " 1 \"Unnamed1\" -1 -1"});
}

TEST_F(ReachExtensionsTest, ExtensionLinesOfAClientThatDidNotAskAreUnknownCommands) {
  auto plain = ConnectAndRegister();
  for (const std::string line : {"CHECK DIRECTADDR", "SET LANADDR 16777343 14640"}) {
    plain->Send(line);
    EXPECT_EQ(LinesBeforePong(*plain), Lines{"ERROR 002 Unknown command! : " + line});
  }
  auto aware = ConnectAware();
  aware->Send("CHECK DIRECTADDRX");
  EXPECT_EQ(LinesBeforePong(*aware), Lines{"ERROR 002 Unknown command! : CHECK DIRECTADDRX"});
}

// What the check finds behind the client's announced address.
TEST_F(ReachExtensionsTest, TheCheckSaysWhatAnswersAtTheAnnouncedAddress) {
  using Listener = std::function<void(LineClient&)>;
  struct Case {
    std::string name;
    bool listening;
    Listener behaviour;  // the listener's side of the check's connection
    std::string answer;
  };
  const Case cases[] = {
      {"greets", true,
       [](LineClient& c) {
         c.Send("DIRECT-CLIENT CONNECTION READY.");
         EXPECT_EQ(c.ReadLine(), "DISCONNECT");
       },
       "DIRECTADDR REACHABLE"},
      {"says something else", true, [](LineClient& c) { c.Send("SSH-2.0-OpenSSH"); },
       "DIRECTADDR UNREACHABLE no Quorvil client answers there"},
      {"closes", true, [](LineClient& c) { c.Close(); }, "DIRECTADDR UNREACHABLE closed without a greeting"},
      {"is silent", true, [](LineClient& c) { c.WaitForClose(10s); },
       "DIRECTADDR UNREACHABLE no greeting within 3 s"},
      {"is not there", false, nullptr, "DIRECTADDR UNREACHABLE connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = ConnectAware();  // a new client each time: one check per 10 s each
    LineListener listener;
    const int listenPort = listener.Port();
    if (!c.listening) listener.Close();
    client->Send("SET DIRECTADDR " + AddressFields("127.0.0.1", listenPort));
    client->Send("CHECK DIRECTADDR");
    if (c.listening) {
      auto peer = listener.Accept();
      ASSERT_TRUE(peer);
      c.behaviour(*peer);
    }
    EXPECT_EQ(CheckAnswer(*client), c.answer);
  }
  EXPECT_TRUE(server->WaitForOutput("checked: reachable"));
}

TEST_F(ReachExtensionsTest, OnlyTheClientsOwnHostIsChecked) {
  auto client = ConnectAware();
  client->Send("CHECK DIRECTADDR");
  EXPECT_EQ(CheckAnswer(*client), "DIRECTADDR UNCHECKED no direct address announced");
  // The announced address is another host's: the lobby does not go there.
  client->Send("SET DIRECTADDR " + AddressFields("203.0.113.9", 22));
  client->Send("CHECK DIRECTADDR");
  EXPECT_EQ(CheckAnswer(*client),
            "DIRECTADDR UNCHECKED the address is not the one your connection comes from (127.0.0.1)");
  EXPECT_TRUE(server->WaitForOutput("[203.0.113.9:22] checked: unchecked"));
}

// A check that waits for a silent listener holds up neither its own client's
// lines nor another's; and a check asked again soon waits its turn.
TEST_F(ReachExtensionsTest, ChecksHoldUpNoLinesAndComeAtMostOnceInTenSeconds) {
  auto client = ConnectAware();
  auto other = ConnectAware();
  LineListener listener;
  client->Send("SET DIRECTADDR " + AddressFields("127.0.0.1", listener.Port()));
  client->Send("CHECK DIRECTADDR");
  auto silent = listener.Accept();
  ASSERT_TRUE(silent);
  // The check waits for a greeting now.
  Lines before = LinesBeforePong(*client);
  for (const auto& line : before) EXPECT_EQ(line.rfind("DIRECTADDR ", 0), std::string::npos) << line;
  other->Send("SET NAME \"Olga\"");
  Lines heard = LinesBeforePong(*other);
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
                          [](const std::string& line) { return line.find("\"Olga\"") != std::string::npos; }))
      << ::testing::PrintToString(heard);
  silent->Send("DIRECT-CLIENT CONNECTION READY.");
  EXPECT_EQ(CheckAnswer(*client), "DIRECTADDR REACHABLE");

  // Asked twice more at once: one more check, after the interval.
  client->Send("CHECK DIRECTADDR");
  client->Send("CHECK DIRECTADDR");
  Lines soon = LinesBeforePong(*client);
  for (const auto& line : soon) EXPECT_EQ(line.rfind("DIRECTADDR ", 0), std::string::npos) << line;
  auto second = listener.Accept(20s);
  ASSERT_TRUE(second);
  second->Send("DIRECT-CLIENT CONNECTION READY.");
  EXPECT_EQ(CheckAnswer(*client), "DIRECTADDR REACHABLE");
  EXPECT_FALSE(listener.Accept(500ms)) << "a third check";
}

}  // namespace
}  // namespace quorvil::testing
