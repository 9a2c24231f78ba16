#pragma once
// The one thread of the client's networking: it runs an EventLoop that owns
// the lobby link, the invitation listener, pings, the reachability work and
// every direct connection until its game starts. Other threads hand it work
// with Post; a Stop is one request that stays in force, also when it comes
// before the thread has started.
//
// Threads: Start, Stop and Join from the thread that owns it (the window thread's); Post and Stopped from
// any thread; Loop() from the loop's own thread (or before Start).

#include "common/EventLoop.h"

#include <thread>

namespace quorvil {

class NetworkLoop {
public:
  NetworkLoop() = default;
  ~NetworkLoop();  // stops and joins
  NetworkLoop(const NetworkLoop&) = delete;
  NetworkLoop& operator=(const NetworkLoop&) = delete;

  // Starts the thread; false when it or the loop could not be made. ended
  // runs on the thread as its last act, once what the loop held is gone, so
  // that a Join after it returns at once.
  bool Start(EventLoop::Task ended = {});
  void Stop();
  // Waits for the thread; what its tasks and handlers held is gone after it.
  void Join();

  void Post(EventLoop::Task task) { loop_.Post(std::move(task)); }
  bool Stopped() const { return loop_.Stopped(); }
  bool IsInLoopThread() const { return loop_.IsInLoopThread(); }
  EventLoop& Loop() { return loop_; }

private:
  EventLoop loop_;
  std::thread thread_;
};

// The process's loop, from before the first thread to after the last.
NetworkLoop& ClientNetworkLoop();

}  // namespace quorvil
