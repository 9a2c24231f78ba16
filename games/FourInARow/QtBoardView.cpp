#include "QtBoardView.h"

#include <QApplication>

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

std::unique_ptr<QtBoardView> QtBoardView::open(const QString& ownName, const QString& peerName) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  std::unique_ptr<QtBoardView> view(new QtBoardView);
  if (!view->gui_.valid()) return nullptr;  // the GUI thread itself
  BoardWindow* window = nullptr;
  const auto actions = view->actions_;
  view->gui_.call([&] {
    window = new BoardWindow(ownName, peerName, actions);
    window->show();
    window->activateWindow();
  });
  view->window_ = window;
  return view;
}

QtBoardView::~QtBoardView() {
  // Every update posted before runs first; gui_ then ends the hand-over.
  BoardWindow* window = window_;
  gui_.call([window] { delete window; });
}

void QtBoardView::show(const ViewState& state) {
  BoardWindow* window = window_;
  gui_.post([window, state] { window->setState(state); });
}

}  // namespace fourinarow
