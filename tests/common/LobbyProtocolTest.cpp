/*
 * Checks the lobby's line protocol in both directions: splitting client lines into a command and
 * its rest, building lines from values, and reading server lines back into fields. The readers run
 * over tables of literal lines, so a new rule is one more row. The tests share no state. Addresses
 * travel as plain integers, and the last test ties these to dotted decimal.
 */
#include "common/LobbyProtocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace quorvil::lobby {

// GoogleTest finds this by argument-dependent lookup, so it has to stay outside the unnamed
// namespace; the quotes make blanks in a name visible.
void PrintTo(const ClientInfo& info, std::ostream* out) {
  *out << "{" << info.id << ", " << info.type << ", \"" << info.name << "\", " << info.ip << ", " << info.port << "}";
}

namespace {

TEST(LobbyProtocolTest, RecognisesClientLinesFirstMatchFirst) {
  struct Case { std::string line; ClientCommand command; std::string rest; };
  // The blank after SET NAME belongs to the match: with it the rest may be empty, without it the
  // line is unknown. An unknown line comes back whole as the rest.
  const Case cases[] = {
      {"PING", ClientCommand::Ping, ""},
      {"PING ", ClientCommand::Unknown, "PING "},
      {"ping", ClientCommand::Unknown, "ping"},
      {"SET NAME \"Bob\"", ClientCommand::SetName, "\"Bob\""},
      {"SET NAME ", ClientCommand::SetName, ""},
      {"SET NAME", ClientCommand::Unknown, "SET NAME"},
      {"SET TYPE 1", ClientCommand::SetType, "1"},
      {"SET DIRECTADDR 513 1", ClientCommand::SetDirectAddr, "513 1"},
      {"GET CLIENTINFO ALL", ClientCommand::GetClientInfo, "ALL"},
      {"DISCONNECT", ClientCommand::Disconnect, ""},
      {"DISCONNECT ", ClientCommand::Unknown, "DISCONNECT "},
      {"PONG", ClientCommand::Pong, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto request = RecogniseClientLine(c.line);
    EXPECT_EQ(request.command, c.command);
    EXPECT_EQ(request.rest, c.rest);
  }
}

TEST(LobbyProtocolTest, BuildsServerAndClientLines) {
  EXPECT_EQ(ClientInfoLine({7, 1, "Bob", 513, 1}), "CLIENTINFO 7 1 \"Bob\" 513 1");
  EXPECT_EQ(ClientInfoLine({3, 0, "Unnamed1", -1, -1}), "CLIENTINFO 3 0 \"Unnamed1\" -1 -1");
  EXPECT_EQ(YourIdLine(5), "YOURID 5");
  EXPECT_EQ(AddUserLine(5), "ADDUSER 5");
  EXPECT_EQ(RemoveUserLine(5), "REMOVEUSER 5");
  EXPECT_EQ(SetNameLine("Al Bo"), "SET NAME \"Al Bo\"");
  EXPECT_EQ(SetTypeLine(1), "SET TYPE 1");
  EXPECT_EQ(SetDirectAddrLine(-1, -1), "SET DIRECTADDR -1 -1");
  EXPECT_EQ(GetClientInfoAllLine(), "GET CLIENTINFO ALL");
}

TEST(LobbyProtocolTest, ReadsServerLines) {
  struct Case { std::string line; ServerMessage message; ClientInfo info; int32_t id; bool complete; };
  // A type keeps only its low byte: 300 - 256 = 44. A blank after the last number leaves the port
  // 0 and the line incomplete, and an unquoted name takes in all that follows it.
  const Case cases[] = {
      {"PING", ServerMessage::Ping, {}, 0, false},
      {"YOURID 12", ServerMessage::YourId, {}, 12, false},
      {"REMOVEUSER 9", ServerMessage::RemoveUser, {}, 9, false},
      {"READY", ServerMessage::Other, {}, 0, false},
      {"CLIENTINFO 4 1 \"Bob\" 513 1", ServerMessage::ClientInfo, {4, 1, "Bob", 513, 1}, 0, true},
      {"CLIENTINFO 4 1 \" A  B \" 513 1", ServerMessage::ClientInfo, {4, 1, " A  B ", 513, 1}, 0, true},
      {"CLIENTINFO 4 300 \"x\" -1 -1", ServerMessage::ClientInfo, {4, 44, "x", -1, -1}, 0, true},
      {"CLIENTINFO 4 1 \"x\" 513 1 ", ServerMessage::ClientInfo, {4, 1, "x", 513, 0}, 0, false},
      {"CLIENTINFO 4", ServerMessage::ClientInfo, {4, 0, "", 0, 0}, 0, false},
      {"CLIENTINFO ", ServerMessage::ClientInfo, {0, 0, "", 0, 0}, 0, false},
      {"CLIENTINFO 4 1 Bob 1 2", ServerMessage::ClientInfo, {4, 1, "Bob 1 2", 0, 0}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto read = ReadServerLine(c.line);
    EXPECT_EQ(read.message, c.message);
    if (c.message == ServerMessage::ClientInfo) {
      EXPECT_EQ(read.info, c.info);
      EXPECT_EQ(read.complete, c.complete);
    } else {
      EXPECT_EQ(read.id, c.id);
    }
  }
}

TEST(LobbyProtocolTest, FormatsAddressesInDottedDecimal) {
  in_addr address{};
  inet_pton(AF_INET, "10.0.0.1", &address);
  // Both arguments are in network byte order. On a little-endian machine 513 is 0x0201, stored as
  // bytes 1, 2, 0, 0, and port 1 is stored as 1, 0, which reads as 256.
  EXPECT_EQ(FormatAddress(address.s_addr, htons(5000)), "10.0.0.1:5000");
  // The wire form of 1.2.0.0 port 256 is ip 513, port 1.
  EXPECT_EQ(FormatAddress(513u, 1u), "1.2.0.0:256");
}

}  // namespace
}  // namespace quorvil::lobby
