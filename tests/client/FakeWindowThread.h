#pragma once
// A window thread for tests of the logic: a thread of its own that runs
// what it is given, in order, until it is closed; it can be held so that
// posted work waits.

#include "client/core/window/WindowCalls.h"
#include "client/core/window/WindowTable.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvil::testing {

class FakeWindowThread : public WindowCalls {
public:
  FakeWindowThread() : thread_([this] { Loop(); }) {}
  ~FakeWindowThread() override {
    {
      std::scoped_lock lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool Call(Work work) override {
    if (IsWindowThread()) return work(), true;
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    if (!Post([&] {
          work();
          std::scoped_lock lock(doneMutex);
          done = true;
          doneChanged.notify_all();
        }))
      return false;
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
    return true;
  }
  bool Post(Work work) override {
    {
      std::scoped_lock lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(work));
    }
    changed_.notify_all();
    return true;
  }
  bool IsWindowThread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  void Hold(bool held) {
    {
      std::scoped_lock lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  // The loop's end: queued work is dropped, and the table closes what is open.
  void EndLoop(WindowTable& table) {
    Call([&] {
      {
        std::scoped_lock lock(mutex_);
        closed_ = true;
        queue_.clear();
      }
      table.CloseAll();
    });
  }

private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || (!held_ && !queue_.empty()); });
      if (stopping_) return;
      Work work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Work> queue_;
  bool held_ = false, closed_ = false, stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvil::testing
