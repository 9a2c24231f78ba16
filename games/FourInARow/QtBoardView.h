// QtBoardView.h: the BoardView of a real game, a BoardWindow on the GUI
// thread driven from the game's thread.
#pragma once

#include <QPointer>
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "BoardWindow.h"
#include "GuiCalls.h"
#include "Session.h"

namespace fourinarow {


// The user's actions, from the GUI thread to the game's thread.
class ActionQueue {
 public:
  void push(UserAction a);
  UserAction wait(int timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<UserAction> actions_;
};

class QtBoardView : public BoardView {
 public:
  // Opens the board window; null when there is no QApplication or when called
  // on the GUI thread itself. Call on the game's thread.
  static std::unique_ptr<QtBoardView> open(const QString& ownName, const QString& peerName);
  // Deletes the window on the GUI thread and returns once nothing the view
  // posted there is left to run.
  ~QtBoardView() override;

  void show(const ViewState& state) override;
  UserAction waitAction(int timeoutMs) override { return actions_->wait(timeoutMs); }

 private:
  QtBoardView() = default;
  std::shared_ptr<ActionQueue> actions_ = std::make_shared<ActionQueue>();
  GuiThread gui_;
  // The board, or null once it has gone. The guard is used on the GUI
  // thread only (Qt's own uses of its count are hidden from the thread
  // checkers); this thread only shares it with the calls it posts there.
  std::shared_ptr<QPointer<BoardWindow>> window_ = std::make_shared<QPointer<BoardWindow>>();
};

}  // namespace fourinarow
