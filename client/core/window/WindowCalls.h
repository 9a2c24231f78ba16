#pragma once
// How code off the window thread reaches it, without knowing the window
// system: calls that the window thread carries out while the caller waits,
// and posted calls. The window layer implements it and hands it in at
// start-up. Any thread.

#include <functional>

namespace quorvil {

class WindowCalls {
public:
  using Work = std::function<void()>;
  virtual ~WindowCalls() = default;

  // Runs work on the window thread and waits until it has run; on the window
  // thread itself it runs at once. False when the window loop has ended: the
  // work has not run and will not. Never call it while holding a list mutex:
  // the window thread may be waiting for that mutex.
  virtual bool Call(Work work) = 0;
  // Queues work for the window thread and returns at once; false (dropped)
  // once the loop has ended.
  virtual bool Post(Work work) = 0;
  virtual bool IsWindowThread() const = 0;
};

}  // namespace quorvil
