/*
 * Pins down the text form of an invitation and its answers, without a connection. InvitationLine
 * writes a line, ReadInvitation takes one apart, and ReadInvitationAnswer sorts the reply into
 * accepted, error or other. The tests are mostly tables that pair a raw line with the exact
 * reading expected, odd and broken lines included. An invitation's reading is judged by its Error
 * first, because that decides which of its fields still carry a meaning.
 */
#include "client/direct/DirectProtocol.h"

#include "common/ErrorTable.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvil {
namespace {

// The fixed lines as the other side reads them (their text on the wire is
// what InvitedExchangeTest's peer reads): only the yes is an acceptance to
// the inviting side, and none of them is an invitation to the invited side.
TEST(DirectProtocolTest, EachSideReadsTheOthersFixedLinesAsMeant) {
  // There is no column for the invited side's reading, because the outcome there is the same for
  // all rows: ERR_WRONG_PROTOCOL.
  struct Case { std::string_view line; InvitationAnswerKind asAnswer; };
  const Case cases[] = {
      {kDirectGreeting, InvitationAnswerKind::Other},
      {kDirectAccepted, InvitationAnswerKind::Accepted},
      {kDirectDisconnect, InvitationAnswerKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ReadInvitationAnswer(c.line).Kind, c.asAnswer);
    EXPECT_EQ(ReadInvitation(c.line).Error, ERR_WRONG_PROTOCOL);
  }
}

// The exact text matters, since the other side splits it at quotes and blanks. Numbers go out
// unpadded and unsigned, and an empty name keeps its pair of quotes, so the fields after it stay
// where the reader looks for them.
TEST(InvitationLineTest, WritesQuotedNamesAndDecimalNumbers) {
  struct Case { std::string name; std::string game; uint16_t major; uint16_t minor; std::string line; };
  const Case cases[] = {
      {"Anna", "Chess", 1, 3, "INVITE \"Anna\" \"Chess\" 1 3"},
      {"Anna Maria", "Four in a Row", 0, 0, "INVITE \"Anna Maria\" \"Four in a Row\" 0 0"},
      {"", "", 65535, 10, "INVITE \"\" \"\" 65535 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(InvitationLine(c.name, c.game, c.major, c.minor), c.line);
  }
}

// Both levels lie above 32767, the top of a signed 16-bit number, and must come back unsigned. A
// writer that printed 65535 as -1 would still pass here, because the reader keeps the low 16 bits
// of -1, which are 65535; the exact text in the test above is what rules that out.
TEST(InvitationLineTest, ReadsBackWhatItWrites) {
  const std::string line = InvitationLine("Bob the Builder", "Big Game", 65535, 32768);
  const InvitationReading reading = ReadInvitation(line);
  ASSERT_TRUE(reading.IsInvitation());
  EXPECT_EQ(reading.Fields.InviterName, "Bob the Builder");
  EXPECT_EQ(reading.Fields.GameName, "Big Game");
  EXPECT_EQ(reading.Fields.ProtocolMajor, 65535);
  EXPECT_EQ(reading.Fields.ProtocolMinor, 32768);
}

TEST(ReadInvitationTest, TakesEveryShapeOfLineApart) {
  struct Case { std::string line; int32_t error; std::string name; std::string game; uint16_t major; uint16_t minor; };
  // Worked numbers: 65537 is 65536 + 1 and leaves 1; $12345 leaves $2345; 70000 - 65536 leaves
  // 4464. 2147483648 is one past the signed 32-bit range and is refused, while $FFFFFFFF is taken
  // as the bit pattern of -1. Blanks split once: in "1  3" the second blank leads the minor number
  // and is skipped, but a second blank before the major number makes that number empty. In "An"na"
  // the next pair of quotes encloses one blank, which becomes the game.
  const Case cases[] = {
      // Good lines.
      {"INVITE \"Anna\" \"Chess\" 1 3", 0, "Anna", "Chess", 1, 3},
      {"INVITE \"Anna Maria\" \"Big Chess\" 2 0", 0, "Anna Maria", "Big Chess", 2, 0},
      {"INVITE \" Anna \" \"Chess\" 1 3", 0, " Anna ", "Chess", 1, 3},
      // Empty quotes: the text before the first quote, or nothing.
      {"INVITE Anna\"\" \"Chess\" 1 3", 0, "Anna", "Chess", 1, 3},
      {"INVITE \"\" \"Chess\" 1 3", 0, "", "Chess", 1, 3},
      {"INVITE \"Anna\" \"\" 1 3", 0, "Anna", "", 1, 3},
      {"INVITE \"Anna\" Chess\"\" 1 3", 0, "Anna", "Chess", 1, 3},
      // Hexadecimal, signs and leading blanks are what StrToInt reads.
      {"INVITE \"Anna\" \"Chess\" $10 $ff", 0, "Anna", "Chess", 16, 255},
      {"INVITE \"Anna\" \"Chess\" 1  3", 0, "Anna", "Chess", 1, 3},
      {"INVITE \"Anna\" \"Chess\" +4 -0", 0, "Anna", "Chess", 4, 0},
      // Kept to the low 16 bits.
      {"INVITE \"Anna\" \"Chess\" 65536 65537", 0, "Anna", "Chess", 0, 1},
      {"INVITE \"Anna\" \"Chess\" $12345 70000", 0, "Anna", "Chess", 0x2345, 4464},
      {"INVITE \"Anna\" \"Chess\" -1 $FFFFFFFF", 0, "Anna", "Chess", 65535, 65535},
      {"INVITE \"Anna\" \"Chess\" 2147483647 0", 0, "Anna", "Chess", 65535, 0},
      // A protocol number that is not a number.
      {"INVITE \"Anna\" \"Chess\" x 3", ERR_INVALID_PARAMETER, "Anna", "Chess", 0, 3},
      {"INVITE \"Anna\" \"Chess\" 1 three", ERR_INVALID_PARAMETER, "Anna", "Chess", 1, 0},
      {"INVITE \"Anna\" \"Chess\" 1 3 ", ERR_INVALID_PARAMETER, "Anna", "Chess", 1, 0},
      {"INVITE \"Anna\" \"Chess\" 1 3 4", ERR_INVALID_PARAMETER, "Anna", "Chess", 1, 0},
      {"INVITE \"Anna\" \"Chess\" 1", ERR_INVALID_PARAMETER, "Anna", "Chess", 1, 0},
      {"INVITE \"Anna\" \"Chess\"  1 3", ERR_INVALID_PARAMETER, "Anna", "Chess", 0, 0},
      {"INVITE \"Anna\" \"Chess\" $ 3", ERR_INVALID_PARAMETER, "Anna", "Chess", 0, 3},
      {"INVITE \"Anna\" \"Chess\" 2147483648 1", ERR_INVALID_PARAMETER, "Anna", "Chess", 0, 1},
      {"INVITE \"Anna\" \"Chess\" 1\t3", ERR_INVALID_PARAMETER, "Anna", "Chess", 0, 0},
      {"INVITE \"Anna\" \"Chess\"", ERR_INVALID_PARAMETER, "Anna", "Chess", 0, 0},
      {"INVITE ", ERR_INVALID_PARAMETER, "", "", 0, 0},
      // Missing quotes swallow the rest of the line.
      {"INVITE Anna Chess 1 3", ERR_INVALID_PARAMETER, "Anna Chess 1 3", "", 0, 0},
      {"INVITE \"Anna\" Chess 1 3", ERR_INVALID_PARAMETER, "Anna", "Chess 1 3", 0, 0},
      {"INVITE \"Anna", ERR_INVALID_PARAMETER, "Anna", "", 0, 0},
      // A quote inside a name ends it early.
      {"INVITE \"An\"na\" \"Chess\" 1 3", ERR_INVALID_PARAMETER, "An", " ", 0, 3},
      // Not an invitation.
      {"invite \"Anna\" \"Chess\" 1 3", ERR_WRONG_PROTOCOL, "", "", 0, 0},
      {"Invite \"Anna\" \"Chess\" 1 3", ERR_WRONG_PROTOCOL, "", "", 0, 0},
      {" INVITE \"Anna\" \"Chess\" 1 3", ERR_WRONG_PROTOCOL, "", "", 0, 0},
      {"INVITE\"Anna\" \"Chess\" 1 3", ERR_WRONG_PROTOCOL, "", "", 0, 0},
      {"INVITE", ERR_WRONG_PROTOCOL, "", "", 0, 0},
      {"DISCONNECT", ERR_WRONG_PROTOCOL, "", "", 0, 0},
      {"", ERR_WRONG_PROTOCOL, "", "", 0, 0},
  };
  for (const auto& c : cases) {
    // The added quotes make a blank at the start or end of the line visible in a failure message.
    SCOPED_TRACE("\"" + c.line + "\"");
    const InvitationReading reading = ReadInvitation(c.line);
    EXPECT_EQ(reading.Error, c.error);
    EXPECT_EQ(reading.IsInvitation(), c.error == 0);
    if (c.error == ERR_WRONG_PROTOCOL) continue;  // nothing is read then
    // The names are compared for ERR_INVALID_PARAMETER too: they stand before the numbers, so they
    // are already read when a number fails.
    EXPECT_EQ(reading.Fields.InviterName, c.name);
    EXPECT_EQ(reading.Fields.GameName, c.game);
    if (c.error != 0) continue;  // the numbers of a refused line mean nothing
    EXPECT_EQ(reading.Fields.ProtocolMajor, c.major);
    EXPECT_EQ(reading.Fields.ProtocolMinor, c.minor);
  }
}

TEST(ReadInvitationAnswerTest, TellsAcceptanceErrorsAndEverythingElseApart) {
  struct Case { std::string line; InvitationAnswerKind kind; int32_t code; };
  // The match is exact and minds the case: one blank after ACCEPTED makes it Other, and ERROR
  // counts only with the blank behind it. The code is read as decimal in spite of its leading
  // zeros, so 008 gives 8. An error line without a readable number is still an Error, with code 0.
  const Case cases[] = {
      {"ACCEPTED", InvitationAnswerKind::Accepted, 0},
      {"ERROR 008 Not accepted by user!", InvitationAnswerKind::Error, 8},
      {"ERROR 001 Too many clients!", InvitationAnswerKind::Error, 1},
      {"ERROR 009", InvitationAnswerKind::Error, 9},
      {"ERROR 42", InvitationAnswerKind::Error, 42},
      {"ERROR xyz", InvitationAnswerKind::Error, 0},
      {"ERROR ", InvitationAnswerKind::Error, 0},
      {"ERROR", InvitationAnswerKind::Other, 0},
      {"error 008 Not accepted by user!", InvitationAnswerKind::Other, 0},
      {"ACCEPTED ", InvitationAnswerKind::Other, 0},
      {"accepted", InvitationAnswerKind::Other, 0},
      {"ACCEPT", InvitationAnswerKind::Other, 0},
      {"DISCONNECT", InvitationAnswerKind::Other, 0},
      {"DIRECT-CLIENT CONNECTION READY.", InvitationAnswerKind::Other, 0},
      {"", InvitationAnswerKind::Other, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.line + "\"");
    const InvitationAnswer answer = ReadInvitationAnswer(c.line);
    EXPECT_EQ(answer.Kind, c.kind);
    // For Accepted and Other the code has to be 0, so a caller must look at Kind before it takes 0
    // for an error number.
    EXPECT_EQ(answer.ErrorCode, c.code);
  }
}

// Writer and reader are checked against each other over the whole range of codes, both ends
// included. A code added by moving kLastErrorCode is covered without a change here.
TEST(ReadInvitationAnswerTest, ReadsTheCodeOfEveryErrorLine) {
  for (int32_t code = kFirstErrorCode; code <= kLastErrorCode; ++code) {
    SCOPED_TRACE(code);
    const InvitationAnswer answer = ReadInvitationAnswer(ErrorLine(code));
    EXPECT_EQ(answer.Kind, InvitationAnswerKind::Error);
    EXPECT_EQ(answer.ErrorCode, code);
  }
}

}  // namespace
}  // namespace quorvil
