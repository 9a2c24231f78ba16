// The lobby conversation against a real server: registration, every command's
// answer and refusal, and the lines other clients hear.

#include "tests/server/LobbyServerFixture.h"

namespace quorvil::testing {
namespace {

using Lines = std::vector<std::string>;

class ServerCommandsTest : public LobbyServerFixture {
protected:
  void SetUp() override { StartServer({"/DEBUG"}); }
};

TEST_F(ServerCommandsTest, RegistersInTheDocumentedOrder) {
  LineClient bob(port);
  bob.Send("SET NAME \"Bob\"");
  bob.Send("SET TYPE 1");
  bob.Send("SET DIRECTADDR 513 1");
  bob.Send("GET CLIENTINFO ALL");
  Lines received;
  for (int i = 0; i < 8; ++i) received.push_back(bob.ReadLine().value_or("(nothing)"));
  ASSERT_EQ(received[1].rfind("YOURID ", 0), 0u) << received[1];
  auto id = received[1].substr(7);
  EXPECT_EQ(received, (Lines{"QuorvilServer v1.0", "YOURID " + id, "CLIENTINFO " + id + " 0 \"Unnamed1\" -1 -1",
                             "READY", "CLIENTINFO " + id + " 0 \"Bob\" -1 -1", "CLIENTINFO " + id + " 1 \"Bob\" -1 -1",
                             "CLIENTINFO " + id + " 1 \"Bob\" 513 1", "CLIENTINFO " + id + " 1 \"Bob\" 513 1"}));
  EXPECT_EQ(LinesBeforePong(bob), Lines{});
}

TEST_F(ServerCommandsTest, AnnouncesNewcomersToEveryoneElse) {
  int32_t firstId = 0, secondId = 0;
  auto first = ConnectAndRegister(&firstId);
  auto second = Connect();
  auto yourId = second->ReadLine();
  secondId = std::stoi(yourId.value().substr(7));
  std::string info = "CLIENTINFO " + std::to_string(secondId) + " 0 \"Unnamed2\" -1 -1";
  EXPECT_EQ(second->ReadUntil("READY"), Lines{info});
  EXPECT_EQ(LinesBeforePong(*first), (Lines{"ADDUSER " + std::to_string(secondId), info}));
  EXPECT_EQ(LinesBeforePong(*second), Lines{});
  second->Send("GET CLIENTINFO ALL");
  EXPECT_EQ(LinesBeforePong(*second),
            (Lines{"CLIENTINFO " + std::to_string(firstId) + " 0 \"Unnamed1\" -1 -1", info}));
}

TEST_F(ServerCommandsTest, RefusesATakenOrUnchangedName) {
  int32_t firstId = 0, secondId = 0;
  auto first = ConnectAndRegister(&firstId);
  first->Send("SET NAME \"Bob\"");
  EXPECT_EQ(LinesBeforePong(*first), Lines{"CLIENTINFO " + std::to_string(firstId) + " 0 \"Bob\" -1 -1"});
  auto second = ConnectAndRegister(&secondId);
  LinesBeforePong(*first);
  second->Send("SET NAME \"Bob\"");
  EXPECT_EQ(LinesBeforePong(*second), Lines{"CLIENTINFO " + std::to_string(secondId) + " 0 \"Unnamed1\" -1 -1"});
  first->Send("SET NAME \"Bob\"");
  EXPECT_EQ(LinesBeforePong(*first), Lines{"CLIENTINFO " + std::to_string(firstId) + " 0 \"Bob\" -1 -1"});
  EXPECT_EQ(LinesBeforePong(*second), Lines{});  // nobody else hears of a refusal
  second->Send("SET NAME \"bob\"");  // case counts
  EXPECT_EQ(LinesBeforePong(*second), Lines{"CLIENTINFO " + std::to_string(secondId) + " 0 \"bob\" -1 -1"});
  EXPECT_TRUE(server->WaitForOutput("  - NOT setting name of Unnamed1 to Bob"));
  EXPECT_TRUE(server->WaitForOutput("  - NOT setting name of Bob to Bob"));
  EXPECT_TRUE(server->WaitForOutput("  - Setting name of Unnamed1 to bob"));
}

TEST_F(ServerCommandsTest, AnswersEachCommandAsDocumented) {
  struct Case { std::string line; std::string answer; std::string log; };
  // In the answers, ID stands for the client's id.
  const Case cases[] = {
      {"SET NAME Carl", "CLIENTINFO ID 0 \"Carl\" -1 -1", "  - Setting name of Unnamed1 to Carl"},
      {"SET NAME \"\"", "CLIENTINFO ID 0 \"\" -1 -1", "  - Setting name of Carl to "},
      {"SET NAME \"Dee\" trailing", "CLIENTINFO ID 0 \"Dee\" -1 -1", "  - Setting name of  to Dee"},
      {"SET TYPE 300", "CLIENTINFO ID 44 \"Dee\" -1 -1", "  - Setting type of Dee to 300"},
      {"SET TYPE abc", "CLIENTINFO ID 0 \"Dee\" -1 -1", "  - Setting type of Dee to 0"},
      {"SET TYPE 1", "CLIENTINFO ID 1 \"Dee\" -1 -1", "  - Setting type of Dee to 1"},
      {"SET DIRECTADDR 513", "", "  - Invalid IP address from Dee for direct address: \n"},
      {"SET DIRECTADDR 513 1 ", "", "  - Invalid Port from Dee for direct address: 1 \n"},
      {"SET DIRECTADDR -1 -1", "", "  - Invalid IP address from Dee for direct address: -1\n"},
      {"SET DIRECTADDR 0 5", "", "  - Invalid IP address from Dee for direct address: 0\n"},
      {"SET DIRECTADDR 513 0", "", "  - Invalid Port from Dee for direct address: 0\n"},
      {"SET DIRECTADDR 513  1", "CLIENTINFO ID 1 \"Dee\" 513 1", "  - Setting direct address of Dee to [1.2.0.0:256]"},
      {"SET DIRECTADDR $0100007F 2", "CLIENTINFO ID 1 \"Dee\" 16777343 2",
       "  - Setting direct address of Dee to [127.0.0.1:512]"},
      {"GET CLIENTINFO all", "", "  - Get clientinfo of 0 from Dee"},
      {"GET CLIENTINFO 999999", "", "  - Get clientinfo of 999999 from Dee"},
      {"GET CLIENTINFO ID", "CLIENTINFO ID 1 \"Dee\" 16777343 2", "  - Get clientinfo of ID from Dee"},
      {"PING ", "ERROR 002 Unknown command! : PING ", "*** Unknown command from Dee : PING "},
      {"ping", "ERROR 002 Unknown command! : ping", "*** Unknown command from Dee : ping"},
      {"PONG", "", "  - Reply to ping has arrived from Dee"},
  };
  int32_t id = 0;
  auto client = ConnectAndRegister(&id);
  auto withId = [&](std::string text) {
    for (size_t at; (at = text.find("ID")) != std::string::npos;) text.replace(at, 2, std::to_string(id));
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    client->Send(withId(c.line));
    Lines expected;
    if (!c.answer.empty()) expected.push_back(withId(c.answer));
    EXPECT_EQ(LinesBeforePong(*client), expected);
    EXPECT_TRUE(server->WaitForOutput(withId(c.log), 2s));
  }
  EXPECT_TRUE(server->WaitForOutput("  - PING from Dee"));
}

TEST_F(ServerCommandsTest, AnUnknownLongLineIsAnsweredCutWithoutItsEnd) {
  auto client = ConnectAndRegister();
  std::string line(250, 'q');
  client->Send(line);
  client->Send("PING");
  // The answer fills all 255 characters and goes out without its line end,
  // so the PONG behind it runs into the same line.
  EXPECT_EQ(client->ReadLine(), ("ERROR 002 Unknown command! : " + line).substr(0, 255) + "PONG");
  client->Send("PING");
  EXPECT_EQ(client->ReadLine(), "PONG");
}

TEST_F(ServerCommandsTest, PassesAnyByteButCrAndLfThrough) {
  int32_t id = 0, otherId = 0;
  auto client = ConnectAndRegister(&id);
  auto other = ConnectAndRegister(&otherId);
  LinesBeforePong(*client);
  std::string name("n\0\x01\x7f\xff\xe4 x", 9);
  client->Send("SET NAME \"" + name + "\"");
  std::string info = "CLIENTINFO " + std::to_string(id) + " 0 \"" + name + "\" -1 -1";
  EXPECT_EQ(LinesBeforePong(*client), Lines{info});
  EXPECT_EQ(LinesBeforePong(*other), Lines{info});
  client->Send(std::string(1000, 'L'));  // over-long: cut at 255, answered once
  client->Send("PING");
  EXPECT_EQ(client->ReadLine(), ("ERROR 002 Unknown command! : " + std::string(255, 'L')).substr(0, 255) + "PONG");
  EXPECT_EQ(LinesBeforePong(*client), Lines{});
}

TEST_F(ServerCommandsTest, DisconnectIsAnsweredAndAnnounced) {
  int32_t leaverId = 0;
  auto stayer = ConnectAndRegister();
  auto leaver = ConnectAndRegister(&leaverId);
  LinesBeforePong(*stayer);
  leaver->Send("DISCONNECT");
  EXPECT_EQ(leaver->ReadLine(), "DISCONNECT");
  EXPECT_TRUE(leaver->WaitForClose());
  EXPECT_EQ(stayer->ReadLine(), "REMOVEUSER " + std::to_string(leaverId));
  EXPECT_TRUE(server->WaitForOutput("  - Disconnect request from Unnamed2"));
  EXPECT_TRUE(server->WaitForOutput("Client Disconnected from 127.0.0.1:"));
  EXPECT_TRUE(server->WaitForOutput(" (Unnamed2)\n"));
  // The name is free again.
  auto next = Connect();
  next->ReadLine();
  auto info = next->ReadLine();
  EXPECT_NE(info.value_or("").find("\"Unnamed2\""), std::string::npos) << info.value_or("");
}

TEST_F(ServerCommandsTest, EmptyLinesAheadOfDisconnectAreSkipped) {
  auto client = ConnectAndRegister();
  client->SendRaw("\n\rDISCONNECT\r\n");
  EXPECT_EQ(client->ReadLine(), "DISCONNECT");
  EXPECT_TRUE(client->WaitForClose());
}

TEST_F(ServerCommandsTest, AClientThatStopsReadingIsDroppedWithoutStallingOthers) {
  int32_t slowId = 0;
  auto busy = ConnectAndRegister();
  auto slow = Connect(4096);
  slowId = std::stoi(slow->ReadLine().value().substr(7));
  // The slow client never reads again. The busy one renames until the slow
  // one's socket and queue fill up and the server drops it.
  bool removed = false;
  const std::string padding(180, 'p');
  auto deadline = std::chrono::steady_clock::now() + 60s;
  for (int round = 0; !removed && std::chrono::steady_clock::now() < deadline; ++round) {
    for (int i = 0; i < 100; ++i) busy->Send("SET NAME \"" + padding + std::to_string(round * 100 + i) + "\"");
    for (const auto& line : LinesBeforePong(*busy)) removed = removed || line == "REMOVEUSER " + std::to_string(slowId);
  }
  EXPECT_TRUE(removed);
  EXPECT_TRUE(server->WaitForOutput(" does not take its lines, forcing Disconnect..."));
}

TEST_F(ServerCommandsTest, AClientVanishingDuringBroadcastsLeavesOthersServed) {
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(ConnectAndRegister());
  for (int i = 0; i < 20; ++i) clients[0]->Send("SET TYPE " + std::to_string(i));
  for (int i = 1; i < 20; i += 2) clients[i]->Reset();  // gone in the middle of the broadcasts
  clients[0]->Send("GET CLIENTINFO ALL");
  auto lines = LinesBeforePong(*clients[0]);
  EXPECT_GE(lines.size(), 20u);
  for (int i = 2; i < 20; i += 2) {
    SCOPED_TRACE(i);
    auto rest = LinesBeforePong(*clients[i]);
    EXPECT_FALSE(rest.empty());
  }
}

}  // namespace
}  // namespace quorvil::testing
