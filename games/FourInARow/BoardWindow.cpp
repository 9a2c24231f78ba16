/*
 * Draws the game and turns mouse and keyboard input into queued actions. Input does not change the
 * board here: a click or key passes the turn check and goes into the shared action queue, and the
 * picture changes when setState() brings a new state. The canvas holds the current state, and the
 * window reads it back from there to decide whether a move may be sent or a close needs a
 * question. The column cursor is shared by mouse and keys, so either continues where the other
 * left it.
 */
#include "BoardWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "QtBoardView.h"

namespace fourinarow {

namespace {

const QColor red(0xe5, 0x39, 0x35);
const QColor yellow(0xfd, 0xd8, 0x35);
const QColor boardBlue(0x1e, 0x5a, 0xc8);
const QColor holeColour(0xf2, 0xf5, 0xfa);
const QColor winColour(0x00, 0xe6, 0x76);

// The labels show rich text, so characters such as < in a status must be escaped to appear as
// themselves.
QString html(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

// The inviting player's discs are red and the invited player's yellow, on both boards.
const QColor& colourOf(Player p) { return p == Player::First ? red : yellow; }
QString colourName(Player p) { return p == Player::First ? QObject::tr("red") : QObject::tr("yellow"); }

QString dot(const QColor& c) {
  return QStringLiteral("<span style=\"color:%1\">&#9679;</span>").arg(c.name());
}

// The pen, brush and opacity are restored at the end, so a faint preview disc does not make later
// painting faint.
void paintDisc(QPainter& p, QPointF centre, double radius, const QColor& colour, double opacity = 1.0) {
  p.save();
  p.setOpacity(opacity);
  // The gradient's centre lies up and to the left of the disc's, which puts the highlight there
  // and the darker edge at the lower right.
  QRadialGradient g(centre - QPointF(radius * 0.35, radius * 0.35), radius * 1.3);
  g.setColorAt(0, colour.lighter(135));
  g.setColorAt(0.6, colour);
  g.setColorAt(1, colour.darker(140));
  p.setPen(QPen(colour.darker(160), std::max(1.0, radius * 0.06)));
  p.setBrush(g);
  p.drawEllipse(centre, radius, radius);
  // The inner rim of a real disc.
  p.setPen(QPen(colour.darker(115), std::max(1.0, radius * 0.05)));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, radius * 0.72, radius * 0.72);
  p.restore();
}

}  // namespace

QIcon boardIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // All measures follow from the size: at 48 pixels a cell is 16 wide and a hole's radius is
    // 5.76.
    const double cell = size / 3.0, radius = cell * 0.36;
    p.setPen(Qt::NoPen);
    p.setBrush(boardBlue);
    p.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), cell * 0.3, cell * 0.3);
    // Three by three holes: a red line on the diagonal, yellow beside it.
    const char* cells = ".ry"
                        "rry"
                        "ryy";
    // The index runs row by row from the top left: 5 gives column 2, row 1, which is 'y'.
    for (int i = 0; i < 9; ++i) {
      const QColor colour = cells[i] == 'r' ? red : cells[i] == 'y' ? yellow : holeColour;
      p.setBrush(colour);
      p.drawEllipse(QPointF((i % 3 + 0.5) * cell, (i / 3 + 0.5) * cell), radius, radius);
    }
    // Painting has to end before the pixmap is handed to the icon.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

BoardCanvas::BoardCanvas(const Settings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
  // Without tracking, Qt sends move events only while a button is held, and the preview would not
  // follow the mouse.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);  // the window takes the keys
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // This is the canvas's own column cursor, not QWidget's mouse pointer. It starts visible on the
  // middle column, so keys work before the mouse has moved.
  setCursor(3);
}

void BoardCanvas::setState(const ViewState& state) {
  state_ = state;
  update();
}

// A negative column hides the marker but keeps cursor_, so the arrow keys go on from the last
// column. Values above 6 are clamped to 6.
void BoardCanvas::setCursor(int column) {
  cursorVisible_ = column >= 0;
  if (column >= 0) cursor_ = std::clamp(column, 0, Board::Columns - 1);
  update();
}

// Fits 7.4 cells across and 7.5 down, takes the smaller cell and centres the result. A canvas of
// 518 by 525 gives a cell of 70, with the board's left edge at 14 and its top at 70.
BoardCanvas::Geometry BoardCanvas::geometry() const {
  // One row of space above the board for the disc about to be dropped.
  const double cell = std::min(width() / (Board::Columns + 0.4), height() / (Board::Rows + 1.5));
  const double w = cell * Board::Columns, h = cell * Board::Rows;
  const double left = (width() - w) / 2, top = cell + (height() - cell * (Board::Rows + 1.5)) / 2;
  return {cell, QRectF(left, top, w, h)};
}

