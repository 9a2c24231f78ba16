/*
 * Turns server messages into conversation lines and typed text into SAY lines. ChatLineFor labels
 * the speaker and asks NamesUser whether the user is addressed; SayLineFor looks for a leading
 * "@Name" to choose between a private and a public line. Both name searches ignore case through
 * SameLetters. Control characters stay in the conversation text until VisibleText replaces them.
 */
#include "client/core/lobby/LobbyChat.h"

#include <cctype>

namespace quorvil {
namespace {

bool IsWordCharacter(char c) {
  // isalnum is undefined for a negative char, hence the cast; bytes from 0xC0 up count too, since
  // Latin-1 keeps its accented letters there.
  const auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) || byte >= 0xC0;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

ChatPaneLine ChatLineFor(const lobby::SaidMessage& message, std::string_view time, const ChatSpeakers& speakers) {
  const auto name = [&](int32_t id) -> std::string {
    if (id == lobby::kServerSpeaker) return "Server";
    if (id == speakers.ownId) return speakers.ownName;
    std::string known = speakers.nameOf ? speakers.nameOf(id) : std::string();
    return known.empty() ? "Player " + std::to_string(id) : known;
  };
  std::string speaker;
  // A private line to ourselves fails the last test, so it is labelled as one received.
  if (message.to && message.from == speakers.ownId && *message.to != speakers.ownId) {
    speaker = "To " + name(*message.to) + " (private)";
  } else {
    speaker = name(message.from) + (message.to ? " (private)" : "");
  }
  ChatPaneLine line;
  line.text = std::string(time) + "  " + speaker + ": " + message.text;
  line.attention = message.from != speakers.ownId && message.from != lobby::kServerSpeaker &&
                   (message.to.has_value() || NamesUser(message.text, speakers.ownName));
  return line;
}

bool NamesUser(std::string_view text, std::string_view userName) {
  if (userName.empty() || userName.size() > text.size()) return false;
  // "Ann" in "Anna, Ann": at 0 the letters match but an 'a' follows, so the search goes on; at 6 a
  // blank and the end enclose it.
  for (size_t at = 0; at + userName.size() <= text.size(); ++at) {
    if (!SameLetters(text.substr(at, userName.size()), userName)) continue;
    const bool startsWord = at == 0 || !IsWordCharacter(text[at - 1]);
    const size_t end = at + userName.size();
    const bool endsWord = end == text.size() || !IsWordCharacter(text[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

std::u16string VisibleText(std::string_view latin1) {
  std::u16string visible;
  visible.reserve(latin1.size());
  for (char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) visible += static_cast<char16_t>(0x2400 + byte);
    else if (byte == 0x7F) visible += u'\u2421';
    else if (byte >= 0x80 && byte < 0xA0) visible += u'\uFFFD';
    else visible += static_cast<char16_t>(byte);
  }
  return visible;
}

std::optional<std::string> SayLineFor(std::string_view typed, const std::vector<PlayerName>& players) {
  // This also catches empty text, so front() below has a character to read.
  if (typed.find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
  if (typed.front() == '@') {
    const PlayerName* best = nullptr;
    // With players "Ann" and "Ann Lee", "@Ann Lee hi" fits both and the longer name wins, leaving
    // "hi". Of equally long matches the first listed stays.
    for (const auto& player : players) {
      const std::string_view after = typed.substr(1);
      if (player.name.empty() || after.size() <= player.name.size() || after[player.name.size()] != ' ') continue;
      if (!SameLetters(after.substr(0, player.name.size()), player.name)) continue;
      if (!best || player.name.size() > best->name.size()) best = &player;
    }
    if (best) {
      std::string_view text = typed.substr(1 + best->name.size() + 1);
      if (text.find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
      return lobby::SayToLine(best->id, text);
    }
  }
  // An "@" that fits no player goes to everyone as typed, and so does "@Ann" with no blank after
  // the name.
  return lobby::SayLine(typed);
}

}  // namespace quorvil
