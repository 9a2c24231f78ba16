/*
 * Pins down the edge cases of the string helpers: number parsing and printing, quoted fields,
 * zero-terminated text, byte swapping and upper-casing. Each helper is called directly with
 * literal input, and no state passes between tests.
 */
#include "common/StringRoutines.h"

#include <gtest/gtest.h>

namespace quorvil {
namespace {

TEST(StrToIntTest, ReadsDecimalAndHex) {
  struct Case { std::string text; int32_t value; bool valid; };
  // Leading blanks are skipped, but a tab or a trailing blank is refused. Decimal must fit 32
  // signed bits, while hex may fill all 32, so $FFFFFFFF gives -1 and $100000000 overflows.
  // Refused text yields 0.
  const Case cases[] = {
      {" 42", 42, true},        {"42 ", 0, false},         {"-7", -7, true},
      {"+7", 7, true},          {"$1f", 31, true},         {"$FFFFFFFF", -1, true},
      {"", 0, false},           {"2147483648", 0, false},  {"2147483647", 2147483647, true},
      {"-", 0, false},          {"$", 0, false},           {"-$10", -16, true},
      {"$000000001", 1, true},  {"$100000000", 0, false},  {"0", 0, true},
      {"12a", 0, false},        {"\t1", 0, false},         {"  -0", 0, true},
      {"- 1", 0, false},        {"99999999999999999999", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    // Starts as the opposite of the expected flag, so the call must really write it.
    bool valid = !c.valid;
    EXPECT_EQ(StrToInt(c.text, &valid), c.value);
    EXPECT_EQ(valid, c.valid);
  }
}

TEST(IntToStrTest, WritesPlainDecimal) {
  EXPECT_EQ(IntToStr(-1), "-1");
  EXPECT_EQ(IntToStr(0), "0");
  // Written as a difference because 2147483648 alone does not fit an int.
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
}

TEST(ExtractQuotedTest, TakesTheQuotedFieldOrWhatStandsBefore) {
  struct Case { std::string text; std::string result; };
  // Empty quotes count as no field: the text before them is returned, "x " in one row and nothing
  // in the other.
  const Case cases[] = {
      {"\"Bob\" 1 2", "Bob"}, {"Bob", "Bob"},     {"\"abc", "abc"},
      {"x \"\"", "x "},       {"\"\" x", ""},     {"", ""},
      {"a\"b\"c", "b"},       {"\" spaced name \" 5", " spaced name "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExtractQuoted(c.text), c.result);
  }
}

TEST(ZStrToStrTest, StopsAtZeroAndCutsAt255) {
  EXPECT_EQ(ZStrToStr(nullptr), "");
  const char embedded[] = "ab\0cd";
  EXPECT_EQ(ZStrToStr(embedded), "ab");
  std::string longText(300, 'x');
  EXPECT_EQ(ZStrToStr(longText.c_str()), std::string(255, 'x'));
}

TEST(SwapTest, ReversesBytes) {
  EXPECT_EQ(SwapLong(0x01020304u), 0x04030201u);
  EXPECT_EQ(SwapWord(0x0102), 0x0201);
}

TEST(UpperCaseTest, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCase(std::string("/p700 \xe4z", 7)), std::string("/P700 \xe4Z", 7));
}

}  // namespace
}  // namespace quorvil
