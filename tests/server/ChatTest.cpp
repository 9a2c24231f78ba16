// Lobby chat and presence against a real server: lines said reach every
// client that asked for features, in one order; private lines, the flood
// limit, the operator's SAY and KICK, and each player's status after its
// CLIENTINFO. A client that did not ask hears none of it.

#include "tests/server/LobbyServerFixture.h"

#include <algorithm>

namespace quorvil::testing {
namespace {

using Lines = std::vector<std::string>;

class ChatTest : public LobbyServerFixture {
protected:
  void SetUp() override { StartServer({"/DEBUG"}); }

  std::unique_ptr<LineClient> ConnectAware(int32_t* id = nullptr) {
    return LobbyServerFixture::ConnectAware({"CHAT", "PRESENCE"}, id);
  }
  using LobbyServerFixture::LinesBeforePong;
  // The lines before the PONG that start with the prefix.
  Lines LinesBeforePong(LineClient& client, const std::string& prefix) {
    Lines kept;
    for (auto& line : LobbyServerFixture::LinesBeforePong(client)) {
      if (line.rfind(prefix, 0) == 0) kept.push_back(line);
    }
    return kept;
  }
  // Reads until count lines with the prefix have come; the other lines are skipped.
  Lines ReadLines(LineClient& client, const std::string& prefix, size_t count) {
    Lines kept;
    while (kept.size() < count) {
      auto line = client.ReadLine(10s);
      if (!line) break;
      if (line->rfind(prefix, 0) == 0) kept.push_back(*line);
    }
    return kept;
  }
  static std::string Id(int32_t id) { return std::to_string(id); }
};

// Eight clients say three lines each without waiting: every aware client,
// the senders too, hears all 24 in one order, and each sender's in the
// order it said them. The client that did not ask hears nothing.
TEST_F(ChatTest, EveryAwareClientHearsEveryLineInOneOrder) {
  auto plain = ConnectAndRegister();
  std::vector<std::unique_ptr<LineClient>> clients;
  std::vector<int32_t> ids(8);
  for (auto& id : ids) clients.push_back(ConnectAware(&id));
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < clients.size(); ++k) {
      clients[k]->Send("SAY \"line " + std::to_string(round) + " of " + std::to_string(k) + "\"");
    }
  }
  std::vector<Lines> heard;
  for (auto& client : clients) heard.push_back(ReadLines(*client, "SAID ", 24));
  ASSERT_EQ(heard[0].size(), 24u);
  for (size_t k = 1; k < heard.size(); ++k) EXPECT_EQ(heard[k], heard[0]) << "client " << k;
  for (size_t k = 0; k < clients.size(); ++k) {
    Lines own;
    for (auto& line : heard[0]) {
      if (line.rfind("SAID " + Id(ids[k]) + " ", 0) == 0) own.push_back(line);
    }
    EXPECT_EQ(own, (Lines{"SAID " + Id(ids[k]) + " \"line 0 of " + std::to_string(k) + "\"",
                          "SAID " + Id(ids[k]) + " \"line 1 of " + std::to_string(k) + "\"",
                          "SAID " + Id(ids[k]) + " \"line 2 of " + std::to_string(k) + "\""}));
  }
  // Ask after everything: the PONG comes after any line meant for it.
  EXPECT_EQ(LobbyServerFixture::LinesBeforePong(*plain).size(), 8u * 2);  // ADDUSER and CLIENTINFO of each
  EXPECT_EQ(LinesBeforePong(*plain, "S"), Lines{});
}

TEST_F(ChatTest, APrivateLineReachesThePlayerAndTheSenderAlone) {
  int32_t annId = 0, bobId = 0, plainId = 0;
  auto ann = ConnectAware(&annId);
  auto bob = ConnectAware(&bobId);
  auto carl = ConnectAware();
  auto plain = ConnectAndRegister(&plainId);
  LinesBeforePong(*carl);
  ann->Send("SAY TO " + Id(bobId) + " \"just \"you\"\"");
  const std::string heard = "SAID " + Id(annId) + " TO " + Id(bobId) + " \"just \"you\"\"";
  EXPECT_EQ(LinesBeforePong(*ann, "SAID"), Lines{heard});
  EXPECT_EQ(LinesBeforePong(*bob, "SAID"), Lines{heard});
  // To nobody, and to a client that cannot hear it: nothing to anyone else.
  ann->Send("SAY TO 999 \"anyone?\"");
  ann->Send("SAY TO " + Id(plainId) + " \"hello?\"");
  EXPECT_EQ(LinesBeforePong(*ann, "SAID"), Lines{"SAID " + Id(annId) + " TO " + Id(plainId) + " \"hello?\""});
  EXPECT_EQ(LinesBeforePong(*carl, "SAID"), Lines{});
  EXPECT_EQ(LobbyServerFixture::LinesBeforePong(*plain), Lines{});
}

