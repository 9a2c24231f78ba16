#pragma once
// The nine numbered error lines shared by the lobby and direct protocols.

#include "common/Socket.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvil {

enum ErrorCode : int32_t {
  ERR_TOO_MANY_CLIENTS = 1,
  ERR_UNKNOWN_COMMAND = 2,
  ERR_SHUTTING_DOWN = 3,
  ERR_TIMEOUT = 4,
  ERR_WRONG_PROTOCOL = 5,
  ERR_INVALID_PARAMETER = 6,
  ERR_NO_SUCH_GAME = 7,
  ERR_NOT_ACCEPTED = 8,
  ERR_UNSUPPORTED_GAME_TYPE = 9,
};
constexpr int32_t kFirstErrorCode = 1;
constexpr int32_t kLastErrorCode = 9;

// Texts for codes 1 to 9; "" for any other code.
std::string_view ErrorText(int32_t code);
std::string_view ErrorUserText(int32_t code);

// "ERROR 004 Timeout!" and the like.
std::string ErrorLine(int32_t code);
// The answer to a line the server does not know: "ERROR 002 Unknown command! : " + line.
std::string UnknownCommandLine(std::string_view line);
bool SendError(SocketHandle socket, int32_t code);

// The code of an error reply ("ERROR " and three characters read as a number);
// 0 when the line is not an error line or carries no number.
int32_t ErrorReplyCode(std::string_view reply);

}  // namespace quorvil
