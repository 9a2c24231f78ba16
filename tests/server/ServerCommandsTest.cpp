// The lobby conversation against a real server: registration, every command's
// answer and refusal, and the lines other clients hear.

#include "tests/server/LobbyServerFixture.h"

#include <algorithm>
#include <cstdio>
#include <sys/socket.h>

namespace quorvil::testing {
namespace {

using Lines = std::vector<std::string>;

// Control bytes in a failure message would garble the test's own output.
std::string EscapeForTrace(const std::string& text) {
  std::string shown;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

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

// An answer or a broadcast longer than a line holds is cut so that its line
// end still follows: the line behind it (here a PONG) comes whole, to the
// sender and to everyone else.
TEST_F(ServerCommandsTest, ALongAnswerOrBroadcastIsCutAndStillEnded) {
  int32_t id = 0;
  auto client = ConnectAndRegister(&id);
  auto other = ConnectAndRegister();
  LinesBeforePong(*client);
  struct Case { std::string line; std::string toSender; std::string toOthers; };
  const std::string longName(250, 'n');
  const Case cases[] = {
      {std::string(226, 'q'), ("ERROR 002 Unknown command! : " + std::string(226, 'q')).substr(0, 253), ""},
      {std::string(250, 'q'), ("ERROR 002 Unknown command! : " + std::string(250, 'q')).substr(0, 253), ""},
      {"SET NAME \"" + longName + "\"", ("CLIENTINFO " + std::to_string(id) + " 0 \"" + longName).substr(0, 253),
       ("CLIENTINFO " + std::to_string(id) + " 0 \"" + longName).substr(0, 253)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 12));
    client->Send(c.line);
    EXPECT_EQ(LinesBeforePong(*client), Lines{c.toSender});
    EXPECT_EQ(LinesBeforePong(*other), c.toOthers.empty() ? Lines{} : Lines{c.toOthers});
  }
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
  EXPECT_EQ(LinesBeforePong(*client), Lines{("ERROR 002 Unknown command! : " + std::string(255, 'L')).substr(0, 253)});
}

// Names and command lines full of terminal sequences and control bytes reach
// the log escaped (\xHH, a backslash as \\), one line for each event, while
// the clients get every byte as it was sent.
TEST_F(ServerCommandsTest, LogsClientTextWithItsControlBytesEscaped) {
  using namespace std::string_literals;
  struct Case { std::string line; Lines answers; Lines logs; };
  // In the answers, ID stands for the client's id.
  const Case cases[] = {
      {"SET NAME \"\x1B[2J\x1B[H\"", {"CLIENTINFO ID 0 \"\x1B[2J\x1B[H\" -1 -1"},
       {"  - Setting name of Unnamed1 to \\x1B[2J\\x1B[H"}},
      {"SET NAME \"\x1B]0;owned\x07\"", {"CLIENTINFO ID 0 \"\x1B]0;owned\x07\" -1 -1"},
       {"  - Setting name of \\x1B[2J\\x1B[H to \\x1B]0;owned\\x07"}},
      // A CR ends a line: two commands, each logged once.
      {"SET TYPE 7\rGARBAGE\x08\x08",
       {"CLIENTINFO ID 7 \"\x1B]0;owned\x07\" -1 -1", "ERROR 002 Unknown command! : GARBAGE\x08\x08"},
       {"  - Setting type of \\x1B]0;owned\\x07 to 7", "*** Unknown command from \\x1B]0;owned\\x07 : GARBAGE\\x08\\x08"}},
      {"SET DIRECTADDR \x1B[5m 1", {},
       {"  - Invalid IP address from \\x1B]0;owned\\x07 for direct address: \\x1B[5m"}},
      {"SET DIRECTADDR 513 \x7F\x1B", {},
       {"  - Invalid Port from \\x1B]0;owned\\x07 for direct address: \\x7F\\x1B"}},
      {"\0\x01\x1F\x7F\\ \x9B" "2J"s, {"ERROR 002 Unknown command! : \0\x01\x1F\x7F\\ \x9B" "2J"s},
       {"*** Unknown command from \\x1B]0;owned\\x07 : \\x00\\x01\\x1F\\x7F\\\\ \x9B" "2J"}},
      {"SET NAME \"C:\\x07 J\xF6rg\"", {"CLIENTINFO ID 7 \"C:\\x07 J\xF6rg\" -1 -1"},
       {"  - Setting name of \\x1B]0;owned\\x07 to C:\\\\x07 J\xF6rg"}},
  };
  int32_t id = 0, otherId = 0;
  auto client = ConnectAndRegister(&id);
  auto other = ConnectAndRegister(&otherId);
  other->Send("SET NAME \"\x1B[?1049h\"");
  LinesBeforePong(*other);
  LinesBeforePong(*client);
  Lines expectedLogs{"  - Setting name of Unnamed2 to \\x1B[?1049h"};
  auto withId = [&](std::string text) {
    for (size_t at; (at = text.find("ID")) != std::string::npos;) text.replace(at, 2, std::to_string(id));
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EscapeForTrace(c.line));
    client->Send(c.line);
    Lines expected;
    for (const auto& answer : c.answers) expected.push_back(withId(answer));
    EXPECT_EQ(LinesBeforePong(*client), expected);
    for (const auto& log : c.logs) {
      EXPECT_TRUE(server->WaitForOutput(log + "\n", 2s)) << EscapeForTrace(log);
      expectedLogs.push_back(log);
    }
  }
  // The other client hears the last name as it was sent.
  auto heard = LinesBeforePong(*other);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), withId("CLIENTINFO ID 7 \"C:\\x07 J\xF6rg\" -1 -1"));

  client->Send("DISCONNECT");
  EXPECT_TRUE(client->WaitForClose());
  expectedLogs.push_back("  - Disconnect request from C:\\\\x07 J\xF6rg");
  ASSERT_TRUE(server->WaitForOutput(" (C:\\\\x07 J\xF6rg)\n"));
  // That line comes before the client leaves the list; once the other client
  // hears it has left, the quit cannot find it there and clean it up again.
  ASSERT_TRUE(other->ReadUntil("REMOVEUSER " + std::to_string(id)));
  server->Write("quit\n");
  ASSERT_EQ(server->WaitForExit(), 0);
  expectedLogs.push_back("Cleanup_Clients: Cleaning up \\x1B[?1049h");

  std::string output = server->Output();
  for (size_t at; (at = output.find("Console>")) != std::string::npos;) output.erase(at, 8);
  for (char c : output) {
    auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE((byte >= 32 && byte != 127) || byte == '\n') << "raw byte " << int(byte) << " in the log";
  }
  Lines logLines;
  for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    logLines.push_back(output.substr(start, end - start));
  }
  for (const auto& log : expectedLogs) {
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), log), 1) << EscapeForTrace(log);
  }
  // Nothing else of what the clients chose made a line of its own.
  const std::string eventStarts[] = {"  - Setting ", "  - Invalid ", "*** Unknown ", "  - Disconnect ", "Cleanup_"};
  size_t events = 0;
  for (const auto& line : logLines) {
    for (const auto& start : eventStarts) events += line.rfind(start, 0) == 0;
  }
  EXPECT_EQ(events, expectedLogs.size());
  auto disconnected = std::count_if(logLines.begin(), logLines.end(), [](const std::string& line) {
    return line.rfind("Client Disconnected from 127.0.0.1:", 0) == 0 &&
           line.ends_with(" (C:\\\\x07 J\xF6rg)");
  });
  EXPECT_EQ(disconnected, 1);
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

