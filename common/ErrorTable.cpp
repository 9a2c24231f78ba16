/*
 * Turns error codes into protocol lines and user messages, and reads the code back from a reply.
 * Both tables are indexed by code minus one, behind a range check.
 */
#include "common/ErrorTable.h"

#include "common/LineTransport.h"
#include "common/StringRoutines.h"

#include <array>

namespace quorvil {
namespace {

// The order is the protocol's numbering: the fourth entry, "Timeout!", is code 4. Both tables must
// keep step with ErrorCode.
constexpr std::array<std::string_view, 9> kErrorText = {
    "Too many clients!",     "Unknown command!",   "Shutting down!",
    "Timeout!",              "Wrong protocol!",    "Invalid parameter!",
    "No such game here!",    "Not accepted by user!", "Not supported game type!",
};

// Codes 2, 5 and 6 share one sentence, so the code cannot be told from this text.
constexpr std::array<std::string_view, 9> kErrorUserText = {
    "Too many clients connected to that player!",
    "The client program of that player is incompatible!",
    "That player is shutting down!",
    "Too slow network connection, timeout occured!",
    "The client program of that player is incompatible!",
    "The client program of that player is incompatible!",
    "That player doesn't have this game!",
    "That player didn't accept your invitation.",
    "The client program of that player doesn't support this kind of games!",
};

constexpr std::string_view kErrorPrefix = "ERROR ";

bool IsKnownCode(int32_t code) { return code >= kFirstErrorCode && code <= kLastErrorCode; }

}  // namespace

std::string_view ErrorText(int32_t code) { return IsKnownCode(code) ? kErrorText[code - 1] : ""; }

std::string_view ErrorUserText(int32_t code) { return IsKnownCode(code) ? kErrorUserText[code - 1] : ""; }

std::string ErrorLine(int32_t code) {
  // Padded to three digits because ErrorReplyCode reads exactly three characters: 4 becomes "004".
  // An unknown code such as 10 still gives a line, "ERROR 010 ", with no text.
  std::string digits = IntToStr(code);
  while (digits.size() < 3) digits.insert(digits.begin(), '0');
  std::string line(kErrorPrefix);
  line += digits;
  line += ' ';
  line += ErrorText(code);
  return line;
}

std::string UnknownCommandLine(std::string_view line) {
  std::string result = ErrorLine(ERR_UNKNOWN_COMMAND);
  result += " : ";
  result += line;
  return result;
}

bool SendError(SocketHandle socket, int32_t code) { return SendLine(socket, ErrorLine(code)); }

int32_t ErrorReplyCode(std::string_view reply) {
  if (reply.substr(0, kErrorPrefix.size()) != kErrorPrefix) return 0;
  // A reply of just the prefix is fine: substr at the very end gives an empty text. The code is
  // not checked against the known range.
  return StrToInt(reply.substr(kErrorPrefix.size(), 3));
}

}  // namespace quorvil
