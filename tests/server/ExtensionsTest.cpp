// Extension lines against a real server: only a client that asked for
// features hears or may send them; every other client's conversation stays
// the original one, to the byte.

#include "tests/server/LobbyServerFixture.h"

namespace quorvil::testing {
namespace {

using Lines = std::vector<std::string>;

class ExtensionsTest : public LobbyServerFixture {
protected:
  void SetUp() override { StartServer({"/DEBUG"}); }

  // Asks for features and returns the answer.
  std::string AskForFeatures(LineClient& client) {
    client.Send("GET FEATURES");
    Lines answer = LinesBeforePong(client);
    return answer.size() == 1 ? answer[0] : "(" + std::to_string(answer.size()) + " lines)";
  }
};

TEST_F(ExtensionsTest, GetFeaturesIsAnsweredWithTheServersWords) {
  auto aware = ConnectAndRegister();
  std::string answer = AskForFeatures(*aware);
  EXPECT_TRUE(answer == "FEATURES" || answer.rfind("FEATURES ", 0) == 0) << answer;
  EXPECT_TRUE(server->WaitForOutput("  - Get features from Unnamed1"));
}

TEST_F(ExtensionsTest, AClientThatDidNotAskSeesTheOriginalConversation) {
  int32_t plainId = 0, awareId = 0;
  auto plain = ConnectAndRegister(&plainId);
  auto aware = ConnectAndRegister(&awareId);
  LinesBeforePong(*plain);
  AskForFeatures(*aware);
  aware->Send("SET NAME \"Ann\"");
  const std::string awareInfo = "CLIENTINFO " + std::to_string(awareId) + " 0 \"Ann\" -1 -1";
  LinesBeforePong(*aware);  // the rename has gone out to everyone
  EXPECT_EQ(LinesBeforePong(*plain), Lines{awareInfo});
  plain->Send("GET CLIENTINFO ALL");
  EXPECT_EQ(LinesBeforePong(*plain),
            (Lines{"CLIENTINFO " + std::to_string(plainId) + " 0 \"Unnamed1\" -1 -1", awareInfo}));
}

// A line that is an extension's for a client that asked stays an unknown
// command for one that did not.
TEST_F(ExtensionsTest, ExtensionLinesOfAClientThatDidNotAskAreUnknownCommands) {
  auto plain = ConnectAndRegister();
  for (const std::string line : {"FEATURES", "GET FEATURESX", "get features"}) {
    plain->Send(line);
    EXPECT_EQ(LinesBeforePong(*plain), Lines{"ERROR 002 Unknown command! : " + line});
  }
}

}  // namespace
}  // namespace quorvil::testing
