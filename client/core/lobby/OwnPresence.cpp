/*
 * Folds a count of running games and an idle flag into one status. An event changes that state
 * under mutex_, releases it and then calls Notify, which compares the combined status with the
 * last one reported and tells the listener only of a difference.
 */
#include "client/core/lobby/OwnPresence.h"

#include "common/StringRoutines.h"

#include <cstdlib>

namespace quorvil {

void OwnPresence::GameStarted() {
  {
    MutexLock lock(mutex_);
    ++gamesRunning_;
  }
  Notify();
}

void OwnPresence::GameEnded() {
  {
    MutexLock lock(mutex_);
    if (gamesRunning_ > 0) --gamesRunning_;
  }
  Notify();
}

void OwnPresence::InputSeen(Clock::time_point now) {
  {
    MutexLock lock(mutex_);
    lastInput_ = now;
    if (!idle_) return;
    idle_ = false;
  }
  Notify();
}

void OwnPresence::CheckIdle(Clock::time_point now) {
  {
    MutexLock lock(mutex_);
    // A silence of exactly awayAfter_ already counts as away.
    if (idle_ || now - lastInput_ < awayAfter_) return;
    idle_ = true;
  }
  Notify();
}

lobby::PlayerStatus OwnPresence::Current() const {
  MutexLock lock(mutex_);
  // A game counts for more than the user's silence: the game's own window
  // takes the input while it runs.
  if (gamesRunning_ > 0) return lobby::PlayerStatus::InAGame;
  return idle_ ? lobby::PlayerStatus::Away : lobby::PlayerStatus::Available;
}

void OwnPresence::OnChange(std::function<void(lobby::PlayerStatus)> listener) {
  MutexLock lock(notifyMutex_);
  listener_ = std::move(listener);
}

void OwnPresence::Notify() {
  MutexLock lock(notifyMutex_);
  // Read only once notifyMutex_ is held: of two threads arriving together, the later one still
  // reports the newest status, where a value computed earlier could be stale.
  const lobby::PlayerStatus now = Current();
  if (now == reported_) return;
  reported_ = now;
  if (listener_) listener_(now);
}

std::chrono::milliseconds AwayAfterFromEnvironment() {
  constexpr std::chrono::milliseconds kAwayAfter{10 * 60 * 1000};
  const char* text = std::getenv("QUORVIL_AWAY_AFTER_MS");
  bool valid = false;
  const int32_t ms = text ? StrToInt(text, &valid) : 0;
  // An unset, unreadable, zero or negative setting gives the ten minutes.
  return valid && ms > 0 ? std::chrono::milliseconds(ms) : kAwayAfter;
}

OwnPresence& Presence() {
  // Never destroyed: a game's thread may outlive the main routine.
  static OwnPresence* presence = new OwnPresence(AwayAfterFromEnvironment());
  return *presence;
}

}  // namespace quorvil
