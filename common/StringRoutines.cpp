/*
 * Converts between the text of protocol lines and values, with no state kept between calls.
 * StrToInt gathers an unsigned magnitude and applies the sign last; the functions that give text
 * return copies, so their results outlive the text they were given.
 */
#include "common/StringRoutines.h"

#include <algorithm>
#include <cstring>

namespace quorvil {

int32_t StrToInt(std::string_view text, bool* valid) {
  if (valid) *valid = false;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t magnitude = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i == text.size()) return 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return 0;
      if (magnitude != 0 || digit != 0) ++significant;
      // Leading zeros do not count, so $00000000FF is 255, while nine significant digits are
      // refused.
      if (significant > 8) return 0;
      magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
    }
  } else {
    if (i == text.size()) return 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c < '0' || c > '9') return 0;
      magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
      // Checked at each digit, so magnitude cannot overflow. The sign comes later, hence
      // -2147483648 is refused here although $80000000 gives it.
      if (magnitude > 2147483647u) return 0;
    }
  }
  uint32_t pattern = static_cast<uint32_t>(magnitude);
  // Unsigned negation wraps: -$1 becomes FFFFFFFF, which is returned as -1.
  if (negative) pattern = 0u - pattern;
  if (valid) *valid = true;
  return static_cast<int32_t>(pattern);
}

std::string IntToStr(int32_t value) { return std::to_string(value); }

std::string ZStrToStr(const char* text) {
  if (!text) return {};
  return std::string(text, ::strnlen(text, 255));
}

std::string ExtractQuoted(std::string_view text) {
  size_t first = text.find('"');
  std::string_view quoted;
  if (first != std::string_view::npos) {
    size_t second = text.find('"', first + 1);
    quoted = second == std::string_view::npos ? text.substr(first + 1) : text.substr(first + 1, second - first - 1);
  }
  // Reached without quotes, where first is npos and the whole text is taken, and for an empty
  // pair: ab"" gives ab.
  if (quoted.empty()) quoted = text.substr(0, first);
  return std::string(quoted);
}

uint32_t SwapLong(uint32_t value) { return __builtin_bswap32(value); }
uint16_t SwapWord(uint16_t value) { return __builtin_bswap16(value); }

std::string UpperCase(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return result;
}

std::string CutToLine(std::string_view text) { return std::string(text.substr(0, 255)); }

}  // namespace quorvil
