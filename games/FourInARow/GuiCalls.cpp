#include "GuiCalls.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace fourinarow {

namespace {

struct Pending {
  std::function<void()> work;
  bool* done;  // the waiting caller's flag, or null
};

// Static, so that they exist before any thread uses them.
std::mutex mutex;
std::condition_variable finished;
std::deque<Pending> queue;

void runPending() {
  for (;;) {
    std::unique_lock lock(mutex);
    if (queue.empty()) return;
    Pending next = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    next.work();
    next.work = nullptr;
    if (next.done) {
      lock.lock();
      *next.done = true;
      lock.unlock();
      finished.notify_all();
    }
  }
}

QEvent::Type wakeType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Posted to the application to wake the GUI thread. Qt deletes it there
// after delivering it (nobody handles it); the deletion runs the queue. It
// reads nothing that the posting thread wrote except under the mutex.
class WakeEvent : public QEvent {
 public:
  WakeEvent() : QEvent(wakeType()) {}
  ~WakeEvent() override { runPending(); }
};

// The event is made before the work goes into the queue: the mutex then
// orders its making before its deletion on the GUI thread.
void post(std::function<void()> work, bool* done) {
  auto* event = new WakeEvent;
  {
    std::lock_guard lock(mutex);
    queue.push_back({std::move(work), done});
  }
  QCoreApplication::postEvent(QCoreApplication::instance(), event);
}

}  // namespace

GuiThread::GuiThread() {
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

void GuiThread::post(std::function<void()> work) { fourinarow::post(std::move(work), nullptr); }

void GuiThread::call(std::function<void()> work) {
  bool done = false;
  fourinarow::post(std::move(work), &done);
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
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
