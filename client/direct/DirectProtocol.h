#pragma once
// The lines that two clients exchange on a direct connection before a game
// module takes it over: the invited client's greeting, the inviting client's
// INVITE line, and the invited client's answer. Pure functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvil {

// Sent by the invited client as soon as it has taken the connection.
inline constexpr std::string_view kDirectGreeting = "DIRECT-CLIENT CONNECTION READY.";
// The invited client's yes to an invitation.
inline constexpr std::string_view kDirectAccepted = "ACCEPTED";
// The last line of either side; never answered, never waited for.
inline constexpr std::string_view kDirectDisconnect = "DISCONNECT";
// The keyword, with its blank, that every invitation starts with.
inline constexpr std::string_view kInvitePrefix = "INVITE ";

// The fields of an invitation line.
struct Invitation {
  std::string InviterName;
  std::string GameName;
  uint16_t ProtocolMajor = 0;
  uint16_t ProtocolMinor = 0;
};

// INVITE "name" "game" major minor
std::string InvitationLine(std::string_view inviterName, std::string_view gameName, uint16_t protocolMajor,
                           uint16_t protocolMinor);

// An invitation line taken apart. Error is 0 when the line is an invitation
// (Fields then hold it), else the code to answer with: ERR_WRONG_PROTOCOL when
// the line does not start with "INVITE " (an empty line, which is what a
// time-out or a closed connection leaves, included), ERR_INVALID_PARAMETER
// when a protocol number is not a number.
struct InvitationReading {
  int32_t Error = 0;
  Invitation Fields;
  bool IsInvitation() const { return Error == 0; }
};
// The names are taken with ExtractQuoted, and each is removed from the front
// together with three more characters (its quotes and the blank after it).
// The two numbers are the texts before and after the first blank of what is
// left, each read with StrToInt and kept to its low 16 bits.
InvitationReading ReadInvitation(std::string_view line);

// What the inviting client makes of the one line that answers its invitation.
enum class InvitationAnswerKind {
  Accepted,  // exactly "ACCEPTED"
  Error,     // a line starting with "ERROR "
  Other,     // anything else, an empty line included
};
struct InvitationAnswer {
  InvitationAnswerKind Kind = InvitationAnswerKind::Other;
  // For Error: the decimal number in the line's characters 7 to 9, 0 when
  // they hold none.
  int32_t ErrorCode = 0;
};
InvitationAnswer ReadInvitationAnswer(std::string_view line);

}  // namespace quorvil
