#pragma once
// One long-lived thread of the client: started once, asked to stop, waited
// for. Never killed: its body watches the stop token and its blocking socket
// calls are cancelled by whoever stops it. Owner thread only; HasEnded from any.

#include "client/core/ClientGlobals.h"

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace quorvil {

class WorkerThread {
public:
  using Body = std::function<void(std::stop_token)>;

  WorkerThread() = default;
  ~WorkerThread() { Join(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the body on a new thread and returns the thread's id. The id is
  // stored in idSlot before the thread runs, so the body's last act of setting
  // it back to -1 cannot be overwritten by a late store.
  ThreadId Start(Body body, std::atomic<ThreadId>* idSlot = nullptr);
  // The body has returned (the done flag it sets as its last act).
  bool HasEnded() const { return ended_.load(); }
  void RequestStop() { thread_.request_stop(); }
  // Waits without a limit; returns at once if it was never started.
  void Join();

private:
  std::atomic<bool> ended_{false};
  std::jthread thread_;
};

}  // namespace quorvil
