/*
 * Keeps one locked list of peer names, to which each scope adds its name and from which it takes
 * it away, telling Presence() after releasing the lock.
 */
#include "client/core/process/RunningGames.h"

#include "client/core/lobby/OwnPresence.h"
#include "common/Mutex.h"

#include <algorithm>

namespace quorvil {
namespace {

// Never destroyed: a game's thread may outlive the main routine.
struct Games {
  Mutex mutex;
  std::vector<std::string> peers GUARDED_BY(mutex);
};
Games& RunningGames() {
  static Games* games = new Games;
  return *games;
}

}  // namespace

RunningGameScope::RunningGameScope(std::string_view peerName) : peerName_(peerName) {
  Games& games = RunningGames();
  {
    MutexLock lock(games.mutex);
    games.peers.push_back(peerName_);
  }
  Presence().GameStarted();
}

RunningGameScope::~RunningGameScope() {
  Games& games = RunningGames();
  {
    MutexLock lock(games.mutex);
    // Removes a single entry: with two games against the same name, one stays listed. The
    // constructor added the name, so the search finds it.
    games.peers.erase(std::find(games.peers.begin(), games.peers.end(), peerName_));
  }
  Presence().GameEnded();
}

std::vector<std::string> RunningGamePeers() {
  Games& games = RunningGames();
  MutexLock lock(games.mutex);
  return games.peers;
}

std::string QuitQuestionText(const std::vector<std::string>& peers) {
  if (peers.empty()) return {};
  if (peers.size() == 1) return "A game with " + peers.front() + " is running.\nQuit anyway?";
  std::string names = peers.front();
  // Stops before the last name, which "and" introduces: Anna, Bob and Cleo give "Anna, Bob and
  // Cleo"; with two names the loop adds nothing.
  for (size_t i = 1; i + 1 < peers.size(); ++i) names += ", " + peers[i];
  return "Games with " + names + " and " + peers.back() + " are running.\nQuit anyway?";
}

}  // namespace quorvil