TEST_F(ChatTest, TheTextIsWhatStandsBetweenTheFirstAndTheLastQuote) {
  int32_t id = 0;
  auto client = ConnectAware(&id);
  const std::string said = "SAID " + Id(id) + " ";
  const std::string longest(300, 'x');
  struct Case { std::string line; Lines heard; };
  const Case cases[] = {
      {"SAY \"hello\"", {said + "\"hello\""}},
      {"SAY \"she said \"gg\" and left\"", {said + "\"she said \"gg\" and left\""}},
      {"SAY \"\"", {}},
      {"SAY \"", {}},
      {"SAY hello", {}},
      {"SAY \"caf\xe9 \xc3\xa4\xff\"", {said + "\"caf\xe9 \xc3\xa4\xff\""}},
      // The received line keeps 255 characters and loses its closing quote;
      // the text is cut so that the SAID line fits too, closing quote and all.
      {"SAY \"" + longest + "\"", {said + "\"" + std::string(253 - said.size() - 2, 'x') + "\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    client->Send(c.line);
    EXPECT_EQ(LinesBeforePong(*client, "SAID"), c.heard);
  }
}

TEST_F(ChatTest, BeyondFiveLinesInTenSecondsTheSenderIsTold) {
  int32_t id = 0;
  auto sender = ConnectAware(&id);
  auto listener = ConnectAware();
  for (int k = 0; k < 7; ++k) sender->Send("SAY \"line " + std::to_string(k) + "\"");
  Lines heard = LinesBeforePong(*sender, "SAID");
  ASSERT_EQ(heard.size(), 7u);
  EXPECT_EQ(heard[4], "SAID " + Id(id) + " \"line 4\"");
  const std::string refused = "SAID 0 TO " + Id(id) + " \"You are sending too fast.\"";
  EXPECT_EQ(heard[5], refused);
  EXPECT_EQ(heard[6], refused);
  EXPECT_EQ(LinesBeforePong(*listener, "SAID").size(), 5u);
  // Nothing else happens to it.
  sender->Send("SET NAME \"Still here\"");
  EXPECT_EQ(LinesBeforePong(*sender, "CLIENTINFO"), Lines{"CLIENTINFO " + Id(id) + " 0 \"Still here\" -1 -1"});
}

TEST_F(ChatTest, TheOperatorSaysANoticeAndKicksAPlayer) {
  int32_t annId = 0, bobId = 0;
  auto ann = ConnectAware(&annId);
  auto bob = ConnectAware(&bobId);
  auto plain = ConnectAndRegister();
  LobbyServerFixture::LinesBeforePong(*plain);
  server->Write("HELP\n");
  EXPECT_TRUE(server->WaitForOutput("  SAY <text>"));
  EXPECT_TRUE(server->WaitForOutput("  KICK <id>"));

  server->Write("SAY \n");  // nothing to say
  server->Write("SAY Server restarts at \"noon\"\n");
  EXPECT_EQ(ReadLines(*ann, "SAID", 1), Lines{"SAID 0 \"Server restarts at \"noon\"\""});
  EXPECT_EQ(ReadLines(*bob, "SAID", 1), Lines{"SAID 0 \"Server restarts at \"noon\"\""});

  server->Write("KICK " + Id(bobId) + "\n");
  EXPECT_EQ(bob->ReadUntil("DISCONNECT").value_or(Lines{"(no DISCONNECT)"}), Lines{"ERROR 003 Shutting down!"});
  EXPECT_TRUE(bob->WaitForClose());
  EXPECT_EQ(ReadLines(*ann, "REMOVEUSER", 1), Lines{"REMOVEUSER " + Id(bobId)});
  EXPECT_EQ(ReadLines(*plain, "REMOVEUSER", 1), Lines{"REMOVEUSER " + Id(bobId)});
  EXPECT_TRUE(server->WaitForOutput("Kicking Unnamed2 (" + Id(bobId) + ")"));
  // The plain client heard the removal and not the notice.
  server->Write("KICK 999\n");
  EXPECT_TRUE(server->WaitForOutput("No player with id 999"));
  EXPECT_EQ(LobbyServerFixture::LinesBeforePong(*plain), Lines{});
  ann->Send("GET CLIENTINFO ALL");
  EXPECT_EQ(LinesBeforePong(*ann, "CLIENTINFO ").size(), 2u);
}

TEST_F(ChatTest, ChatLinesAreLoggedOnlyWithDebugMessagesAndEscaped) {
  auto client = ConnectAware();
  server->Write("DEBUG OFF\n");
  EXPECT_TRUE(server->WaitForOutput("Debug messages OFF"));
  client->Send("SAY \"quiet line\"");
  LinesBeforePong(*client);
  server->Write("DEBUG ON\n");
  EXPECT_TRUE(server->WaitForOutput("Debug messages ON"));
  client->Send("SAY \"loud\x01\x1b[2J line\"");
  LinesBeforePong(*client);
  EXPECT_TRUE(server->WaitForOutput("Unnamed1 says: loud\\x01\\x1B[2J line"));
  EXPECT_EQ(server->Output().find("quiet line"), std::string::npos);
}

// A player's status follows each of its CLIENTINFO lines for an aware
// client, and goes to them all when it changes.
TEST_F(ChatTest, StatusFollowsClientInfoAndEachChange) {
  int32_t annId = 0, bobId = 0, plainId = 0;
  auto ann = ConnectAware(&annId);
  auto bob = ConnectAware(&bobId);
  auto plain = ConnectAndRegister(&plainId);
  LinesBeforePong(*ann);
  LinesBeforePong(*bob);
  LobbyServerFixture::LinesBeforePong(*plain);

  bob->Send("SET STATUS 1");
  const std::string busy = "STATUS " + Id(bobId) + " 1";
  EXPECT_EQ(LinesBeforePong(*bob, "STATUS"), Lines{busy});
  EXPECT_EQ(LinesBeforePong(*ann, "STATUS"), Lines{busy});
  for (const std::string line : {"SET STATUS 1", "SET STATUS 3", "SET STATUS -1", "SET STATUS away"}) {
    bob->Send(line);  // no change
  }
  EXPECT_EQ(LinesBeforePong(*bob, "STATUS"), Lines{});

  bob->Send("SET NAME \"Bob\"");
  LinesBeforePong(*bob);
  EXPECT_EQ(LobbyServerFixture::LinesBeforePong(*ann),
            (Lines{"CLIENTINFO " + Id(bobId) + " 0 \"Bob\" -1 -1", busy}));
  ann->Send("GET CLIENTINFO ALL");
  EXPECT_EQ(LobbyServerFixture::LinesBeforePong(*ann),
            (Lines{"CLIENTINFO " + Id(annId) + " 0 \"Unnamed1\" -1 -1", "STATUS " + Id(annId) + " 0",
                   "CLIENTINFO " + Id(bobId) + " 0 \"Bob\" -1 -1", busy,
                   "CLIENTINFO " + Id(plainId) + " 0 \"Unnamed3\" -1 -1", "STATUS " + Id(plainId) + " 0"}));
  ann->Send("GET CLIENTINFO " + Id(bobId));
  EXPECT_EQ(LobbyServerFixture::LinesBeforePong(*ann), (Lines{"CLIENTINFO " + Id(bobId) + " 0 \"Bob\" -1 -1", busy}));

  // The plain client: the rename alone, byte for byte; SET STATUS is an unknown command for it.
  EXPECT_EQ(LobbyServerFixture::LinesBeforePong(*plain), Lines{"CLIENTINFO " + Id(bobId) + " 0 \"Bob\" -1 -1"});
  plain->Send("SET STATUS 2");
  EXPECT_EQ(LobbyServerFixture::LinesBeforePong(*plain), Lines{"ERROR 002 Unknown command! : SET STATUS 2"});
  plain->Send("SAY \"hi\"");
  EXPECT_EQ(LobbyServerFixture::LinesBeforePong(*plain), Lines{"ERROR 002 Unknown command! : SAY \"hi\""});
  EXPECT_EQ(LinesBeforePong(*ann, "S"), Lines{});
}

}  // namespace
}  // namespace quorvil::testing
