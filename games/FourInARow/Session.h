// Session.h: one game of Four in a Row against the other side, without Qt.
//
// The session talks to the other side through the client's two line
// functions and to the user through a BoardView. run() plays on the calling
// thread, one game after another while both users want another, and returns
// once the user has closed the board, or at once when the client shuts the
// connection under it as its program ends (the other side's leaving keeps
// the board for its user). It never waits inside a receive: it takes a line
// only once the whole of it has come (LineReader.h), so the user's close
// and the client's end are taken at once whatever the other side sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Board.h"

namespace fourinarow {

// The same signatures as the client's SendLineZ and ReceiveLineZ.
using SendLine = std::int32_t (*)(std::int32_t socket, const char* text);
using ReceiveLine = std::int32_t (*)(std::int32_t socket, std::int32_t bufferSize, char* buffer,
                                     std::int32_t timeoutMs);

struct LineFunctions {
  SendLine send = nullptr;
  ReceiveLine receive = nullptr;
};

enum class Phase { Connecting, Playing, Over };

enum class Outcome {
  None,            // not over yet
  Won,             // own four in a row
  Lost,            // the other player's four in a row
  Draw,            // full board
  Resigned,        // the user closed the board during the game
  PeerResigned,    // the other player resigned
  ConnectionLost,  // the connection ended (or the other client said DISCONNECT)
  ProtocolError,   // the other side sent a line that breaks the protocol or the rules
  PeerError,       // the other side reported an error and stopped
};

const char* toString(Outcome o);

// Another game on the same connection, once one is over.
enum class Rematch {
  None,        // not over, or over in a way that ends the connection (resigned, a fault, the end)
  Open,        // won, lost or drawn: either side may ask for another game
  Asked,       // this side asked; the other has not answered yet
  PeerAsked,   // the other side asked; this side may too
  PeerLeft,    // the other side closed its board (or the connection ended) instead
  NotOffered,  // the other side's module plays one game per connection
};

const char* toString(Rematch r);

// Everything a board view shows.
struct ViewState {
  Board board;
  Player own = Player::First;  // the inviting player is First: red on both boards
  std::string ownName, peerName;  // UTF-8
  Phase phase = Phase::Connecting;
  Outcome outcome = Outcome::None;
  Rematch rematch = Rematch::None;
  int game = 1;        // the number of the game on this connection
  std::string status;  // the status line, UTF-8
  bool ownTurn() const { return phase == Phase::Playing && board.toMove() == own; }
  // Whether "Play again" is for the user to press.
  bool canPlayAgain() const {
    return phase == Phase::Over && (rematch == Rematch::Open || rematch == Rematch::PeerAsked);
  }
};

struct UserAction {
  enum class Kind { None, Move, Close, PlayAgain };
  Kind kind = Kind::None;
  int column = 0;  // Move: 0..6
};

// The user's side of the game. Both functions are called on the session's
// thread.
class BoardView {
 public:
  virtual ~BoardView() = default;
  // Shows the state; called after every change.
  virtual void show(const ViewState& state) = 0;
  // The user's next action, waiting at most timeoutMs for it (0: don't wait).
  virtual UserAction waitAction(int timeoutMs) = 0;
};

struct SessionLimits {
  // A line begun must have ended within this time, or the game stops.
  int lineDeadlineMs = 10000;
};

class Session {
 public:
  // own: First for the inviting player (moves first), Second for the invited one.
  Session(std::int32_t socket, LineFunctions lines, Player own, std::string ownName,
          std::string peerName, BoardView& view, SessionLimits limits = {});

  // Plays games until the user closes the board or the client shuts the
  // connection; answers true when both sides greeted each other, i.e. a game
  // was played (whatever its end).
  bool run();

  Outcome outcome() const { return state_.outcome; }
  const ViewState& state() const { return state_; }

  // How long the game waits for the user between two looks at the connection.
  static constexpr int TickMs = 20;

 private:
  void send(const std::string& line);
  bool sendLine(const std::string& line);
  bool shutHere();
  bool reading() const;
  void readWaitingLines();
  void handleLine(const std::string& line);
  void handleLineAfterGame(const std::string& line);
  void connectionEnded(std::string status);
  void ownMove(int column);
  void afterMove();
  void playAgain();
  void startNextGame();
  void protocolError(const std::string& reason);
  void finish(Outcome outcome, std::string result);
  void setStatus();
  void update() { view_.show(state_); }
  bool over() const { return state_.phase == Phase::Over; }

  std::int32_t socket_;
  LineFunctions lines_;
  BoardView& view_;
  SessionLimits limits_;
  ViewState state_;
  bool started_ = false;
  int peerMinor_ = 0;
  std::string result_;  // how the last game ended, for the status line
  std::optional<std::chrono::steady_clock::time_point> partSince_;  // when an unfinished line was first seen
  bool shutShows_ = true;  // false once the other side's reset has shut this side too
};

}  // namespace fourinarow
