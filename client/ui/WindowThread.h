#pragma once
// The window thread's side of the UI layer: other threads hand it calls and
// wait until it has carried them out. Qt's widgets live on the process's first
// thread, so that thread is the window thread. Calls are queued under our own
// mutex (so the hand-over is visible to the thread checkers) and Qt is only
// woken. Once Close has run, every call returns at once without effect.
// Work handed over must not run an event loop of its own.
// Create, Close: window thread. Call, CallAndWait, Post: any thread.

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvil {

class WindowThread : public QObject {
  Q_OBJECT

public:
  // A call that finishes later, on the window thread, e.g. when a message
  // box is answered. Complete() may be called once, on the window thread.
  class Completion {
  public:
    void Complete();
    bool IsClosed() const;

  private:
    friend class WindowThread;
    WindowThread* owner_ = nullptr;
    bool done_ = false;  // guarded by owner_->mutex_
  };
  using Work = std::function<void()>;
  using AsyncWork = std::function<void(std::shared_ptr<Completion>)>;

  // The one instance, made on the first thread; it lives for the process.
  static WindowThread& Create();
  static WindowThread* Instance();

  bool IsWindowThread() const;
  bool IsClosed() const;

  // Runs work on the window thread and waits until it has run. On the window
  // thread itself it runs at once. False when the layer is closed (the work
  // has not run and will not).
  bool Call(Work work);
  // Starts work on the window thread and waits until it completes its
  // Completion. False when the layer closed before that.
  bool CallAndWait(AsyncWork work);

  // Queues work for the window thread without waiting (a posted message).
  // Dropped when the layer is closed.
  void Post(Work work);

  // Ends the layer: waiting callers return, queued calls are dropped.
  void Close();

private:
  struct Pending {
    AsyncWork work;
    std::shared_ptr<Completion> completion;
  };
  WindowThread();
  Q_INVOKABLE void RunPending();

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<Pending> queue_;
  bool closed_ = false;
};

}  // namespace quorvil