// Returns -1 beside the board; height plays no part, so a click above or below a column counts for
// it. With a cell of 70 and a left edge at 14, x = 200 gives 186 / 70, column 2. The clamp guards
// against rounding at the right edge.
int BoardCanvas::columnAt(double x) const {
  const Geometry g = geometry();
  if (x < g.board.left() || x >= g.board.right()) return -1;
  return std::clamp(static_cast<int>((x - g.board.left()) / g.cell), 0, Board::Columns - 1);
}

// Anything but Cell::First comes out as the second player's colour, so callers must not pass
// Cell::Empty.
QColor BoardCanvas::discColour(Cell c) const { return colourOf(c == Cell::First ? Player::First : Player::Second); }

void BoardCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Geometry g = geometry();
  const double cell = g.cell, radius = cell * 0.40;
  // Row 0 is the bottom one while y grows downwards, hence the subtraction: row 0 is centred 5.5
  // cells below the board's top, row 5 half a cell below it.
  auto centre = [&](int column, int row) {
    return QPointF(g.board.left() + (column + 0.5) * cell, g.board.top() + (Board::Rows - row - 0.5) * cell);
  };

  // The disc about to be dropped, above the column under the mouse or the keyboard cursor.
  const Cell ownCell = state_.own == Player::First ? Cell::First : Cell::Second;
  if (state_.ownTurn() && cursorVisible_) {
    // A full column still shows the disc, but much fainter, as a hint that it cannot go there.
    const bool full = state_.board.columnFull(cursor_);
    paintDisc(p, QPointF(g.board.left() + (cursor_ + 0.5) * cell, g.board.top() - cell * 0.55), radius,
              discColour(ownCell), full ? 0.25 : 0.9);
  }

  // The board: a blue plate with round holes, and its shadow.
  const double margin = cell * 0.12, corner = cell * 0.25;
  // The plate reaches a little past the cells on all sides. The geometry leaves 0.2 of a cell at
  // each side, enough for this margin of 0.12.
  QRectF plate = g.board.adjusted(-margin, -margin, margin, margin);
  QPainterPath platePath;
  platePath.addRoundedRect(plate, corner, corner);
  QPainterPath holes;
  for (int c = 0; c < Board::Columns; ++c)
    for (int r = 0; r < Board::Rows; ++r) holes.addEllipse(centre(c, r), radius * 1.04, radius * 1.04);

  // Painting goes from back to front: shadow, hole backgrounds, discs, then the plate. Drawing the
  // plate earlier would let the hole backgrounds and discs cover its edges.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 50));
  p.drawPath(platePath.translated(cell * 0.05, cell * 0.08));
  p.setBrush(holeColour);
  p.drawPath(holes);
  for (int c = 0; c < Board::Columns; ++c)
    for (int r = 0; r < Board::Rows; ++r) {
      const Cell cellValue = state_.board.at(c, r);
      if (cellValue != Cell::Empty) paintDisc(p, centre(c, r), radius, discColour(cellValue));
    }
  QLinearGradient blue(plate.topLeft(), plate.bottomRight());
  blue.setColorAt(0, boardBlue.lighter(120));
  blue.setColorAt(1, boardBlue.darker(125));
  p.setBrush(blue);
  p.setPen(QPen(boardBlue.darker(160), std::max(1.0, cell * 0.03)));
  // The holes are cut out of the plate's path, so the discs painted before stay visible through
  // them.
  p.drawPath(platePath.subtracted(holes));
  // The holes' rims.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(boardBlue.darker(150), std::max(1.0, cell * 0.03)));
  for (int c = 0; c < Board::Columns; ++c)
    for (int r = 0; r < Board::Rows; ++r) p.drawEllipse(centre(c, r), radius * 1.04, radius * 1.04);

  // The column under the cursor, faintly.
  if (state_.ownTurn() && cursorVisible_) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRoundedRect(QRectF(g.board.left() + cursor_ * cell, g.board.top(), cell, g.board.height()), corner,
                      corner);
  }

  // The last move: a white ring inside the disc.
  if (settings_.markLastMove && state_.board.lastMove()) {
    const Position last = *state_.board.lastMove();
    p.setBrush(Qt::NoBrush);
    // At 0.45 of the radius the ring stays well inside the disc's inner rim at 0.72, so the two do
    // not run together.
    p.setPen(QPen(QColor(255, 255, 255, 230), std::max(1.5, cell * 0.05)));
    p.drawEllipse(centre(last.column, last.row), radius * 0.45, radius * 0.45);
  }

  // The winning line: a glowing ring around each of its discs and a bar through them.
  const auto& winning = state_.board.winningCells();
  if (!winning.empty()) {
    for (const Position& w : winning) {
      p.setBrush(Qt::NoBrush);
      // A wide, translucent ring goes first and a thin, opaque one on top of it; together they
      // look like a glow.
      p.setPen(QPen(QColor(winColour.red(), winColour.green(), winColour.blue(), 90), cell * 0.16));
      p.drawEllipse(centre(w.column, w.row), radius * 1.0, radius * 1.0);
      p.setPen(QPen(winColour, std::max(2.0, cell * 0.06)));
      p.drawEllipse(centre(w.column, w.row), radius * 1.0, radius * 1.0);
    }
  }
}

