/*
 * Sends text to standard output with plain write calls and escapes text for logging. Failures are
 * not reported: an interrupted write is tried again, and any other failure drops what is left of
 * the text.
 */
#include "common/Log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace quorvil {
namespace {

void WriteAll(const std::string& text) {
  size_t offset = 0;
  while (offset < text.size()) {
    ssize_t written = ::write(STDOUT_FILENO, text.data() + offset, text.size() - offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    offset += static_cast<size_t>(written);
  }
}

}  // namespace

void WriteLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  WriteAll(line);
}

void WriteText(std::string_view text) { WriteAll(std::string(text)); }

std::string EscapeForLog(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Made unsigned first: where char is signed, 0xE9 would be negative and pass the test for
    // bytes below 32.
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte < 32 || byte == 127) {
      escaped += "\\x";
      // Gives two digits even for small values: byte 10 becomes \x0A.
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace quorvil
