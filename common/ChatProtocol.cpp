/*
 * Builds and parses the chat and presence lines. The builders share QuotedLine, which cuts the
 * text but keeps the closing quote, and the readers take numbers off the front with TakeNumber. A
 * say request is read leniently, falling back to an empty text, while said and status lines are
 * rejected whole when malformed.
 */
#include "common/ChatProtocol.h"

#include "common/LineTransport.h"
#include "common/StringRoutines.h"

namespace quorvil::lobby {
namespace {

constexpr std::string_view kTo = "TO ";
// A line's text before its CR LF (LineTransport.h).
constexpr size_t kMaxText = kMaxLineLength - 2;

// The head, then the text in quotes, cut so that the whole line fits.
std::string QuotedLine(std::string head, std::string_view text) {
  head += '"';
  // For "SAY " the head with its quote is 5 characters, so the text gets kMaxText - 6; the last
  // one is for the closing quote. The test keeps the unsigned subtraction from wrapping.
  const size_t room = head.size() + 1 < kMaxText ? kMaxText - head.size() - 1 : 0;
  head.append(text.substr(0, room));
  head += '"';
  return head;
}

// Reads "<number> " off the front of the text.
std::optional<int32_t> TakeNumber(std::string_view& text) {
  // The blank is required: "12 TO" gives 12 and leaves "TO", while "12" alone fails. On failure
  // the text is left untouched.
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  bool valid = false;
  const int32_t number = StrToInt(text.substr(0, blank), &valid);
  if (!valid) return std::nullopt;
  text.remove_prefix(blank + 1);
  return number;
}

}  // namespace

std::string_view QuotedText(std::string_view text) {
  const size_t first = text.find('"');
  if (first == std::string_view::npos) return {};
  const size_t last = text.rfind('"');
  // A line cut at its 255th character has lost its closing quote.
  return last == first ? text.substr(first + 1) : text.substr(first + 1, last - first - 1);
}

SayRequest ReadSayRequest(std::string_view rest) {
  SayRequest request;
  if (rest.substr(0, kTo.size()) == kTo) {
    std::string_view afterTo = rest.substr(kTo.size());
    // Works on a copy, so rest moves on only when the whole form fits. TO 7 "hi" gives 7 and hi;
    // TO x "hi" leaves rest at the T, and the request stays empty rather than going to everyone.
    if (auto to = TakeNumber(afterTo); to && afterTo.substr(0, 1) == "\"") {
      request.to = to;
      rest = afterTo;
    }
  }
  if (rest.substr(0, 1) == "\"") request.text = QuotedText(rest);
  return request;
}

std::string SayLine(std::string_view text) { return QuotedLine(std::string(kSayPrefix), text); }

std::string SayToLine(int32_t to, std::string_view text) {
  return QuotedLine(std::string(kSayPrefix) + std::string(kTo) + IntToStr(to) + " ", text);
}

std::string SaidLine(const SaidMessage& message) {
  std::string head = std::string(kSaidPrefix) + IntToStr(message.from) + " ";
  if (message.to) head += std::string(kTo) + IntToStr(*message.to) + " ";
  return QuotedLine(std::move(head), message.text);
}

std::optional<SaidMessage> ReadSaidLine(std::string_view line) {
  if (line.substr(0, kSaidPrefix.size()) != kSaidPrefix) return std::nullopt;
  std::string_view rest = line.substr(kSaidPrefix.size());
  SaidMessage message;
  auto from = TakeNumber(rest);
  if (!from) return std::nullopt;
  message.from = *from;
  if (rest.substr(0, kTo.size()) == kTo) {
    rest.remove_prefix(kTo.size());
    message.to = TakeNumber(rest);
    // A bad recipient rejects the line, so a private message never passes for a public one.
    if (!message.to) return std::nullopt;
  }
  // The size test stops a lone quote from counting as both the opening and the closing one.
  if (rest.substr(0, 1) != "\"" || rest.size() < 2 || rest.back() != '"') return std::nullopt;
  message.text = rest.substr(1, rest.size() - 2);
  return message;
}

std::optional<PlayerStatus> ReadStatusNumber(std::string_view text) {
  bool valid = false;
  const int32_t number = StrToInt(text, &valid);
  // The range is checked before the cast, so Away must stay the highest status.
  if (!valid || number < 0 || number > static_cast<int32_t>(PlayerStatus::Away)) return std::nullopt;
  return static_cast<PlayerStatus>(number);
}

std::string SetStatusLine(PlayerStatus status) {
  return std::string(kSetStatusPrefix) + IntToStr(static_cast<int32_t>(status));
}

std::string StatusLine(const StatusReport& report) {
  return std::string(kStatusPrefix) + IntToStr(report.id) + " " + IntToStr(static_cast<int32_t>(report.status));
}

std::optional<StatusReport> ReadStatusLine(std::string_view line) {
  if (line.substr(0, kStatusPrefix.size()) != kStatusPrefix) return std::nullopt;
  std::string_view rest = line.substr(kStatusPrefix.size());
  auto id = TakeNumber(rest);
  auto status = ReadStatusNumber(rest);
  // Both need checking: in "STATUS 2" no blank follows the number, so the id fails but 2 still
  // reads as a status.
  if (!id || !status) return std::nullopt;
  return StatusReport{*id, *status};
}

}  // namespace quorvil::lobby
