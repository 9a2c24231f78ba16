/*
 * Judges typed text by its characters alone, without resolving a host; SettingsFields puts the
 * earlier text back when a check fails.
 */
#include "client/core/window/InputValidation.h"

#include <cstdint>

namespace quorvil {
namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAddressCharacter(char c) {
  return IsAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == ':';
}

}  // namespace

bool IsValidUserName(std::string_view text) {
  return !text.empty() && text.find_first_of("\"'") == std::string_view::npos;
}

bool IsValidServerAddress(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsAddressCharacter(c)) return false;
  }
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view port = text.substr(colon + 1);
  if (port.empty()) return false;
  int64_t value = 0;
  for (char c : port) {
    if (!IsAsciiDigit(c)) return false;  // also a second ":"
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most 2147483647 before the next step and the 64-bit
    // sum cannot overflow; 2147483648 fails at its last digit.
    if (value > INT32_MAX) return false;
  }
  return true;
}

}  // namespace quorvil
