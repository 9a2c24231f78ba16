#include "QtBoardView.h"

#include <QApplication>
#include <QThread>

#include "BoardWindow.h"

namespace fourinarow {

void ActionQueue::push(UserAction a) {
  {
    std::lock_guard lock(mutex_);
    actions_.push_back(a);
  }
  ready_.notify_all();
}

UserAction ActionQueue::wait(int timeoutMs) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !actions_.empty(); });
  if (actions_.empty()) return {};
  const UserAction a = actions_.front();
  actions_.pop_front();
  return a;
}

bool onGuiThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  if (QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  return QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

std::unique_ptr<QtBoardView> QtBoardView::open(const QString& ownName, const QString& peerName) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !qobject_cast<QApplication*>(app) || QThread::currentThread() == app->thread()) return nullptr;
  std::unique_ptr<QtBoardView> view(new QtBoardView);
  BoardWindow* window = nullptr;
  const auto actions = view->actions_;
  if (!onGuiThread([&] {
        window = new BoardWindow(ownName, peerName, actions);
        window->show();
        window->activateWindow();
      }))
    return nullptr;
  view->window_ = window;
  return view;
}

QtBoardView::~QtBoardView() {
  // Posted in order: every update posted before runs (or is dropped with the
  // window) before this call returns.
  BoardWindow* window = window_;
  onGuiThread([window] { delete window; });
  onGuiThread([] {});
}

void QtBoardView::show(const ViewState& state) {
  BoardWindow* window = window_;
  QMetaObject::invokeMethod(window, [window, state] { window->setState(state); }, Qt::QueuedConnection);
}

}  // namespace fourinarow
