/*
 * Turns a received line into a Message and builds the lines this side sends, keeping no state
 * between calls. Whole-word lines are matched first, then those with an argument; what fits
 * neither comes back as Invalid with a phrase for the session's error. Whether a line is allowed
 * at that moment is left to the session.
 */
#include "Protocol.h"

#include <charconv>

namespace fourinarow::protocol {

namespace {

Message of(Message::Kind kind) {
  Message m;
  m.kind = kind;
  return m;
}

Message invalid(std::string why) {
  Message m;
  m.kind = Message::Kind::Invalid;
  m.text = std::move(why);
  return m;
}

// A decimal number of one to four digits, nothing else.
bool number(std::string_view s, int& out) {
  // Four digits at most keep the value within 9999, so the conversion below cannot overflow and
  // its result needs no check.
  if (s.empty() || s.size() > 4) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  std::from_chars(s.data(), s.data() + s.size(), out);
  return true;
}

}  // namespace

Message parse(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line == "DISCONNECT") return of(Message::Kind::Disconnect);
  if (line == "RESIGN") return of(Message::Kind::Resign);
  if (line == "AGAIN") return of(Message::Kind::Again);
  if (line.starts_with("MOVE ")) {
    std::string_view arg = line.substr(5);
    if (arg.size() != 1 || arg[0] < '1' || arg[0] > '7') return invalid("a move to a column other than 1 to 7");
    Message m = of(Message::Kind::Move);
    // The digit becomes a zero-based column: "MOVE 4" gives 3.
    m.column = arg[0] - '1';
    return m;
  }
  if (line == "ERROR" || line.starts_with("ERROR ")) {
    Message m = of(Message::Kind::Error);
    // A bare "ERROR" has five characters, where substr(6) would throw; it gives an empty reason
    // instead.
    m.text = std::string(line.size() > 6 ? line.substr(6) : std::string_view{});
    return m;
  }
  if (line.starts_with("FOURINAROW ")) {
    std::string_view rest = line.substr(11);
    // "FOURINAROW 1.1 FIRST" splits into level "1.1" and role "FIRST".
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) return invalid("a greeting without a role");
    std::string_view level = rest.substr(0, space), role = rest.substr(space + 1);
    const auto dot = level.find('.');
    Message m = of(Message::Kind::Hello);
    if (dot == std::string_view::npos || !number(level.substr(0, dot), m.major) ||
        !number(level.substr(dot + 1), m.minor))
      return invalid("a greeting without a protocol level");
    if (role == "FIRST")
      m.role = Player::First;
    else if (role == "SECOND")
      m.role = Player::Second;
    else
      return invalid("a greeting with an unknown role");
    return m;
  }
  return invalid("an unknown line");
}

std::string hello(Player role) {
  return "FOURINAROW " + std::to_string(Major) + "." + std::to_string(Minor) +
         (role == Player::First ? " FIRST" : " SECOND");
}

std::string move(int column) { return "MOVE " + std::to_string(column + 1); }

std::string resign() { return "RESIGN"; }

std::string again() { return "AGAIN"; }

std::string error(std::string_view reason) {
  std::string line = "ERROR " + std::string(reason);
  // A line end inside the reason would make the receiver see two lines.
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  if (line.size() > MaxLine) line.resize(MaxLine);
  return line;
}

}  // namespace fourinarow::protocol