// Beside the board the marker stays on its last column instead of vanishing; leaving the canvas is
// what hides it.
void BoardCanvas::mouseMoveEvent(QMouseEvent* e) {
  const int c = columnAt(e->position().x());
  if (c >= 0) setCursor(c);
}

// Reports the column whoever's turn it is; BoardWindow::play() does that check.
void BoardCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const int c = columnAt(e->position().x());
  if (c >= 0 && onColumnClicked) onColumnClicked(c);
}

// Only the marker goes. cursor_ keeps its column, so Enter or an arrow key still starts from
// there.
void BoardCanvas::leaveEvent(QEvent*) {
  cursorVisible_ = false;
  update();
}

BoardWindow::BoardWindow(const QString& ownName, const QString& peerName, std::shared_ptr<ActionQueue> actions)
    : actions_(std::move(actions)), ownName_(ownName), peerName_(peerName), settings_(Settings::load()) {
  setObjectName("FourInARowBoard");
  // Closing this window must not count as closing the application's last window, which would let
  // Qt quit the program.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle(tr("Four in a Row: %1 vs %2").arg(ownName, peerName));
  setWindowIcon(boardIcon());
  setFocusPolicy(Qt::StrongFocus);

  canvas_ = new BoardCanvas(settings_, this);
  canvas_->setObjectName("FourInARowCanvas");
  canvas_->onColumnClicked = [this](int c) { play(c); };
  players_ = new QLabel(this);
  players_->setObjectName("FourInARowPlayers");
  players_->setAlignment(Qt::AlignCenter);
  status_ = new QLabel(this);
  status_->setObjectName("FourInARowStatus");
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignCenter);
  status_->setMinimumHeight(status_->fontMetrics().height() * 2 + 8);
  QFont f = status_->font();
  f.setPointSizeF(f.pointSizeF() * 1.15);
  status_->setFont(f);
  playAgain_ = new QPushButton(tr("&Play again"), this);
  playAgain_->setObjectName("FourInARowPlayAgain");
  playAgain_->setFocusPolicy(Qt::NoFocus);  // the window keeps the keys for the board; Alt+P presses it
  playAgain_->setMinimumWidth(playAgain_->fontMetrics().horizontalAdvance(tr("Play again")) * 2);
  QSizePolicy keepRoom = playAgain_->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);  // the board does not jump when it shows
  playAgain_->setSizePolicy(keepRoom);
  playAgain_->hide();
  // The button hides at once, so a second click cannot queue a second request. setState() shows it
  // again if the new state allows another game.
  connect(playAgain_, &QPushButton::clicked, this, [this] {
    playAgain_->hide();
    actions_->push({UserAction::Kind::PlayAgain});
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(players_);
  // The canvas alone has a stretch factor, so extra height goes to the board rather than to the
  // labels.
  layout->addWidget(canvas_, 1);
  layout->addWidget(status_);
  layout->addWidget(playAgain_, 0, Qt::AlignHCenter);
  setMinimumSize(320, 400);
  resize(560, 650);
  // The players' line waits for the game's first state, which says who is who.
  setProperty("phase", "connecting");
  // These dynamic properties mirror the state for code that looks at the window from outside;
  // setState() keeps them current.
  setProperty("ownTurn", false);
}

// Hands the state to the canvas, then rebuilds the labels, the button and the properties from it.
// play() and closeEvent() rely on the canvas's copy.
void BoardWindow::setState(const ViewState& state) {
  canvas_->setState(state);
  const Player own = state.own, peer = other(own);
  // Names are escaped because the label shows markup. The arguments are filled in by a single
  // arg() call, so a name containing "%3" is not itself replaced.
  QString players = tr("%1 <b>%2</b> (you, %3) &nbsp;vs&nbsp; %4 <b>%5</b> (%6)")
                        .arg(dot(colourOf(own)), ownName_.toHtmlEscaped(), colourName(own), dot(colourOf(peer)),
                             peerName_.toHtmlEscaped(), colourName(peer));
  if (state.game > 1) players = tr("Game %1: ").arg(state.game) + players;
  players_->setText(players);
  QString text = html(state.status);
  // During play the dot shows the colour of the player to move, which may be either side.
  if (state.phase == Phase::Playing) text = dot(colourOf(state.board.toMove())) + " " + text;
  status_->setText(text);
  playAgain_->setVisible(state.canPlayAgain());
  // A question about a game that has ended meanwhile is no question.
  if (state.phase != Phase::Playing && resignQuestion_) resignQuestion_->done(QMessageBox::No);
  // A phase other than Connecting or Playing is reported as "over".
  setProperty("phase", state.phase == Phase::Connecting ? "connecting" : state.phase == Phase::Playing ? "playing" : "over");
  setProperty("ownTurn", state.ownTurn());
  setProperty("outcome", QString::fromLatin1(toString(state.outcome)));
  setProperty("rematch", QString::fromLatin1(toString(state.rematch)));
  setProperty("game", state.game);
  setProperty("moves", state.board.moves());
  setProperty("status", QString::fromStdString(state.status));
}

// Clicks and keys both end here. Input out of turn is dropped silently; otherwise the cursor moves
// to the column and the move is queued. A full column is not refused here, and the disc does not
// appear until a later setState().
void BoardWindow::play(int column) {
  const ViewState& s = canvas_->state();
  if (!s.ownTurn()) return;
  canvas_->setCursor(column);
  actions_->push({UserAction::Kind::Move, column});
}

void BoardWindow::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  // Keys 1 to 7 stand for columns 0 to 6, so key 4 plays column 3.
  if (key >= Qt::Key_1 && key <= Qt::Key_7) {
    play(key - Qt::Key_1);
  } else if (key == Qt::Key_Left) {
    // The cursor wraps round: left from column 0 goes to 6, and right from 6 goes to 0.
    canvas_->setCursor(canvas_->cursor() > 0 ? canvas_->cursor() - 1 : Board::Columns - 1);
  } else if (key == Qt::Key_Right) {
    canvas_->setCursor(canvas_->cursor() < Board::Columns - 1 ? canvas_->cursor() + 1 : 0);
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Down) {
    play(canvas_->cursor());
  } else {
    // Other keys go to the base class, so Qt's usual handling of unused keys still applies.
    QWidget::keyPressEvent(e);
  }
}

