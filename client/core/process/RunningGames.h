#pragma once
// The games being played now, by their peers' names, so that the window
// thread can tell at once, without a word on the network, whether quitting
// would end one. A connection thread counts its game with a scope around the
// module's start call. Any thread.

#include <string>
#include <string_view>
#include <vector>

namespace quorvil {

// Counts a game with the peer for the scope's lifetime.
class RunningGameScope {
public:
  explicit RunningGameScope(std::string_view peerName);
  ~RunningGameScope();
  RunningGameScope(const RunningGameScope&) = delete;
  RunningGameScope& operator=(const RunningGameScope&) = delete;

private:
  std::string peerName_;
};

// The peers of the games that run now, in the order their games began.
std::vector<std::string> RunningGamePeers();

// What the client asks before it quits while games run: "A game with Anna
// is running." or "Games with Anna and Bob are running.", then "Quit
// anyway?" on a line of its own. Empty when no game runs.
std::string QuitQuestionText(const std::vector<std::string>& peers);

}  // namespace quorvil
