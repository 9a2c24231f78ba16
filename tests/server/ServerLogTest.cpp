// The log's escaping of client text and the bind failure's explanation.

#include "common/Log.h"
#include "server/Listener.h"
#include "server/ServerLog.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace quorvil::server {
namespace {

using namespace std::string_literals;

// Expected values are written out by hand, so they pin the exact output. The text `C:\x07`, typed
// with a real backslash, logs as `C:\\x07`, while byte 7 logs as `\x07`, so the two stay
// distinguishable.
TEST(EscapeForLogTest, EscapesControlBytesAndBackslashOnly) {
  struct Case { std::string text; std::string logged; };
  // The row starting with a NUL needs the `s` suffix: built from a plain literal, the string would
  // end at that first byte and be empty.
  const Case cases[] = {
      {"", ""},
      {"Bob", "Bob"},
      {"\x1B[2J", "\\x1B[2J"},
      {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
      {"a\rb\nc\td", "a\\x0Db\\x0Ac\\x09d"},
      {"\0\x01\x1F"s, "\\x00\\x01\\x1F"},
      {" ~\x7F", " ~\\x7F"},
      {"C:\\x07", "C:\\\\x07"},  // a backslash never reads as an escape
      {"\\\\", "\\\\\\\\"},
      {"J\xF6rg \x80\x9B\xFF", "J\xF6rg \x80\x9B\xFF"},  // Latin-1 and C1 bytes stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(EscapeForLog(c.text), c.logged);
  }
}

TEST(EscapeForLogTest, EveryByteBelow32AndDelBecomesFourUpperCaseCharacters) {
  const char hex[] = "0123456789ABCDEF";
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    // Where char is signed, bytes 128 to 255 turn negative here, so an escape that compared plain
    // chars with 32 would fail this test.
    std::string escaped = EscapeForLog(std::string(1, static_cast<char>(byte)));
    if (byte < 32 || byte == 127) {
      // Byte 27 gives hex[1] and hex[11], so `\x1B`. The outer parentheses keep the commas in the
      // braces from splitting the macro's arguments.
      EXPECT_EQ(escaped, (std::string{'\\', 'x', hex[byte >> 4], hex[byte & 0xF]}));
    } else if (byte == '\\') {
      EXPECT_EQ(escaped, "\\\\");
    } else {
      EXPECT_EQ(escaped, std::string(1, static_cast<char>(byte)));
    }
  }
}

TEST(EscapeForLogTest, LogLinePartsAreEscapedNumbersAreNot) {
  std::string line;
  AppendLogPart(line, "name ");
  AppendLogPart(line, std::string("\x1B[31m"));
  // The minus sign and digit join the same line unchanged, directly after the escaped text.
  AppendLogPart(line, int32_t{-7});
  EXPECT_EQ(line, "name \\x1B[31m-7");
}

TEST(BindFailureReasonTest, NamesTheCauseInTheSystemsWords) {
  const std::string lowPort =
      "Open_Socket: a port below 1024 needs the right to bind it; choose a port above 1023 with /P<port>,"
      " or give the binary that right with setcap cap_net_bind_service=+ep";
  struct Case { int error; uint16_t port; std::string line; };
  // EADDRINUSE reads the same for both ports, while EACCES depends on the port: 1023 and 1024 sit
  // on either side of the boundary. Each strerror result is copied into a string at once, since a
  // later call may overwrite its buffer.
  const Case cases[] = {
      {EADDRINUSE, 630, "Open_Socket: the port is in use by another program"},
      {EADDRINUSE, 16630, "Open_Socket: the port is in use by another program"},
      {EACCES, 630, lowPort},
      {EACCES, 1, lowPort},
      {EACCES, 1023, lowPort},
      {EACCES, 1024, "Open_Socket: "s + std::strerror(EACCES)},
      {EADDRNOTAVAIL, 630, "Open_Socket: "s + std::strerror(EADDRNOTAVAIL)},
      {EINVAL, 16630, "Open_Socket: "s + std::strerror(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(BindFailureReason(c.error, c.port), c.line);
  }
}

}  // namespace
}  // namespace quorvil::server
