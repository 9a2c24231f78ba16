/*
 * Checks how said messages become lines of the chat pane, how typed text becomes a line for the
 * server, and how the user's own presence follows games and input. The chat tests are tables of
 * independent cases run through one function each. The presence test instead drives a single
 * object through a sequence where each step builds on the state left by the one before.
 */
#include "client/core/lobby/LobbyChat.h"
#include "client/core/lobby/OwnPresence.h"

#include <gtest/gtest.h>

namespace quorvil {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it stays outside
// the unnamed namespace below.
void PrintTo(const ChatPaneLine& line, std::ostream* out) {
  *out << "{\"" << line.text << "\", " << (line.attention ? "attention" : "quiet") << "}";
}

namespace {

using lobby::PlayerStatus;
using lobby::SaidMessage;

// An empty result stands for an unknown id; that is how message 42 comes to be shown as "Player
// 42".
std::string NameOf(int32_t id) { return id == 7 ? "Anna" : id == 9 ? "Bob" : ""; }

TEST(LobbyChatTest, EachLineHasItsTimeSpeakerAndMarks) {
  // The user is id 3. NameOf doesn't know 3, so "Cleo" in the user's own line comes from this
  // field.
  const ChatSpeakers speakers{3, "Cleo", NameOf};
  struct Case { SaidMessage message; ChatPaneLine line; };
  // Attention needs another player as the speaker, and either a private message or the user's name
  // in the text. Lines from id 0 and from the user stay quiet even when they contain "Cleo".
  const Case cases[] = {
      {{7, std::nullopt, "anyone for a game?"}, {"21:07  Anna: anyone for a game?", false}},
      {{7, std::nullopt, "cleo, a game?"}, {"21:07  Anna: cleo, a game?", true}},
      {{7, std::nullopt, "Cleopatra was here"}, {"21:07  Anna: Cleopatra was here", false}},
      {{7, 3, "psst"}, {"21:07  Anna (private): psst", true}},
      {{3, 9, "just you"}, {"21:07  To Bob (private): just you", false}},
      {{3, std::nullopt, "I am Cleo"}, {"21:07  Cleo: I am Cleo", false}},
      {{0, std::nullopt, "restart at noon, Cleo"}, {"21:07  Server: restart at noon, Cleo", false}},
      {{0, 3, "You are sending too fast."}, {"21:07  Server (private): You are sending too fast.", false}},
      {{42, std::nullopt, "who am I"}, {"21:07  Player 42: who am I", false}},
      {{7, std::nullopt, "<b>&lt;\x01</b>"}, {"21:07  Anna: <b>&lt;\x01</b>", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.text);
    EXPECT_EQ(ChatLineFor(c.message, "21:07", speakers), c.line);
  }
}

TEST(LobbyChatTest, NamesUserAsAWordOfItsOwn) {
  struct Case { std::string text, name; bool names; };
  // Case is ignored, and a letter directly before or after the name spoils the match. An empty
  // name matches nothing.
  const Case cases[] = {
      {"hi Cleo", "Cleo", true},        {"CLEO!", "Cleo", true},      {"@cleo: go", "Cleo", true},
      {"Cleopatra", "Cleo", false},     {"McCleo", "Cleo", false},    {"", "Cleo", false},
      {"anything", "", false},          {"J\xfcrgen?", "J\xfcrgen", true},  {"J\xfcrgens", "J\xfcrgen", false},
      {"Anna Lena, hi", "Anna Lena", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.name);
    EXPECT_EQ(NamesUser(c.text, c.name), c.names);
  }
}

TEST(LobbyChatTest, ControlCharactersBecomeVisible) {
  // Control bytes map to U+2400 plus their value, so tab (9) gives U+2409; 0x7f has its own sign,
  // U+2421.
  EXPECT_EQ(VisibleText("a\tb\x1b[2J\x7f"), u"a\u2409b\u241b[2J\u2421");
  EXPECT_EQ(VisibleText("<i>caf\xe9</i>\x85"), u"<i>caf\u00e9</i>\ufffd");
  // The explicit length of 7 keeps the text past the NUL; without it the string would end after
  // "nul".
  EXPECT_EQ(VisibleText(std::string("nul\0end", 7)), u"nul\u2400end");
}

TEST(LobbyChatTest, TypedTextBecomesASayLine) {
  const std::vector<PlayerName> players{{7, "Anna"}, {8, "Anna Lena"}, {9, "Bob"}};
  struct Case { std::string typed; std::optional<std::string> line; };
  // Both Anna and Anna Lena fit "@Anna Lena hi"; taking the shorter would send "Lena hi" to 7.
  // Inner quotes go out unescaped, and a text with nothing to say gives no line.
  const Case cases[] = {
      {"hello all", "SAY \"hello all\""},
      {"say \"hi\" twice", "SAY \"say \"hi\" twice\""},
      {"@Bob are you there?", "SAY TO 9 \"are you there?\""},
      {"@bob hi", "SAY TO 9 \"hi\""},
      {"@Anna Lena hi", "SAY TO 8 \"hi\""},  // the longest name that fits
      {"@Anna hi", "SAY TO 7 \"hi\""},
      {"@Carl hi", "SAY \"@Carl hi\""},       // nobody of that name: said to all
      {"@Bob   ", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(SayLineFor(c.typed, players), c.line);
  }
}

TEST(OwnPresenceTest, InAGameWhileAnyRunsAwayAfterSilenceBackOnInput) {
  using namespace std::chrono_literals;
  // Times are passed in, so ten minutes of silence need no waiting.
  OwnPresence presence(10min);
  std::vector<PlayerStatus> heard;
  presence.OnChange([&](PlayerStatus status) { heard.push_back(status); });
  const auto start = OwnPresence::Clock::now();
  presence.InputSeen(start);
  presence.CheckIdle(start + 9min);
  EXPECT_EQ(presence.Current(), PlayerStatus::Available);
  presence.GameStarted();
  // Games are counted: two starts and one end leave one running.
  presence.GameStarted();
  presence.GameEnded();
  EXPECT_EQ(presence.Current(), PlayerStatus::InAGame);
  presence.CheckIdle(start + 11min);  // quiet, but a game runs: still in a game
  // The end of the last game reveals Away without another idle check.
  presence.GameEnded();
  EXPECT_EQ(presence.Current(), PlayerStatus::Away);
  presence.InputSeen(start + 12min);
  presence.CheckIdle(start + 21min);
  // Input came at minute 12, so minute 21 is too early and minute 22, exactly ten later, already
  // counts as away.
  presence.CheckIdle(start + 22min);
  presence.InputSeen(start + 23min);
  EXPECT_EQ(heard, (std::vector<PlayerStatus>{PlayerStatus::InAGame, PlayerStatus::Away, PlayerStatus::Available,
                                              PlayerStatus::Away, PlayerStatus::Available}));
}

}  // namespace
}  // namespace quorvil
