// Session.h: one game of Four in a Row against the other side, without Qt.
//
// The session talks to the other side through the client's two line
// functions and to the user through a BoardView. run() plays the game on the
// calling thread and returns once the game is over and the user has closed
// the board.
#pragma once

#include <cstdint>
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

// Everything a board view shows.
struct ViewState {
  Board board;
  Player own = Player::First;
  std::string ownName, peerName;  // UTF-8
  Phase phase = Phase::Connecting;
  Outcome outcome = Outcome::None;
  std::string status;  // the status line, UTF-8
  bool ownTurn() const { return phase == Phase::Playing && board.toMove() == own; }
};

struct UserAction {
  enum class Kind { None, Move, Close };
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

class Session {
 public:
  // own: First for the inviting player (moves first), Second for the invited one.
  Session(std::int32_t socket, LineFunctions lines, Player own, std::string ownName,
          std::string peerName, BoardView& view);

  // Plays the game; answers true when both sides greeted each other, i.e. the
  // game was played (whatever its end).
  bool run();

  Outcome outcome() const { return state_.outcome; }
  const ViewState& state() const { return state_; }

  // How long one ReceiveLine call waits for each character.
  static constexpr int ReceiveTimeoutMs = 100;

 private:
  void send(const std::string& line);
  void receive();
  void handleLine(const std::string& line);
  void ownMove(int column);
  void afterMove();
  void protocolError(const std::string& reason);
  void finish(Outcome outcome, std::string status);
  void setStatus();
  void update() { view_.show(state_); }
  bool over() const { return state_.phase == Phase::Over; }

  std::int32_t socket_;
  LineFunctions lines_;
  BoardView& view_;
  ViewState state_;
  bool started_ = false;
};

// Whether the connection on fd has ended (the other side closed it and no
// data is left to read). Reads nothing.
bool connectionEnded(int fd);
// Whether data (or the end) is waiting on fd.
bool readable(int fd);

}  // namespace fourinarow
