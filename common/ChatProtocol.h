#pragma once
// The lines of the CHAT and PRESENCE extensions (docs/protocol-extensions.md):
// what players say in the lobby, and whether each is available, in a game or
// away. Built and read here for both sides. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvil::lobby {

inline constexpr std::string_view kChatWord = "CHAT";
inline constexpr std::string_view kPresenceWord = "PRESENCE";

inline constexpr std::string_view kSayPrefix = "SAY ";
inline constexpr std::string_view kSaidPrefix = "SAID ";
inline constexpr std::string_view kSetStatusPrefix = "SET STATUS ";
inline constexpr std::string_view kStatusPrefix = "STATUS ";
// The speaker of the operator's notices and of the server's own answers.
inline constexpr int32_t kServerSpeaker = 0;
inline constexpr std::string_view kTooFastText = "You are sending too fast.";

// A text as a chat line carries it: what stands between the first and the
// last double quote, so quotes inside it need no escape; with one quote
// alone, what follows it (the line was cut before its end). Empty when the
// text has no quote.
std::string_view QuotedText(std::string_view text);

// What a client asks the server to say: to everyone, or to one player.
struct SayRequest {
  std::optional<int32_t> to;
  std::string text;
  bool operator==(const SayRequest&) const = default;
};
// What follows "SAY ": "\"text\"" or "TO <id> \"text\"".
SayRequest ReadSayRequest(std::string_view rest);
// The client's lines; the text is cut so that the line fits on the wire.
std::string SayLine(std::string_view text);
std::string SayToLine(int32_t to, std::string_view text);

// A line said in the lobby, as every listener hears it.
struct SaidMessage {
  int32_t from = kServerSpeaker;
  std::optional<int32_t> to;  // a private line: the one player it was said to
  std::string text;
  bool operator==(const SaidMessage&) const = default;
};
// "SAID <from> \"text\"" or "SAID <from> TO <to> \"text\"", the text cut so
// that the line fits on the wire.
std::string SaidLine(const SaidMessage& message);
std::optional<SaidMessage> ReadSaidLine(std::string_view line);

enum class PlayerStatus : int32_t { Available = 0, InAGame = 1, Away = 2 };
// The number of SET STATUS and STATUS; nothing for any other text.
std::optional<PlayerStatus> ReadStatusNumber(std::string_view text);
std::string SetStatusLine(PlayerStatus status);

struct StatusReport {
  int32_t id = 0;
  PlayerStatus status = PlayerStatus::Available;
  bool operator==(const StatusReport&) const = default;
};
std::string StatusLine(const StatusReport& report);
std::optional<StatusReport> ReadStatusLine(std::string_view line);

}  // namespace quorvil::lobby
