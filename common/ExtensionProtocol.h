#pragma once
// Lines beyond the lobby's original conversation. A client that wants them
// sends GET FEATURES after its registration lines; a server that has them
// answers FEATURES and its words, and sends extension lines only to clients
// that asked. A server without them answers the request as an unknown
// command, and the client then uses none. docs/protocol-extensions.md lists
// every extension. Pure functions; any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvil::lobby {

inline constexpr std::string_view kGetFeatures = "GET FEATURES";
inline constexpr std::string_view kFeatures = "FEATURES";

// "FEATURES" and the words, separated by blanks.
std::string FeaturesLine(std::span<const std::string_view> words);
// The words of a FEATURES line; false when the line is not one.
bool ReadFeaturesLine(std::string_view line, std::vector<std::string>* words);
// The server's answer to GET FEATURES when it has no extensions: its echo
// of an unknown command.
bool IsFeaturesRefusal(std::string_view line);

}  // namespace quorvil::lobby
