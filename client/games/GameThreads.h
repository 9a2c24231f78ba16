#pragma once
// The threads of the client's games: one per game, since a module's calls
// block (its set-up, its game). A game's thread is the only one that runs
// its module's code; the connection's socket is handed to it whole, and
// nothing of the network loop touches it afterwards. The client's end asks
// the games to end (EndGameSessions), then gives their threads a bounded
// time here: a thread that has not ended by then is left to the process's end.
// Any thread, except that a game's own thread never stops its group.

#include "common/Mutex.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace quorvil {

class GameThreads {
public:
  using Body = std::function<void()>;

  GameThreads();
  // Stops what is left, as StopAll without grace.
  ~GameThreads();
  GameThreads(const GameThreads&) = delete;
  GameThreads& operator=(const GameThreads&) = delete;

  // Runs the body on a new thread. False (the body not run, and destroyed
  // on the caller's thread) once the group is stopping or no thread can be made.
  bool Start(Body body);
  // From here on nothing starts; ended runs once every thread has ended,
  // at most once: at once on this thread when none runs, else on the thread
  // of the last game to end, as its last act and under the group's lock, so
  // it may only hand over (post). A StopAll takes it back.
  void EndAll(std::function<void()> ended);
  // From here on nothing starts; waits up to grace for every thread to end,
  // joins those that have, and leaves the others to the process's end.
  // Returns how many were left so. After EndAll's ended, with no grace, its
  // joins are immediate.
  size_t StopAll(std::chrono::milliseconds grace);
  // Threads that have not ended.
  size_t Running() const;

  // Threads of every group that a stop has left and that have not ended
  // yet. Such a thread may have returned from its game since and run the
  // client's code again (its DISCONNECT, the module's unload): while there
  // is one, the process must end without taking down what it may reach.
  static size_t LeftToTheProcess();

private:
  // Shared with the threads, which may outlive the group.
  struct Shared;
  struct Game;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvil
