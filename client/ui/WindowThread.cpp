#include "client/ui/WindowThread.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace quorvil {
namespace {

std::atomic<WindowThread*> instance{nullptr};

}  // namespace

void WindowThread::Completion::Complete() {
  {
    std::scoped_lock lock(owner_->mutex_);
    done_ = true;
  }
  owner_->finished_.notify_all();
}

bool WindowThread::Completion::IsClosed() const { return owner_->IsClosed(); }

WindowThread::WindowThread() = default;

WindowThread& WindowThread::Create() {
  if (!instance.load()) instance.store(new WindowThread);  // never freed: late callers still find it
  return *instance.load();
}

WindowThread* WindowThread::Instance() { return instance.load(); }

bool WindowThread::IsWindowThread() const { return QThread::currentThread() == thread(); }

bool WindowThread::IsClosed() const {
  std::scoped_lock lock(mutex_);
  return closed_;
}

bool WindowThread::Call(Work work) {
  if (IsWindowThread()) {
    if (IsClosed()) return false;
    work();
    return true;
  }
  return CallAndWait([work = std::move(work)](std::shared_ptr<Completion> completion) {
    work();
    completion->Complete();
  });
}

bool WindowThread::CallAndWait(AsyncWork work) {
  auto completion = std::make_shared<Completion>();
  completion->owner_ = this;
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  queue_.push_back({std::move(work), completion});
  lock.unlock();
  QMetaObject::invokeMethod(this, "RunPending", Qt::QueuedConnection);
  lock.lock();
  finished_.wait(lock, [&] { return completion->done_ || closed_; });
  return completion->done_;
}

void WindowThread::Post(Work work) {
  {
    std::scoped_lock lock(mutex_);
    if (closed_) return;
    queue_.push_back({[work = std::move(work)](std::shared_ptr<Completion>) { work(); }, nullptr});
  }
  QMetaObject::invokeMethod(this, "RunPending", Qt::QueuedConnection);
}

void WindowThread::RunPending() {
  std::unique_lock lock(mutex_);
  if (closed_ || queue_.empty()) return;
  Pending next = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  next.work(next.completion);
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