// However a connection ends, the client leaves the list at once, as after
// DISCONNECT: the others hear REMOVEUSER long before any keep-alive could
// drop it, and its name is free for whoever comes next.
TEST_F(ServerCommandsTest, AConnectionThatEndsRemovesItsClientAtOnce) {
  enum class End { Close, Reset, ShutDownSending, CloseWithLineUnread };
  struct Case { std::string what; End how; };
  const Case cases[] = {
      {"end of input", End::Close},
      {"a reset", End::Reset},
      {"the sending side shut", End::ShutDownSending},
      {"closed with a line on its way", End::CloseWithLineUnread},
  };
  auto stayer = ConnectAndRegister();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "Leaver" + std::to_string(round++);
    int32_t leaverId = 0;
    auto leaver = ConnectAndRegister(&leaverId);
    leaver->Send("SET NAME \"" + name + "\"");
    LinesBeforePong(*leaver);
    LinesBeforePong(*stayer);
    switch (c.how) {
      case End::Close: leaver->Close(); break;
      case End::Reset: leaver->Reset(); break;
      case End::ShutDownSending: ::shutdown(leaver->Fd(), SHUT_WR); break;
      case End::CloseWithLineUnread:
        leaver->Send("GET CLIENTINFO ALL");
        leaver->Close();
        break;
    }
    if (c.how == End::ShutDownSending) {
      // It still reads: it is told it is gone.
      EXPECT_EQ(leaver->ReadUntil("DISCONNECT"), Lines{});
      EXPECT_TRUE(leaver->WaitForClose());
    }
    // Within ReadUntil's few seconds: far from the keep-alive's 40.
    EXPECT_EQ(stayer->ReadUntil("REMOVEUSER " + std::to_string(leaverId)), Lines{});
    EXPECT_TRUE(server->WaitForOutput(" (" + name + ")\n"));
    EXPECT_NE(server->Output().find("Client Disconnected from 127.0.0.1:"), std::string::npos);
    // The name is free again.
    int32_t nextId = 0;
    auto next = ConnectAndRegister(&nextId);
    next->Send("SET NAME \"" + name + "\"");
    EXPECT_EQ(LinesBeforePong(*next), Lines{"CLIENTINFO " + std::to_string(nextId) + " 0 \"" + name + "\" -1 -1"});
    next->Send("DISCONNECT");
    EXPECT_TRUE(next->WaitForClose());
    LinesBeforePong(*stayer);
  }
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
  // one's socket and queue fill up and the server drops it. The slow one
  // still sends a line each round: a silent client would be dropped by the
  // keep-alive rule instead, once the rounds take long (a loaded machine).
  bool removed = false;
  const std::string padding(180, 'p');
  auto deadline = std::chrono::steady_clock::now() + 60s;
  for (int round = 0; !removed && std::chrono::steady_clock::now() < deadline; ++round) {
    slow->Send("PING");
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
