#include "Session.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "Protocol.h"

namespace fourinarow {

const char* toString(Outcome o) {
  switch (o) {
    case Outcome::None: return "None";
    case Outcome::Won: return "Won";
    case Outcome::Lost: return "Lost";
    case Outcome::Draw: return "Draw";
    case Outcome::Resigned: return "Resigned";
    case Outcome::PeerResigned: return "PeerResigned";
    case Outcome::ConnectionLost: return "ConnectionLost";
    case Outcome::ProtocolError: return "ProtocolError";
    case Outcome::PeerError: return "PeerError";
  }
  return "?";
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r != 0;  // an error counts: the next receive finds out
}

bool connectionEnded(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0 || (p.revents & POLLNVAL)) return true;
  if (r == 0) return false;
  char c;
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;  // a line is still arriving
  if (n == 0) return true;  // orderly end
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return (p.revents & (POLLHUP | POLLERR)) != 0;
  if (errno == ENOTSOCK) return (p.revents & (POLLHUP | POLLERR)) != 0;
  return true;
}

Session::Session(std::int32_t socket, LineFunctions lines, Player own, std::string ownName,
                 std::string peerName, BoardView& view)
    : socket_(socket), lines_(lines), view_(view) {
  state_.own = own;
  state_.ownName = std::move(ownName);
  state_.peerName = std::move(peerName);
}

bool Session::run() {
  setStatus();
  update();
  send(protocol::hello(state_.own));
  for (;;) {
    if (over()) {
      if (view_.waitAction(ReceiveTimeoutMs).kind == UserAction::Kind::Close) return started_;
      continue;
    }
    const bool ownTurn = state_.ownTurn();
    const UserAction action = view_.waitAction(ownTurn ? 50 : 0);
    if (action.kind == UserAction::Kind::Close) {
      finish(Outcome::Resigned, "You resigned.");
      lines_.send(socket_, protocol::resign().c_str());  // the game is over either way
      return started_;
    }
    if (action.kind == UserAction::Kind::Move && ownTurn) ownMove(action.column);
    if (over()) continue;
    if (!ownTurn || readable(socket_)) receive();
  }
}

void Session::send(const std::string& line) {
  if (over()) return;
  if (!lines_.send(socket_, line.c_str()))
    finish(Outcome::ConnectionLost, "The connection to " + state_.peerName + " ended.");
}

void Session::receive() {
  char buffer[256] = {};
  const std::int32_t ok = lines_.receive(socket_, sizeof buffer, buffer, ReceiveTimeoutMs);
  buffer[sizeof buffer - 1] = 0;
  if (ok && buffer[0]) {
    handleLine(buffer);
    return;
  }
  if (connectionEnded(socket_))
    finish(Outcome::ConnectionLost, "The connection to " + state_.peerName + " ended.");
}

void Session::handleLine(const std::string& line) {
  using Kind = protocol::Message::Kind;
  const protocol::Message m = protocol::parse(line);
  const std::string& peer = state_.peerName;
  switch (m.kind) {
    case Kind::Disconnect:
      finish(Outcome::ConnectionLost, peer + "'s side ended the connection.");
      return;
    case Kind::Invalid:
      protocolError(m.text + " (\"" + line.substr(0, 40) + "\")");
      return;
    case Kind::Error:
      finish(Outcome::PeerError,
             peer + "'s side stopped the game: " + (m.text.empty() ? std::string("no reason given") : m.text) + ".");
      return;
    case Kind::Hello:
      if (started_) return protocolError("a second greeting");
      if (m.major != protocol::Major)
        return protocolError("protocol level " + std::to_string(m.major) + "." + std::to_string(m.minor) +
                             " instead of " + std::to_string(protocol::Major) + ".x");
      if (m.role == state_.own) return protocolError("both sides want to move first or both second");
      started_ = true;
      state_.phase = Phase::Playing;
      setStatus();
      update();
      return;
    default:
      break;
  }
  if (!started_) return protocolError("a line before the greeting");
  if (m.kind == Kind::Resign) {
    finish(Outcome::PeerResigned, peer + " resigned: you won.");
    return;
  }
  // Kind::Move
  const MoveResult r = state_.board.play(other(state_.own), m.column);
  if (r != MoveResult::Played)
    return protocolError("a move into column " + std::to_string(m.column + 1) + ", but " + toString(r));
  afterMove();
}

void Session::ownMove(int column) {
  const MoveResult r = state_.board.check(state_.own, column);
  if (r == MoveResult::ColumnFull || r == MoveResult::NoColumn) {
    state_.status = "Column " + std::to_string(column + 1) + " is full: choose another one.";
    update();
    return;
  }
  if (r != MoveResult::Played) return;
  state_.board.play(state_.own, column);
  send(protocol::move(column));
  if (over()) {  // the move could not be sent
    update();
    return;
  }
  afterMove();
}

void Session::afterMove() {
  switch (state_.board.status()) {
    case Status::Playing:
      setStatus();
      update();
      return;
    case Status::Draw:
      finish(Outcome::Draw, "The board is full: a draw.");
      return;
    case Status::FirstWon:
    case Status::SecondWon: {
      const bool firstWon = state_.board.status() == Status::FirstWon;
      if (firstWon == (state_.own == Player::First))
        finish(Outcome::Won, "Four in a row: you won!");
      else
        finish(Outcome::Lost, state_.peerName + " has four in a row: you lost.");
      return;
    }
  }
}

void Session::protocolError(const std::string& reason) {
  finish(Outcome::ProtocolError, "The game was stopped: " + state_.peerName + "'s side sent " + reason + ".");
  lines_.send(socket_, protocol::error(reason).c_str());  // the game is over either way
}

void Session::finish(Outcome outcome, std::string status) {
  if (over()) return;
  state_.phase = Phase::Over;
  state_.outcome = outcome;
  state_.status = std::move(status) + " Close the window to leave.";
  update();
}

void Session::setStatus() {
  switch (state_.phase) {
    case Phase::Connecting:
      state_.status = "Waiting for " + state_.peerName + " to join...";
      break;
    case Phase::Playing:
      state_.status = state_.ownTurn() ? "Your turn: click a column or press 1 to 7."
                                       : state_.peerName + "'s turn: waiting for the move...";
      break;
    case Phase::Over:
      break;
  }
}

}  // namespace fourinarow
