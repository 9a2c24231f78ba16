/*
 * Turns lobby values into lines and lines back into values, keeping no state between calls. The
 * builders join a keyword prefix, which already ends in a blank, with numbers and quoted names.
 * The readers compare whole keywords or prefixes and then cut the remainder field by field. A line
 * they do not know is no error: it comes back as Unknown or Other.
 */
#include "common/LobbyProtocol.h"

#include "common/StringRoutines.h"

#include <arpa/inet.h>
#include <charconv>

namespace quorvil::lobby {
namespace {

bool StartsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

void AppendNumber(std::string& out, int32_t value) {
  // Holds the longest value, -2147483648, with its 11 characters. to_chars writes no NUL, so the
  // end pointer marks the length.
  char digits[12];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

std::string KeywordAndNumber(std::string_view keyword, int32_t value) {
  std::string line(keyword);
  AppendNumber(line, value);
  return line;
}

// Splits off the text up to the next blank (the whole text when there is none).
std::string_view TakeField(std::string_view& text) {
  size_t blank = text.find(' ');
  std::string_view field = text.substr(0, blank);
  // Drops exactly one blank, so two in a row make the next field empty. After the last field the
  // text itself becomes empty.
  text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
  return field;
}

}  // namespace

std::string YourIdLine(int32_t id) { return KeywordAndNumber(kYourIdPrefix, id); }
std::string AddUserLine(int32_t id) { return KeywordAndNumber(kAddUserPrefix, id); }
std::string RemoveUserLine(int32_t id) { return KeywordAndNumber(kRemoveUserPrefix, id); }

void AppendClientInfoLine(std::string& out, int32_t id, int32_t type, std::string_view name, int32_t ip,
                          int32_t port) {
  out += kClientInfoPrefix;
  AppendNumber(out, id);
  out += ' ';
  AppendNumber(out, type);
  out += " \"";
  // The name goes in unescaped, and ReadServerLine looks for the address after the second quote,
  // so a name must not hold a quote.
  out += name;
  out += "\" ";
  AppendNumber(out, ip);
  out += ' ';
  AppendNumber(out, port);
}

std::string ClientInfoLine(const ClientInfo& info) {
  std::string line;
  AppendClientInfoLine(line, info.id, info.type, info.name, info.ip, info.port);
  return line;
}

std::string SetNameLine(std::string_view name) {
  std::string line(kSetNamePrefix);
  line += '"';
  line += name;
  line += '"';
  return line;
}

std::string SetTypeLine(int32_t type) { return KeywordAndNumber(kSetTypePrefix, type); }

std::string SetDirectAddrLine(int32_t ip, int32_t port) {
  std::string line = KeywordAndNumber(kSetDirectAddrPrefix, ip);
  line += ' ';
  AppendNumber(line, port);
  return line;
}

std::string GetClientInfoAllLine() {
  std::string line(kGetClientInfoPrefix);
  line += kAll;
  return line;
}

ClientRequest RecogniseClientLine(std::string_view line) {
  struct Prefixed { std::string_view prefix; ClientCommand command; };
  static constexpr Prefixed kPrefixed[] = {
      {kSetNamePrefix, ClientCommand::SetName},
      {kSetTypePrefix, ClientCommand::SetType},
      {kSetDirectAddrPrefix, ClientCommand::SetDirectAddr},
      {kGetClientInfoPrefix, ClientCommand::GetClientInfo},
  };
  if (line == kPing) return {ClientCommand::Ping, {}};
  for (const auto& entry : kPrefixed) {
    // The rest views the caller's line, which must outlive the request. None of the four prefixes
    // begins another, so their order in the table does not change the result.
    if (StartsWith(line, entry.prefix)) return {entry.command, line.substr(entry.prefix.size())};
  }
  if (line == kDisconnect) return {ClientCommand::Disconnect, {}};
  if (line == kPong) return {ClientCommand::Pong, {}};
  // Here the rest is the whole line, not a part of it.
  return {ClientCommand::Unknown, line};
}

ServerLine ReadServerLine(std::string_view line) {
  ServerLine result;
  if (line == kPing) {
    result.message = ServerMessage::Ping;
  } else if (StartsWith(line, kYourIdPrefix)) {
    result.message = ServerMessage::YourId;
    result.id = StrToInt(line.substr(kYourIdPrefix.size()));
  } else if (StartsWith(line, kClientInfoPrefix)) {
    result.message = ServerMessage::ClientInfo;
    std::string_view rest = line.substr(kClientInfoPrefix.size());
    bool idValid = false, typeValid = false, ipValid = false, portValid = false;
    result.info.id = StrToInt(TakeField(rest), &idValid);
    // Keeps the low byte alone: 300 becomes 44, and -1 becomes 255.
    result.info.type = StrToInt(TakeField(rest), &typeValid) & 0xFF;
    result.info.name = ExtractQuoted(rest);
    // The name may hold blanks, so TakeField cannot step over it; the quotes are located instead.
    // With "Ann Lee" -1 5000 left, they stand at 0 and 8, and what remains is the blank and -1
    // 5000.
    size_t open = rest.find('"');
    size_t close = open == std::string_view::npos ? open : rest.find('"', open + 1);
    rest = close == std::string_view::npos ? std::string_view{} : rest.substr(close + 1);
    // Without this step TakeField would stop at the leading blank and give an empty ip field.
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    result.info.ip = StrToInt(TakeField(rest), &ipValid);
    result.info.port = StrToInt(rest, &portValid);
    // A damaged line still reports ClientInfo as its message, so the caller has to check complete
    // before relying on the fields.
    result.complete = idValid && typeValid && close != std::string_view::npos && ipValid && portValid;
  } else if (StartsWith(line, kRemoveUserPrefix)) {
    result.message = ServerMessage::RemoveUser;
    result.id = StrToInt(line.substr(kRemoveUserPrefix.size()));
  }
  return result;
}

std::string FormatAddress(uint32_t addressNetworkOrder, uint16_t portNetworkOrder) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr address{addressNetworkOrder};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  std::string result(text);
  result += ':';
  // The port is turned into host order for printing: on a little-endian machine 5000 (0x1388)
  // comes in as 0x8813.
  result += IntToStr(SwapWord(portNetworkOrder));
  return result;
}

}  // namespace quorvil::lobby
