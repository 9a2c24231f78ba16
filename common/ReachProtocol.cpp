/*
 * Writes and reads the lines that carry a player's LAN address and the verdict of a direct address
 * check. Each reader tests the prefix, cuts the rest at blanks and fills a local result, which it
 * copies to the caller only when the whole line was good. The same address rule serves every ip
 * and port read here.
 */
#include "common/ReachProtocol.h"

#include "common/StringRoutines.h"

namespace quorvil::lobby {
namespace {

constexpr std::string_view kReachable = "REACHABLE";
constexpr std::string_view kUnreachable = "UNREACHABLE";
constexpr std::string_view kUnchecked = "UNCHECKED";

std::string_view NextField(std::string_view& rest) {
  size_t blank = rest.find(' ');
  std::string_view field = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  return field;
}

bool ReadAddressField(std::string_view text, int32_t* value) {
  bool valid = false;
  *value = StrToInt(text, &valid);
  // Both 0 and -1 count as no address, even though they are numbers. The value has been stored by
  // then, so a caller must ignore it when the result is false.
  return valid && *value != 0 && *value != -1;
}

// A verdict word alone, or followed by a blank and its reason.
bool ReadVerdict(std::string_view rest, std::string_view word, std::string* reason) {
  if (rest.substr(0, word.size()) != word) return false;
  rest.remove_prefix(word.size());
  if (rest.empty()) {
    reason->clear();
    return true;
  }
  // Rejects a longer word that merely begins with the verdict, such as "UNREACHABLEX". A blank
  // with nothing after it is accepted and gives an empty reason.
  if (rest.front() != ' ') return false;
  *reason = std::string(rest.substr(1));
  return true;
}

}  // namespace

bool ReadAddressFields(std::string_view text, int32_t* ip, int32_t* port) {
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  // The port field is everything after the first blank. When only the port is bad, ip has already
  // been written.
  return ReadAddressField(text.substr(0, blank), ip) && ReadAddressField(text.substr(blank + 1), port);
}

std::string SetLanAddrLine(int32_t ip, int32_t port) {
  return std::string(kSetLanAddrPrefix) + IntToStr(ip) + " " + IntToStr(port);
}

std::string LanAddrLine(int32_t id, int32_t ip, int32_t port) {
  return std::string(kLanAddrPrefix) + IntToStr(id) + " " + IntToStr(ip) + " " + IntToStr(port);
}

bool ReadLanAddrLine(std::string_view line, LanAddress* address) {
  if (line.substr(0, kLanAddrPrefix.size()) != kLanAddrPrefix) return false;
  std::string_view rest = line.substr(kLanAddrPrefix.size());
  bool valid = false;
  LanAddress read;
  // For "7 16777343 5000" after the prefix, this takes 7 and leaves "16777343 5000" for
  // ReadAddressFields.
  read.id = StrToInt(NextField(rest), &valid);
  if (!valid || !ReadAddressFields(rest, &read.ip, &read.port)) return false;
  *address = read;
  return true;
}

std::string DirectCheckAnswerLine(const DirectCheckAnswer& answer) {
  std::string line(kDirectAddrPrefix);
  switch (answer.verdict) {
    case DirectCheckAnswer::Verdict::Reachable:
      // Returns at once, so a reason set beside this verdict is not sent. ReadDirectCheckAnswer
      // matches that: it accepts this word only when nothing follows it.
      return line += kReachable;
    case DirectCheckAnswer::Verdict::Unreachable:
      line += kUnreachable;
      break;
    case DirectCheckAnswer::Verdict::Unchecked:
      line += kUnchecked;
      break;
  }
  if (!answer.reason.empty()) line += ' ' + answer.reason;
  return line;
}

bool ReadDirectCheckAnswer(std::string_view line, DirectCheckAnswer* answer) {
  if (line.substr(0, kDirectAddrPrefix.size()) != kDirectAddrPrefix) return false;
  std::string_view rest = line.substr(kDirectAddrPrefix.size());
  DirectCheckAnswer read;
  if (rest == kReachable) {
    read.verdict = DirectCheckAnswer::Verdict::Reachable;
  } else if (ReadVerdict(rest, kUnreachable, &read.reason)) {
    read.verdict = DirectCheckAnswer::Verdict::Unreachable;
  } else if (ReadVerdict(rest, kUnchecked, &read.reason)) {
    read.verdict = DirectCheckAnswer::Verdict::Unchecked;
  } else {
    return false;
  }
  *answer = std::move(read);
  return true;
}

}  // namespace quorvil::lobby
