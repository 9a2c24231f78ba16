/*
 * Checks the text lines that carry chat and player status by comparing built lines with literal
 * ones and reading them back. A request built by SayLine or SayToLine is read by ReadSayRequest,
 * and its text then travels in a SaidLine that ReadSaidLine takes apart. Reading a request is
 * lenient and falls back to an empty text, while a malformed SAID or STATUS line gives no value at
 * all.
 */
#include "common/ChatProtocol.h"

#include <gtest/gtest.h>

namespace quorvil::lobby {

// GoogleTest finds this by argument-dependent lookup, so a failed comparison shows the fields as
// text.
void PrintTo(const SaidMessage& message, std::ostream* out) {
  *out << "{" << message.from << ", " << (message.to ? std::to_string(*message.to) : "everyone") << ", \""
       << message.text << "\"}";
}
void PrintTo(const SayRequest& request, std::ostream* out) {
  *out << "{" << (request.to ? std::to_string(*request.to) : "everyone") << ", \"" << request.text << "\"}";
}

namespace {

TEST(ChatProtocolTest, TheTextIsBetweenTheFirstAndTheLastQuote) {
  struct Case { std::string text; std::string quoted; };
  // The outermost quotes count, so quotes inside the text need no escaping: four quotes in a row
  // give two. Without a closing quote the text runs to the end, and a lone quote gives an empty
  // text. Bytes that are not valid UTF-8, control bytes and markup pass unchanged.
  const Case cases[] = {
      {"\"hello\"", "hello"},
      {"\"he said \"hi\" twice\"", "he said \"hi\" twice"},
      {"\"\"\"\"", "\"\""},
      {"\"\"", ""},
      {"\"", ""},
      {"\"cut before its end", "cut before its end"},
      {"no quotes", ""},
      {"before \"inside\" after", "inside"},
      {"\"caf\xe9 \xc3\xa9\xff\"", "caf\xe9 \xc3\xa9\xff"},
      {"\"<b>&amp;\x01\x1b[2J\"", "<b>&amp;\x01\x1b[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuotedText(c.text), c.quoted);
  }
}

TEST(ChatProtocolTest, ReadsWhatAClientAsksToSay) {
  struct Case { std::string rest; SayRequest request; };
  const Case cases[] = {
      {"\"anyone for a game?\"", {std::nullopt, "anyone for a game?"}},
      {"TO 7 \"just you\"", {7, "just you"}},
      {"TO 7 \"quotes \" inside\"", {7, "quotes \" inside"}},
      {"TO \"Tom\"", {std::nullopt, ""}},       // no id: not a private line, and no text of its own
      {"TO x7 \"hi\"", {std::nullopt, ""}},
      {"\"\"", {std::nullopt, ""}},
      {"hello", {std::nullopt, ""}},
      {"\"cut", {std::nullopt, "cut"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(ReadSayRequest(c.rest), c.request);
  }
}

TEST(ChatProtocolTest, SaidLinesGoBothWays) {
  struct Case { SaidMessage message; std::string line; };
  const Case cases[] = {
      {{3, std::nullopt, "hi all"}, "SAID 3 \"hi all\""},
      {{3, 9, "psst"}, "SAID 3 TO 9 \"psst\""},
      {{0, std::nullopt, "Server restarts at noon"}, "SAID 0 \"Server restarts at noon\""},
      {{12, std::nullopt, "a \"quoted\" word"}, "SAID 12 \"a \"quoted\" word\""},
      {{12, std::nullopt, "\xe4\xf6\xfc \xc3\xa4"}, "SAID 12 \"\xe4\xf6\xfc \xc3\xa4\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SaidLine(c.message), c.line);
    EXPECT_EQ(ReadSaidLine(c.line), c.message);
  }
  // Unlike a request, a SAID line without its closing quote is refused, as is TO without an id.
  for (const std::string line : {"SAID", "SAID 3", "SAID 3 hi", "SAID x \"hi\"", "SAID 3 TO \"hi\"", "SAID 3 \"hi",
                                 "SAYS 3 \"hi\""}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ReadSaidLine(line), std::nullopt);
  }
}

// A line on the wire holds 253 characters before its CR LF: the longest
// text is cut there, and the closing quote stays.
TEST(ChatProtocolTest, TheLongestTextIsCutToFitTheLine) {
  const std::string longest(300, 'x');
  for (const std::string& line : {SaidLine({513, 513, longest}), SaidLine({1, std::nullopt, longest}), SayLine(longest),
                                  SayToLine(42, longest)}) {
    SCOPED_TRACE(line.substr(0, 20));
    EXPECT_EQ(line.size(), 253u);
    EXPECT_EQ(line.back(), '"');
  }
  // The text is cut twice on its way: first to fit the request, then to fit the SAID line. There
  // "SAID 513 " takes 9 characters and the two quotes 2, which leaves 253 - 11 = 242 for the text.
  const std::string sent = SayLine(longest);
  const std::string heard = SaidLine({513, std::nullopt, ReadSayRequest(sent.substr(kSayPrefix.size())).text});
  EXPECT_EQ(heard.size(), 253u);
  EXPECT_EQ(ReadSaidLine(heard)->text, std::string(253 - 11, 'x'));
}

TEST(ChatProtocolTest, StatusLines) {
  EXPECT_EQ(SetStatusLine(PlayerStatus::InAGame), "SET STATUS 1");
  EXPECT_EQ(StatusLine({7, PlayerStatus::Away}), "STATUS 7 2");
  EXPECT_EQ(ReadStatusLine("STATUS 7 2"), (StatusReport{7, PlayerStatus::Away}));
  EXPECT_EQ(ReadStatusLine("STATUS 7 0"), (StatusReport{7, PlayerStatus::Available}));
  // Refused are numbers outside 0 to 2, a missing number, an id that is no number, trailing
  // characters, and a longer word that merely begins with STATUS.
  for (const std::string line : {"STATUS 7 3", "STATUS 7 -1", "STATUS 7", "STATUS x 1", "STATUS 7 1x", "STATUSES 7 1"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ReadStatusLine(line), std::nullopt);
  }
  EXPECT_EQ(ReadStatusNumber("1"), PlayerStatus::InAGame);
  EXPECT_EQ(ReadStatusNumber(""), std::nullopt);
  EXPECT_EQ(ReadStatusNumber("9"), std::nullopt);
}

}  // namespace
}  // namespace quorvil::lobby
