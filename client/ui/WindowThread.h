#pragma once
// The window thread's side of the UI layer: other threads hand it calls and
// wait until it has carried them out. Qt's widgets live on the process's first
// thread, so that thread is the window thread, and it makes this object.
// Calls are queued under our own mutex (so the hand-over is visible to the
// thread checkers) and Qt is only woken. Once Close has run, every call
// returns at once without effect. Work handed over must not run an event
// loop of its own. The object outlives every thread that may call it.
// Close: window thread. Call, Post: any thread.

#include "client/core/window/WindowCalls.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvil {

class WindowThread : public QObject, public WindowCalls {
  Q_OBJECT

public:
  WindowThread();
  ~WindowThread() override;

  bool IsWindowThread() const override;
  bool IsClosed() const;

  bool Call(Work work) override;
  bool Post(Work work) override;

  // Ends the layer: waiting callers return, queued calls are dropped.
  void Close();

private:
  struct Pending {
    Work work;
    bool* done = nullptr;  // the caller's flag, for a call that is waited for; guarded by mutex_
  };
  Q_INVOKABLE void RunPending();

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<Pending> queue_;
  bool closed_ = false;
};

}  // namespace quorvil
