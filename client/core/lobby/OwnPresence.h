#pragma once
// The status this client reports to the lobby (common/ChatProtocol.h): in a
// game while any of its games runs, away after a while without input in its
// windows, available otherwise. The listener hears each change, one at a
// time and always the newest status. Any thread.

#include "common/ChatProtocol.h"
#include "common/Mutex.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace quorvil {

class OwnPresence {
public:
  using Clock = std::chrono::steady_clock;

  explicit OwnPresence(std::chrono::milliseconds awayAfter) : awayAfter_(awayAfter) {}

  void GameStarted();
  void GameEnded();
  // Input in one of the client's windows.
  void InputSeen(Clock::time_point now);
  // Called now and then by a timer: the time since the last input.
  void CheckIdle(Clock::time_point now);

  lobby::PlayerStatus Current() const;
  // Set before the first change; runs with no lock of this class but its own held.
  void OnChange(std::function<void(lobby::PlayerStatus)> listener);

private:
  void Notify();

  const std::chrono::milliseconds awayAfter_;
  mutable Mutex mutex_;
  size_t gamesRunning_ GUARDED_BY(mutex_) = 0;
  bool idle_ GUARDED_BY(mutex_) = false;
  Clock::time_point lastInput_ GUARDED_BY(mutex_) = Clock::now();
  // One change reported at a time; taken before mutex_.
  Mutex notifyMutex_;
  lobby::PlayerStatus reported_ GUARDED_BY(notifyMutex_) = lobby::PlayerStatus::Available;
  std::function<void(lobby::PlayerStatus)> listener_ GUARDED_BY(notifyMutex_);
};

// Ten minutes, or QUORVIL_AWAY_AFTER_MS from the environment (for tests).
std::chrono::milliseconds AwayAfterFromEnvironment();

// The client's own, for the whole process.
OwnPresence& Presence();

}  // namespace quorvil
