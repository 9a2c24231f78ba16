// BoardWindow.h: the board window of one game. Lives on the GUI thread; the
// game's thread changes it through QtBoardView only.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "Session.h"
#include "Settings.h"

class QLabel;
class QMessageBox;
class QPushButton;

namespace fourinarow {

class ActionQueue;

// The game's icon: a small board with red and yellow discs. GUI thread only.
QIcon boardIcon();

// The painted board: holes, discs, the last move, the winning line, and
// above the board the disc about to be dropped.
class BoardCanvas : public QWidget {
 public:
  BoardCanvas(const Settings& settings, QWidget* parent);
  void setState(const ViewState& state);
  const ViewState& state() const { return state_; }
  int cursor() const { return cursor_; }
  void setCursor(int column);  // -1: none
  std::function<void(int column)> onColumnClicked;

  QSize sizeHint() const override { return {7 * 72, 7 * 72}; }
  QSize minimumSizeHint() const override { return {7 * 40, 7 * 40}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent*) override;

 private:
  struct Geometry {
    double cell;
    QRectF board;
  };
  Geometry geometry() const;
  int columnAt(double x) const;
  QColor discColour(Cell c) const;

  Settings settings_;
  ViewState state_;
  int cursor_ = 3;
  bool cursorVisible_ = false;
};

class BoardWindow : public QWidget {
 public:
  BoardWindow(const QString& ownName, const QString& peerName, std::shared_ptr<ActionQueue> actions);
  void setState(const ViewState& state);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void play(int column);
  void askToResign();

  std::shared_ptr<ActionQueue> actions_;
  QString ownName_, peerName_;
  Settings settings_;
  BoardCanvas* canvas_;
  QLabel* players_;
  QLabel* status_;
  QPushButton* playAgain_;
  QPointer<QMessageBox> resignQuestion_;
  bool resignConfirmed_ = false;
};

}  // namespace fourinarow
