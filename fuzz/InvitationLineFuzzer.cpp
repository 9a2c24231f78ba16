// The lines of a direct connection's opening under arbitrary bytes. The input
// is read twice:
//
//  - as one line, the way the invited client reads an invitation and the
//    inviting client reads the answer: ReadInvitation and ReadInvitationAnswer
//    must keep to the rules their header states, and every line that reads as
//    an invitation must read the same again once InvitationLine has written
//    its fields out;
//  - as the fields of an invitation to be written: the first four bytes are
//    the two protocol numbers, the rest is the inviter's name and the game's
//    name, split at the first zero byte. InvitationLine's line must read back
//    as those fields, each name cut at its first double quote (which ends a
//    quoted field on the wire: a name without one comes back whole).

#include "client/direct/DirectProtocol.h"
#include "common/ErrorTable.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace quorvil;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string_view UpToQuote(std::string_view text) { return text.substr(0, text.find('"')); }

bool SameFields(const Invitation& a, const Invitation& b) {
  return a.InviterName == b.InviterName && a.GameName == b.GameName && a.ProtocolMajor == b.ProtocolMajor &&
         a.ProtocolMinor == b.ProtocolMinor;
}

void CheckReading(std::string_view line) {
  const InvitationReading reading = ReadInvitation(line);
  const Invitation& fields = reading.Fields;
  Check(reading.IsInvitation() == (reading.Error == 0));
  if (!line.starts_with(kInvitePrefix)) {
    // Nothing is read from a line that is no invitation.
    Check(reading.Error == ERR_WRONG_PROTOCOL);
    Check(fields.InviterName.empty() && fields.GameName.empty());
    Check(fields.ProtocolMajor == 0 && fields.ProtocolMinor == 0);
    return;
  }
  Check(reading.Error == 0 || reading.Error == ERR_INVALID_PARAMETER);
  // A name is what stood between two quotes, or before the first one: never
  // a quote itself, and never more than the line held after the keyword.
  const size_t room = line.size() - kInvitePrefix.size();
  Check(fields.InviterName.find('"') == std::string::npos && fields.GameName.find('"') == std::string::npos);
  Check(fields.InviterName.size() <= room && fields.GameName.size() <= room);
  if (!reading.IsInvitation()) return;

  // Written out again, the fields read back unchanged (the line itself may
  // differ: "$10" or "+4" are numbers too, and text before a quote is dropped).
  const std::string again = InvitationLine(fields.InviterName, fields.GameName, fields.ProtocolMajor,
                                           fields.ProtocolMinor);
  const InvitationReading reread = ReadInvitation(again);
  Check(reread.IsInvitation());
  Check(SameFields(reread.Fields, fields));
}

void CheckAnswer(std::string_view line) {
  const InvitationAnswer answer = ReadInvitationAnswer(line);
  if (line == kDirectAccepted) {
    Check(answer.Kind == InvitationAnswerKind::Accepted && answer.ErrorCode == 0);
  } else if (line.starts_with("ERROR ")) {
    Check(answer.Kind == InvitationAnswerKind::Error);
    // Three characters read as a number: at most "999", at least "-99".
    Check(answer.ErrorCode >= -99 && answer.ErrorCode <= 999);
    Check(answer.ErrorCode == ErrorReplyCode(line));
  } else {
    Check(answer.Kind == InvitationAnswerKind::Other && answer.ErrorCode == 0);
  }
}

void CheckWriting(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const uint16_t major = static_cast<uint16_t>(data[0] | data[1] << 8);
  const uint16_t minor = static_cast<uint16_t>(data[2] | data[3] << 8);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  const size_t split = rest.find('\0');
  const std::string_view name = rest.substr(0, split);
  const std::string_view game = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  const std::string line = InvitationLine(name, game, major, minor);
  Check(line.starts_with(kInvitePrefix));
  const InvitationReading reading = ReadInvitation(line);
  Check(reading.Fields.InviterName == UpToQuote(name));
  if (name.find('"') != std::string_view::npos) return;  // the rest of the line is misread from there on
  Check(reading.Fields.GameName == UpToQuote(game));
  if (game.find('"') != std::string_view::npos) return;
  Check(reading.IsInvitation());
  Check(reading.Fields.ProtocolMajor == major && reading.Fields.ProtocolMinor == minor);
  // An invitation is never taken for an answer.
  Check(ReadInvitationAnswer(line).Kind == InvitationAnswerKind::Other);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The error lines the invited client sends read back as their codes.
  for (int32_t code = kFirstErrorCode; code <= kLastErrorCode; ++code) {
    const InvitationAnswer answer = ReadInvitationAnswer(ErrorLine(code));
    Check(answer.Kind == InvitationAnswerKind::Error && answer.ErrorCode == code);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckReading(line);
  CheckAnswer(line);
  CheckWriting(data, size);
  return 0;
}
