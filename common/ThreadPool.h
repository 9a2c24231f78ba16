#pragma once
// Runs bodies that end on their own (one per connection) on threads that are
// kept for the next body instead of ending. glibc gives back the stack of
// every thread that ends (an madvise and an munmap), and each unmapping
// interrupts every core the process runs on to flush its TLB: a storm of
// connections that come and go would do that twice per connection. A thread
// left without a body for the idle limit ends, at a quiet time.
// Any thread may call it, but not from one of its own bodies for
// StopAndJoinAll.

#include "common/Event.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quorvil {

class ThreadPool {
public:
  // One body on its way: its stop request and the wait for its end. Any thread.
  class Task {
  public:
    void RequestStop() { stop_.request_stop(); }
    // Until the body has returned and what it captured is destroyed.
    void Wait() { done_.Wait(); }
    bool Done() const { return done_.IsSet(); }

  private:
    friend class ThreadPool;
    std::stop_source stop_;
    Event done_;
  };
  using TaskPointer = std::shared_ptr<Task>;
  using Body = std::function<void(std::stop_token)>;

  static constexpr std::chrono::seconds kDefaultIdleLimit{30};

  explicit ThreadPool(std::chrono::milliseconds idleLimit = kDefaultIdleLimit) : idleLimit_(idleLimit) {}
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool() { StopAndJoinAll(); }

  // Runs body(stop_token) on an idle thread, or on a new one. Throws
  // std::system_error when no thread can be made, as std::thread does.
  TaskPointer Start(Body body);

  // Asks every body running now to stop, waits for them and ends every
  // thread there is now. A body started afterwards gets a new thread.
  void StopAndJoinAll();

  size_t ThreadCount();
  size_t IdleCount();

private:
  struct Worker {
    std::thread thread;
    Body body;
    TaskPointer task;
    std::condition_variable wake;
    bool retire = false;  // end once the body in hand has returned
  };

  void Serve(Worker& worker);
  void JoinRetired();
  void EndCreatingLocked();

  const std::chrono::milliseconds idleLimit_;
  std::mutex mutex_;
  std::list<Worker> workers_;   // every thread not yet joined; a list so records stay put
  std::vector<Worker*> idle_;   // the most recently used last, so its stack is still warm
  std::list<Worker> retired_;   // ended on their own (idle too long), to be joined
  int creating_ = 0;            // listed workers whose thread Start is still making
  std::condition_variable created_;
};

}  // namespace quorvil
