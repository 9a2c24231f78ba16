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
  const auto actions = view->actions_;
  const auto window = view->window_;
  view->gui_.call([&] {
    *window = new BoardWindow(ownName, peerName, actions);
    // A board taken down from outside (the client's end closes what is
    // left) is its player leaving: the game's thread must not wait for it.
    QObject::connect(*window, &QObject::destroyed, [actions] { actions->push({UserAction::Kind::Close}); });
    (*window)->show();
    (*window)->activateWindow();
  });
  return view;
}

QtBoardView::~QtBoardView() {
  // Every update posted before runs first; gui_ then ends the hand-over.
  gui_.call([window = window_] {
    delete window->data();
    *window = nullptr;  // its guard's last use, here on the GUI thread
  });
}

void QtBoardView::show(const ViewState& state) {
  // The window may have gone meanwhile (the client's end closes what is
  // left): then the update is for nobody.
  gui_.post([window = window_, state] {
    if (*window) (*window)->setState(state);
  });
}

}  // namespace fourinarow
