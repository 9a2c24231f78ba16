#include "GuiCalls.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace fourinarow {

// The calls of one GuiThread that have not run yet. Each game has its own,
// so that no call of one game runs as part of another's hand-over.
class CallQueue {
 public:
  void push(std::function<void()> work, bool* done) {
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(work), done});
  }

  // GUI thread.
  void runPending() {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (pending_.empty()) return;
      Pending next = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      next.work();
      next.work = nullptr;
      if (next.done) {
        lock.lock();
        *next.done = true;
        lock.unlock();
        finished_.notify_all();
      }
    }
  }

  void waitFor(const bool& done) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done; });
  }

 private:
  struct Pending {
    std::function<void()> work;
    bool* done;  // the waiting caller's flag, or null
  };
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<Pending> pending_;
};

namespace {

QEvent::Type wakeType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Orders the hand-over of a wake event: Qt's own passing of the event to the
// GUI thread is hidden from the thread checkers, so the queue the event is
// for is given to it, and taken from it there, under this lock. Static, so
// that it exists before any thread uses it.
std::mutex handOverMutex;

// Posted to the application to wake the GUI thread. Qt deletes it there
// after delivering it (nobody handles it); the deletion runs its queue. It
// reads nothing that the posting thread wrote except under a mutex.
class WakeEvent : public QEvent {
 public:
  WakeEvent() : QEvent(wakeType()) {}
  ~WakeEvent() override {
    std::shared_ptr<CallQueue> queue;
    {
      std::lock_guard lock(handOverMutex);
      queue = std::move(queue_);
    }
    if (queue) queue->runPending();
  }

  void handOver(std::shared_ptr<CallQueue> queue) {
    std::lock_guard lock(handOverMutex);
    queue_ = std::move(queue);
  }

 private:
  std::shared_ptr<CallQueue> queue_;  // guarded by handOverMutex
};

}  // namespace

GuiThread::GuiThread() : queue_(std::make_shared<CallQueue>()) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return;
  fence_ = new QTimer;
  fence_->moveToThread(app->thread());
}

// The GUI thread's queue keeps order: every event posted before the fence's
// call has been delivered and deleted (so its work has run) when Qt lets
// this thread go, and Qt does that only once the call has returned.
GuiThread::~GuiThread() {
  if (!fence_) return;
  QMetaObject::invokeMethod(fence_, "stop", Qt::BlockingQueuedConnection);
  fence_->deleteLater();  // Qt's code only
}

// The event is made and handed its queue before the work goes in: the
// mutexes then order its making before its deletion on the GUI thread.
void GuiThread::post(std::function<void()> work, bool* done) {
  auto* event = new WakeEvent;
  event->handOver(queue_);
  queue_->push(std::move(work), done);
  QCoreApplication::postEvent(QCoreApplication::instance(), event);
}

void GuiThread::post(std::function<void()> work) { post(std::move(work), nullptr); }

void GuiThread::call(std::function<void()> work) {
  bool done = false;
  post(std::move(work), &done);
  queue_->waitFor(done);
}

bool callOnGuiThread(const std::function<void()>& work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  if (QThread::currentThread() == app->thread()) {
    work();
    return true;
  }
  GuiThread gui;
  gui.call(work);
  return true;
}

}  // namespace fourinarow
