/*
 * Builds and takes apart the text lines of an invitation and sorts the reply to it. Writing and
 * reading mirror each other: InvitationLine puts both names in quotes, and ReadInvitation cuts
 * them off the front of one shrinking view before it splits the two numbers. Nothing is kept
 * between calls, and a bad line comes back as a code or a kind in the result.
 */
#include "client/direct/DirectProtocol.h"

#include "common/ErrorTable.h"
#include "common/StringRoutines.h"

namespace quorvil {

namespace {

constexpr std::string_view kErrorLinePrefix = "ERROR ";

// Drops count characters from the front; all of them when there are fewer.
std::string_view DropFront(std::string_view text, size_t count) {
  return count >= text.size() ? std::string_view() : text.substr(count);
}

// Takes one quoted field from the front of rest and removes it with its
// quotes and the blank that follows.
std::string TakeQuotedField(std::string_view& rest) {
  std::string field = ExtractQuoted(rest);
  // The length to drop is counted from the field: for "Ann" "Chess" 1 2 it is 3 + 3 characters,
  // then 5 + 3, which leaves 1 2.
  rest = DropFront(rest, field.size() + 3);
  return field;
}

bool ReadProtocolNumber(std::string_view text, uint16_t& number) {
  bool valid = false;
  const int32_t value = StrToInt(text, &valid);
  // 65537 is stored as 1; StrToInt alone decides whether the text is valid.
  number = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
  return valid;
}

}  // namespace

std::string InvitationLine(std::string_view inviterName, std::string_view gameName, uint16_t protocolMajor,
                           uint16_t protocolMinor) {
  std::string line(kInvitePrefix);
  line += '"';
  line += inviterName;
  line += "\" \"";
  line += gameName;
  line += "\" ";
  line += IntToStr(protocolMajor);
  line += ' ';
  line += IntToStr(protocolMinor);
  return line;
}

InvitationReading ReadInvitation(std::string_view line) {
  InvitationReading reading;
  if (line.substr(0, kInvitePrefix.size()) != kInvitePrefix) {
    reading.Error = ERR_WRONG_PROTOCOL;
    return reading;
  }
  std::string_view rest = line.substr(kInvitePrefix.size());
  reading.Fields.InviterName = TakeQuotedField(rest);
  reading.Fields.GameName = TakeQuotedField(rest);
  const size_t blank = rest.find(' ');
  const std::string_view majorText = rest.substr(0, blank);
  // With no blank the major text is the whole rest. The test is needed because npos + 1 wraps to
  // 0, which would read the major text again as the minor one.
  const std::string_view minorText = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  const bool majorValid = ReadProtocolNumber(majorText, reading.Fields.ProtocolMajor);
  const bool minorValid = ReadProtocolNumber(minorText, reading.Fields.ProtocolMinor);
  if (!majorValid || !minorValid) reading.Error = ERR_INVALID_PARAMETER;
  return reading;
}

InvitationAnswer ReadInvitationAnswer(std::string_view line) {
  InvitationAnswer answer;
  if (line == kDirectAccepted) {
    answer.Kind = InvitationAnswerKind::Accepted;
  } else if (line.substr(0, kErrorLinePrefix.size()) == kErrorLinePrefix) {
    answer.Kind = InvitationAnswerKind::Error;
    answer.ErrorCode = ErrorReplyCode(line);
  }
  return answer;
}

}  // namespace quorvil
