/*
 * Carries work from other threads to the window thread through one queue. Call and Post each add
 * an entry and then wake Qt once, and RunPending takes one entry per wake, in order. Call sleeps
 * until its entry's flag is set or Close has run.
 */
#include "client/ui/WindowThread.h"

#include "client/core/process/ListMutex.h"

#include <QThread>

#include <cassert>

namespace quorvil {

WindowThread::WindowThread() = default;

WindowThread::~WindowThread() { Close(); }

bool WindowThread::IsWindowThread() const { return QThread::currentThread() == thread(); }

bool WindowThread::IsClosed() const {
  std::scoped_lock lock(mutex_);
  return closed_;
}

bool WindowThread::Call(Work work) {
  if (IsWindowThread()) {
    // Queueing here would deadlock, since this thread would wait for itself; the work runs at
    // once, ahead of queued entries.
    if (IsClosed()) return false;
    work();
    return true;
  }
  // The window thread may itself be waiting for a list mutex that we hold.
  assert(!ListMutex::AnyHeldByThisThread() && "a call to the window thread while holding a list mutex");
  bool done = false;
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  queue_.push_back({std::move(work), &done});
  lock.unlock();
  QMetaObject::invokeMethod(this, "RunPending", Qt::QueuedConnection);
  lock.lock();
  finished_.wait(lock, [&] { return done || closed_; });
  return done;
}

bool WindowThread::Post(Work work) {
  {
    std::scoped_lock lock(mutex_);
    if (closed_) return false;
    queue_.push_back({std::move(work), nullptr});
  }
  QMetaObject::invokeMethod(this, "RunPending", Qt::QueuedConnection);
  return true;
}

void WindowThread::RunPending() {
  std::unique_lock lock(mutex_);
  if (closed_ || queue_.empty()) return;
  Pending next = std::move(queue_.front());
  queue_.pop_front();
  // Unlocked while it runs, so the work may itself use Call or Post.
  lock.unlock();
  next.work();
  if (next.done) {
    lock.lock();
    // A closed layer has let its callers go already; their flags may be gone.
    if (!closed_) *next.done = true;
    lock.unlock();
    // All callers share one condition, so each wakes and checks its own flag.
    finished_.notify_all();
  }
}

void WindowThread::Close() {
  {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  finished_.notify_all();
}

}  // namespace quorvil
