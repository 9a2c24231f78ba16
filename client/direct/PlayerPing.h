#pragma once
// "Ping player": whether a player's direct address can be reached, tried on
// the network loop. It connects, times the connection and the greeting,
// says "DISCONNECT" and closes; the other client answers that with an error
// line and closes too, so its user sees nothing and no invitation is made.
// The information box shows the selected player and the last ping's result.

#include "client/core/window/MainDialogPort.h"
#include "client/core/lobby/PlayerList.h"
#include "common/EventLoop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvil {

// How long the connection and the greeting may take together.
constexpr std::chrono::milliseconds kPingLimit{5000};

enum class PingOutcome {
  Reachable,              // connected and greeted
  NoAddress,              // the player has no direct address
  Refused,                // nothing listens there
  NoAnswer,               // no connection or no greeting within the limit
  ClosedWithoutGreeting,  // connected, then closed before greeting
  Full,                   // the peer holds too many connections (error 001)
  Unexpected,             // the peer answered something else
  Unreachable,            // any other failure of the connection
};

struct PingResult {
  PingOutcome Outcome = PingOutcome::Unreachable;
  double ConnectMs = 0;   // from the start to the connection
  double GreetingMs = 0;  // from the start to the greeting
  std::string Answer;      // Unexpected: the line that came instead
  std::string Reason;      // Unreachable: the system's words
  std::chrono::system_clock::time_point At;  // when it ended
};

// Tries the player's direct address; done runs once, on the loop, with the
// result (also at the loop's end, which cuts the ping short). Loop thread.
using PingDone = std::function<void(const PingResult& result)>;
void PingPlayer(EventLoop& loop, const PlayerEntry& player, std::chrono::milliseconds limit, PingDone done);

// "reachable: connected in 0.2 ms, greeted after 0.4 ms (at 18:04:05)", or
// why not. On a near network the times are fractions of a millisecond.
std::string PingResultText(const PingResult& result);
// The information box's text for a player and its last ping, if any.
std::string PlayerInformationText(const PlayerEntry& player, const PingResult* lastPing);

// The pings of one client and what they found. Window thread, unless marked;
// the pings themselves run on the loop, which must end before this goes.
class PlayerPings {
public:
  explicit PlayerPings(EventLoop& loop) : loop_(loop) {}

  // The players list's selection has changed.
  void Selected(MainDialogPort* dialog);
  // "~Ping player".
  void PingPressed(MainDialogPort* dialog);
  // Any thread: the last result for a player.
  std::optional<PingResult> LastPing(int32_t playerId) const;

private:
  // Window thread, or inside one call of it.
  static std::optional<PlayerEntry> SelectedPlayer(MainDialogPort* dialog);
  // only: shows nothing unless that player is the one selected.
  void ShowSelected(MainDialogPort* dialog, std::optional<int32_t> only = std::nullopt);

  EventLoop& loop_;
  mutable std::mutex mutex_;
  std::map<int32_t, PingResult> last_;  // guarded by mutex_
};

}  // namespace quorvil
