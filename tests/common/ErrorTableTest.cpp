/*
 * Checks that error codes become numbered reply lines and user texts, and that a code can be read
 * back from a reply.
 */
#include "common/ErrorTable.h"

#include <gtest/gtest.h>

namespace quorvil {
namespace {

TEST(ErrorTableTest, BuildsNumberedLines) {
  EXPECT_EQ(ErrorLine(ERR_TOO_MANY_CLIENTS), "ERROR 001 Too many clients!");
  EXPECT_EQ(ErrorLine(ERR_SHUTTING_DOWN), "ERROR 003 Shutting down!");
  EXPECT_EQ(ErrorLine(ERR_TIMEOUT), "ERROR 004 Timeout!");
  EXPECT_EQ(ErrorLine(ERR_UNSUPPORTED_GAME_TYPE), "ERROR 009 Not supported game type!");
  EXPECT_EQ(UnknownCommandLine("ping"), "ERROR 002 Unknown command! : ping");
}

// Codes 0 and 10, just outside the table, give an empty text. Codes 2, 5 and 6 share one user
// text.
TEST(ErrorTableTest, HasTextsForExactlyNineCodes) {
  EXPECT_EQ(ErrorText(0), "");
  EXPECT_EQ(ErrorText(10), "");
  EXPECT_EQ(ErrorUserText(7), "That player doesn't have this game!");
  EXPECT_EQ(ErrorUserText(2), ErrorUserText(5));
  EXPECT_EQ(ErrorUserText(5), ErrorUserText(6));
}

TEST(ErrorTableTest, ReadsTheCodeOfAReply) {
  struct Case { std::string reply; int32_t code; };
  // A zero in front does not make the number octal: "012" reads as 12, which also shows that a
  // code need not be in the table. Replies without a readable code give 0.
  const Case cases[] = {
      {"ERROR 007 whatever", 7}, {"ERROR 4", 4},   {"ERROR  04", 4},   {"ERROR 4 x", 0},
      {"ERROR 012", 12},         {"ERROR abc", 0}, {"ACCEPTED", 0},    {"ERROR", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ErrorReplyCode(c.reply), c.code);
  }
}

}  // namespace
}  // namespace quorvil
