#pragma once
// One thread of the client that serves the network: started, asked to stop,
// waited for. Never killed: its body watches the stop token, and the one stop
// routine of every worker cancels its blocking socket call until the body
// has returned. Owner thread only; HasEnded from any.

#include "client/core/process/ClientGlobals.h"
#include "common/Event.h"

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace quorvil {

class WorkerThread {
public:
  using Body = std::function<void(std::stop_token)>;
  using Cancel = std::function<void()>;

  WorkerThread() = default;
  ~WorkerThread() { Join(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the body on a new thread and returns the thread's id. The id is
  // stored in idSlot before the thread runs, so the body's last act of setting
  // it back to -1 cannot be overwritten by a late store.
  ThreadId Start(Body body, std::atomic<ThreadId>* idSlot = nullptr);
  // The body has returned (the done flag it sets as its last act).
  bool HasEnded() const { return ended_.IsSet(); }
  // The stop of every worker: asks it to stop, then runs cancel (which
  // wakes the blocking call it may be in) every 32 ms until the body has
  // returned, and joins it. Returns at once if it was never started.
  void StopAndJoin(const Cancel& cancel = {});
  // Waits without a limit; returns at once if it was never started.
  void Join();

private:
  Event ended_;
  std::jthread thread_;
};

}  // namespace quorvil
