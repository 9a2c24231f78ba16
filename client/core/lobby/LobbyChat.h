#pragma once
// The client's side of the lobby chat (common/ChatProtocol.h): a SAID line
// becomes a line of the conversation, with its time and the speaker's name
// as the players list shows it, and what the user types becomes a SAY line.
// Player text is only ever plain text: control characters are shown as
// their visible symbols. Pure functions; any thread.

#include "common/ChatProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvil {

// How many lines the conversation keeps.
constexpr int kChatLinesKept = 500;

struct ChatSpeakers {
  int32_t ownId = -1;
  std::string ownName;
  // The name of another player by id; empty when unknown.
  std::string (*nameOf)(int32_t id) = nullptr;
};

struct ChatPaneLine {
  std::string text;        // Latin-1, as the lobby's names are; control characters still in it
  bool attention = false;  // it names the user, and someone else said it
  bool operator==(const ChatPaneLine&) const = default;
};

// "21:07  Anna: text", "21:07  Anna (private): text" for a line to us,
// "21:07  To Bob (private): text" for ours to another, "21:07  Server: text"
// for the operator's notices. time: "HH:MM".
ChatPaneLine ChatLineFor(const lobby::SaidMessage& message, std::string_view time, const ChatSpeakers& speakers);

// The text names the user: the name stands in it as a word of its own,
// whatever its case.
bool NamesUser(std::string_view text, std::string_view userName);

// Text for the screen, one UTF-16 unit per Latin-1 byte, with each control
// character replaced by its visible symbol (U+2400 and on; U+2421 for DEL,
// U+FFFD for the C1 controls).
std::u16string VisibleText(std::string_view latin1);

// What the user typed: "@Name text" says the text to the player of that
// name alone (the longest name that fits), anything else to everyone.
// Nothing for a text of blanks.
struct PlayerName {
  int32_t id = 0;
  std::string name;
};
std::optional<std::string> SayLineFor(std::string_view typed, const std::vector<PlayerName>& players);

}  // namespace quorvil
