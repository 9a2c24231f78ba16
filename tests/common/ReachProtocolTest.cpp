/*
 * Checks the lines that carry LAN addresses and the verdicts on direct addresses, both as they are
 * built and as they are read. Address lines are refused as a whole when a field is bad, while a
 * verdict line has to survive a round trip unchanged. Each test keeps its own table and shares
 * nothing with the others.
 */
#include "common/ReachProtocol.h"

#include <gtest/gtest.h>

namespace quorvil::lobby {

void PrintTo(const LanAddress& a, std::ostream* os) { *os << a.id << " " << a.ip << " " << a.port; }
void PrintTo(const DirectCheckAnswer& a, std::ostream* os) {
  *os << static_cast<int>(a.verdict) << " \"" << a.reason << "\"";
}

namespace {

TEST(ReachProtocolTest, BuildsTheClientsLines) {
  EXPECT_EQ(SetLanAddrLine(16777343, 14640), "SET LANADDR 16777343 14640");
  // An address with its top bit set is written as a negative number: 0xC0A80102 is 3232235778,
  // less 2^32 gives -1062731518.
  EXPECT_EQ(SetLanAddrLine(-1062731518, 1), "SET LANADDR -1062731518 1");
  EXPECT_EQ(LanAddrLine(7, 16777343, 14640), "LANADDR 7 16777343 14640");
}

TEST(ReachProtocolTest, ReadsAddressFieldsAsSetDirectAddrDoes) {
  struct Case { std::string text; bool valid; int32_t ip; int32_t port; };
  // Exactly two numbers are needed, decimal or hex after a dollar sign: $100007F is 16777216 + 127
  // = 16777343. A negative address is valid, but address 0 and port -1 are refused.
  const Case cases[] = {
      {"16777343 14640", true, 16777343, 14640}, {"$100007F 14640", true, 16777343, 14640},
      {"-5 7", true, -5, 7},  {"0 14640", false, 0, 0},  {"16777343 -1", false, 0, 0},
      {"16777343", false, 0, 0}, {"x 1", false, 0, 0},  {"1 2 3", false, 0, 0}, {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t ip = 0, port = 0;
    ASSERT_EQ(ReadAddressFields(c.text, &ip, &port), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(ip, c.ip);
    EXPECT_EQ(port, c.port);
  }
}

TEST(ReachProtocolTest, ReadsLanAddrLines) {
  struct Case { std::string line; bool valid; LanAddress address; };
  const Case cases[] = {
      {"LANADDR 3 16777343 14640", true, {3, 16777343, 14640}},
      {"LANADDR 3 16777343", false, {}},
      {"LANADDR x 16777343 14640", false, {}},
      {"LANADDR 3 0 14640", false, {}},
      {"LANADDRX 3 1 2", false, {}},
      {"CLIENTINFO 3 1 \"a\" 1 2", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts with values that no row expects, so a reader that returns true without filling a
    // field is caught.
    LanAddress read{-9, -9, -9};
    ASSERT_EQ(ReadLanAddrLine(c.line, &read), c.valid);
    if (c.valid) {
      EXPECT_EQ(read, c.address);
    }
  }
}

TEST(ReachProtocolTest, DirectCheckAnswersGoThereAndBack) {
  using Verdict = DirectCheckAnswer::Verdict;
  struct Case { DirectCheckAnswer answer; std::string line; };
  // An empty reason leaves no blank behind the verdict, so building and reading agree on the same
  // text.
  const Case cases[] = {
      {{Verdict::Reachable, ""}, "DIRECTADDR REACHABLE"},
      {{Verdict::Unreachable, "connection refused"}, "DIRECTADDR UNREACHABLE connection refused"},
      {{Verdict::Unchecked, "no direct address"}, "DIRECTADDR UNCHECKED no direct address"},
      {{Verdict::Unchecked, ""}, "DIRECTADDR UNCHECKED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DirectCheckAnswerLine(c.answer), c.line);
    DirectCheckAnswer read;
    ASSERT_TRUE(ReadDirectCheckAnswer(c.line, &read));
    EXPECT_EQ(read, c.answer);
  }
  DirectCheckAnswer read;
  // A verdict word must end at a blank or at the line's end; a longer word that merely starts with
  // one is refused.
  for (const std::string other : {"DIRECTADDR", "DIRECTADDR REACHABLEX", "DIRECTADDR UNCHECKEDX y",
                                  "DIRECTADDR MAYBE", "SET DIRECTADDR 1 2"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(ReadDirectCheckAnswer(other, &read));
  }
}

}  // namespace
}  // namespace quorvil::lobby