void BoardWindow::closeEvent(QCloseEvent* e) {
  // Closing the board during a game resigns it; the game's thread deletes
  // the window once it has told the other side. The user's close, through
  // the window system, asks first. A close from the program (a desktop's
  // session end, a test) does not: a window that refused would hold it.
  if (canvas_->state().phase == Phase::Playing && e->spontaneous() && !resignConfirmed_) {
    // Ignoring the event keeps the window open. Nothing is queued yet, so the game goes on while
    // the question is shown.
    e->ignore();
    askToResign();
    return;
  }
  // An accepted close is passed on in any phase, also when the game is already over or still
  // connecting.
  actions_->push({UserAction::Kind::Close});
  e->accept();
}

// Asked without a loop of its own, so the game goes on meanwhile.
void BoardWindow::askToResign() {
  // The pointer is a QPointer and becomes null when the box deletes itself. A second close while
  // the question is open therefore reuses it, and a later one makes a new box.
  if (!resignQuestion_) {
    resignQuestion_ = new QMessageBox(QMessageBox::Question, tr("Resign the game"),
                                      tr("Resign the game against %1?").arg(peerName_),
                                      QMessageBox::Yes | QMessageBox::No, this);
    resignQuestion_->setObjectName("FourInARowResignQuestion");
    // Enter pressed by habit keeps the game instead of resigning it.
    resignQuestion_->setDefaultButton(QMessageBox::No);
    resignQuestion_->setWindowModality(Qt::WindowModal);
    resignQuestion_->setAttribute(Qt::WA_DeleteOnClose);
    // Any answer but Yes leaves the game alone, including the No that setState() gives when the
    // game ends while the question is open.
    connect(resignQuestion_, &QMessageBox::finished, this, [this](int answer) {
      if (answer != QMessageBox::Yes) return;
      // Set before close(), because closeEvent() runs inside that call and must find the flag to
      // let the close through without asking again.
      resignConfirmed_ = true;
      close();
    });
  }
  resignQuestion_->open();
}

}  // namespace fourinarow
