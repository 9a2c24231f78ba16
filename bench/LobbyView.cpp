/*
 * Reads numbers and names out of server lines by moving a string_view forward, without copying
 * text. TakeNumber consumes one number and the blank after it, which lets ReadClientInfo call it
 * again on what remains. NameNumber works on its own, on a name already cut out.
 */
#include "bench/LobbyView.h"

namespace quorvil::bench {
namespace {

// Reads an optionally negative decimal number up to a blank or the end.
bool TakeNumber(std::string_view& text, int32_t& value) {
  size_t at = 0;
  bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  int64_t number = 0;
  // The bound ends the loop once number reaches 2^32, so one more digit can never overflow
  // int64_t; the cast below keeps the low 32 bits.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && number < (int64_t{1} << 32)) {
    number = number * 10 + (text[at++] - '0');
  }
  value = static_cast<int32_t>(negative ? -number : number);
  text.remove_prefix(at);
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return true;
}

}  // namespace

bool ReadClientInfo(std::string_view line, ClientInfoView& info) {
  constexpr std::string_view kPrefix = "CLIENTINFO ";
  if (line.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = line.substr(kPrefix.size());
  if (!TakeNumber(rest, info.Id) || !TakeNumber(rest, info.Type)) return false;
  if (rest.empty() || rest.front() != '"') return false;
  size_t close = rest.find('"', 1);
  if (close == std::string_view::npos) return false;
  // The name runs to the next quote, so it may hold blanks. The view points into line and is valid
  // only as long as that storage.
  info.Name = rest.substr(1, close - 1);
  rest.remove_prefix(close + 1);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return TakeNumber(rest, info.Ip) && TakeNumber(rest, info.Port);
}

int32_t NumberAfter(std::string_view line, std::string_view keyword) {
  if (line.substr(0, keyword.size()) != keyword) return -1;
  std::string_view rest = line.substr(keyword.size());
  int32_t value = -1;
  // Text left after the number also gives -1: "REMOVEUSER 17 x" yields -1, not 17.
  return TakeNumber(rest, value) && rest.empty() ? value : -1;
}

int NameNumber(std::string_view name, char prefix) {
  // Ten characters are the prefix and at most nine digits, so the largest result, 999999999, fits
  // an int.
  if (name.size() < 2 || name.size() > 10 || name.front() != prefix) return -1;
  int number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace quorvil::bench
