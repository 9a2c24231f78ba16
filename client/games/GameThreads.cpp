/*
 * Runs each game body on its own thread and tracks it in a list that lives in a block the threads
 * co-own, so a thread can still report its end after the group object is gone. Start adds an entry
 * and the thread marks it ended. Ended entries are taken out by a later Start or by StopAll, under
 * the mutex, and joined after it is released. Once EndAll or StopAll has set the stopping flag, it
 * is not cleared again.
 */
#include "client/games/GameThreads.h"

#include <atomic>
#include <pthread.h>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvil {
namespace {

std::atomic<size_t> leftRunning{0};

}  // namespace

struct GameThreads::Game {
  std::thread Thread;
  bool Ended = false;  // guarded by Shared::mutex
  bool Left = false;   // guarded by Shared::mutex: detached by a stop
};

struct GameThreads::Shared {
  Mutex mutex;
  std::condition_variable_any ended;
  std::list<std::shared_ptr<Game>> games GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;
  std::function<void()> allEnded GUARDED_BY(mutex);  // EndAll's, until it runs or a StopAll

  bool AllEndedLocked() const REQUIRES(mutex) {
    for (const auto& game : games)
      if (!game->Ended) return false;
    return true;
  }

  // Takes the threads that have ended out of the list, to be joined outside the lock.
  void ReapLocked(std::vector<std::thread>& joinable) REQUIRES(mutex) {
    for (auto it = games.begin(); it != games.end();) {
      if ((*it)->Ended) {
        joinable.push_back(std::move((*it)->Thread));
        it = games.erase(it);
      } else {
        ++it;
      }
    }
  }
};

GameThreads::GameThreads() : shared_(std::make_shared<Shared>()) {}

GameThreads::~GameThreads() { StopAll(std::chrono::milliseconds(0)); }

bool GameThreads::Start(Body body) {
  std::vector<std::thread> joinable;
  auto game = std::make_shared<Game>();
  {
    MutexLock lock(shared_->mutex);
    if (shared_->stopping) return false;
    shared_->ReapLocked(joinable);
    try {
      // The mutex is held until the entry is in the list, so even a body that returns at once
      // cannot mark itself ended before then.
      game->Thread = std::thread([shared = shared_, game, body = std::move(body)]() mutable {
        pthread_setname_np(pthread_self(), "QuorvilGame");
        body();
        body = nullptr;  // what the body held goes before the thread counts as ended
        MutexLock lock(shared->mutex);
        game->Ended = true;
        if (game->Left) leftRunning.fetch_sub(1);
        shared->ended.notify_all();
        // The exchange empties the stored function before calling it, so it cannot run twice.
        if (shared->allEnded && shared->AllEndedLocked()) std::exchange(shared->allEnded, nullptr)();
      });
    } catch (const std::system_error&) {
      return false;
    }
    shared_->games.push_back(game);
  }
  // Ended was read under the mutex, so these threads have already released it and have only their
  // exit left.
  for (auto& thread : joinable) thread.join();
  return true;
}

void GameThreads::EndAll(std::function<void()> ended) {
  {
    MutexLock lock(shared_->mutex);
    shared_->stopping = true;
    if (!shared_->AllEndedLocked()) {
      shared_->allEnded = std::move(ended);
      return;
    }
  }
  if (ended) ended();
}

size_t GameThreads::StopAll(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<std::thread> joinable;
  size_t left = 0;
  {
    MutexLock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->allEnded = nullptr;
    // The wait releases the mutex so that threads can mark themselves ended; with zero grace the
    // condition is still checked. If one of three games has ended by the deadline, one is joined,
    // two are detached and 2 is returned.
    shared_->ended.wait_until(shared_->mutex, deadline, [this]() NO_THREAD_SAFETY_ANALYSIS {
      return shared_->AllEndedLocked();  // under the lock the wait holds
    });
    shared_->ReapLocked(joinable);
    for (auto& game : shared_->games) {
      // Set under the mutex together with the count, so a thread ending later lowers exactly what
      // was added here.
      game->Left = true;
      game->Thread.detach();
      leftRunning.fetch_add(1);
      ++left;
    }
    shared_->games.clear();
  }
  for (auto& thread : joinable) thread.join();
  return left;
}

size_t GameThreads::Running() const {
  MutexLock lock(shared_->mutex);
  size_t running = 0;
  for (const auto& game : shared_->games) running += game->Ended ? 0 : 1;
  return running;
}

size_t GameThreads::LeftToTheProcess() { return leftRunning.load(); }

}  // namespace quorvil
