// Protocol.h: the lines Four in a Row sends over the connection (PROTOCOL.md).
#pragma once

#include <string>
#include <string_view>

#include "Board.h"

namespace fourinarow::protocol {

constexpr int Major = 1;
constexpr int Minor = 1;
// The first level that knows AGAIN; a peer below it plays one game only.
constexpr int RematchMinor = 1;
// The client's line functions send at most this many characters of a line.
constexpr std::size_t MaxLine = 253;

struct Message {
  enum class Kind { Hello, Move, Resign, Again, Error, Disconnect, Invalid };
  Kind kind = Kind::Invalid;
  Player role = Player::First;  // Hello: the sender's role
  int major = 0, minor = 0;     // Hello: the sender's protocol level
  int column = 0;               // Move: 0..6
  std::string text;             // Error: the reason; Invalid: what was wrong
};

// Reads one received line (a trailing CR or LF is ignored).
Message parse(std::string_view line);

std::string hello(Player role);
std::string move(int column);  // column 0..6, sent as 1..7
std::string resign();
std::string again();
std::string error(std::string_view reason);  // cut to fit one line

}  // namespace fourinarow::protocol
