/*
 * Plays the game in one loop on the calling thread: a pass looks at this side's socket, takes the
 * lines that wait, then gives the user up to TickMs to act. Lines and user actions both end in
 * functions that change state_, rebuild the status text with setStatus and show it with update, in
 * that order. The peer's greeting moves the phase from Connecting to Playing, finish moves it to
 * Over, and startNextGame moves it back to Playing once both sides have asked for another game.
 */
#include "Session.h"

#include <utility>

#include "LineReader.h"
#include "Protocol.h"

namespace fourinarow {

namespace {

// Lines taken in one look at the connection, before the user is heard again.
constexpr int MaxLinesAtOnce = 16;

// Cuts the peer's text to 40 bytes, so that a long line cannot flood the status line or the error
// sent back.
std::string quoted(const std::string& text) { return " (\"" + text.substr(0, 40) + "\")"; }

// Whole seconds read as "10 s" for 10000; other values stay exact, as "1500 ms" for 1500.
std::string duration(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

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

const char* toString(Rematch r) {
  switch (r) {
    case Rematch::None: return "None";
    case Rematch::Open: return "Open";
    case Rematch::Asked: return "Asked";
    case Rematch::PeerAsked: return "PeerAsked";
    case Rematch::PeerLeft: return "PeerLeft";
    case Rematch::NotOffered: return "NotOffered";
  }
  return "?";
}

Session::Session(std::int32_t socket, LineFunctions lines, Player own, std::string ownName,
                 std::string peerName, BoardView& view, SessionLimits limits)
    : socket_(socket), lines_(lines), view_(view), limits_(limits) {
  state_.own = own;
  state_.ownName = std::move(ownName);
  state_.peerName = std::move(peerName);
}

bool Session::run() {
  setStatus();
  update();
  // Sent without waiting for the peer's greeting. If it fails, the phase becomes Over but the loop
  // goes on, so the user can read why before closing the board.
  send(protocol::hello(state_.own));
  for (;;) {
    // Looked at before the lines, so that every line that came before the
    // shut is taken first.
    const bool shut = shutHere();
    if (reading()) readWaitingLines();
    if (shut) {
      // The client ends: the game ends with it, without waiting for the user.
      connectionEnded("The connection to " + state_.peerName + " ended.");
      return started_;
    }
    // This wait also paces the loop: without it, the looks at the connection would spin while
    // nothing happens.
    const UserAction action = view_.waitAction(TickMs);
    switch (action.kind) {
      case UserAction::Kind::Close:
        if (!over()) {
          // Finished before the line is sent, so the outcome stays Resigned even when the send
          // fails. It then has to be sendLine, because send drops its line once the game is over.
          finish(Outcome::Resigned, "You resigned.");
          sendLine(protocol::resign());  // the game is over either way
        }
        return started_;
      case UserAction::Kind::Move:
        // A move made out of turn is dropped without a message.
        if (state_.ownTurn()) ownMove(action.column);
        break;
      case UserAction::Kind::PlayAgain:
        playAgain();
        break;
      case UserAction::Kind::None:
        break;
    }
  }
}

void Session::send(const std::string& line) {
  if (over()) return;
  if (!sendLine(line)) connectionEnded("The connection to " + state_.peerName + " ended.");
}

// This side is looked at first: a send that took the report of the other
// side's reset would leave the reset looking like a shut here.
bool Session::sendLine(const std::string& line) {
  if (shutHere()) return false;
  return lines_.send(socket_, line.c_str()) != 0;
}

bool Session::shutHere() {
  // After the peer's reset the socket looks shut here too. Asking again would be taken for the
  // client's end and make run() return, closing the board on a user who may still be reading the
  // result.
  if (!shutShows_) return false;
  switch (lookAtOwnSide(socket_)) {
    case OwnSide::Open:
      return false;
    case OwnSide::Shut:
      return true;
    case OwnSide::Failed:
      shutShows_ = false;  // the lines' look that follows sees the end
      return false;
  }
  return false;
}

// During a game, and after one while another may follow.
bool Session::reading() const {
  if (!over()) return true;
  const Rematch r = state_.rematch;
  return r == Rematch::Open || r == Rematch::Asked || r == Rematch::PeerAsked;
}

void Session::readWaitingLines() {
  // reading() is asked again before the next line, because the last one may have ended the game or
  // the chance of another.
  for (int i = 0; i < MaxLinesAtOnce && reading(); ++i) {
    const Waiting waiting = peekLine(socket_);
    switch (waiting.kind) {
      case Waiting::Kind::Nothing:
        partSince_.reset();
        return;
      case Waiting::Kind::Line: {
        partSince_.reset();
        // Zeroed first, so a receive that writes nothing leaves an empty string, which is skipped
        // below.
        char buffer[256] = {};
        // The whole line is there: the receive takes it without waiting.
        lines_.receive(socket_, sizeof buffer, buffer, 0);
        buffer[sizeof buffer - 1] = 0;
        if (buffer[0]) handleLine(buffer);
        break;
      }
      case Waiting::Kind::PartOfLine: {
        const auto now = std::chrono::steady_clock::now();
        // The time runs from the first look that found the unfinished line, not from its latest
        // character, so a peer that trickles characters cannot stretch the deadline.
        if (!partSince_) partSince_ = now;
        if (now - *partSince_ >= std::chrono::milliseconds(limits_.lineDeadlineMs))
          protocolError("a line that did not end within " + duration(limits_.lineDeadlineMs) + quoted(waiting.part));
        return;
      }
      case Waiting::Kind::TooLong:
        protocolError("a line longer than any of the game's" + quoted(waiting.part));
        return;
      case Waiting::Kind::EndMidLine:
        protocolError("part of a line" + quoted(waiting.part) + " and then ended the connection");
        return;
      case Waiting::Kind::Failed:
        shutShows_ = false;
        [[fallthrough]];
      case Waiting::Kind::End:
        connectionEnded("The connection to " + state_.peerName + " ended.");
        return;
    }
  }
}

// During a game this is a lost connection. After one that could have been followed by another, it
// keeps the outcome and result, marks the peer as gone and ignores the status text, which is why
// callers there pass an empty one. Otherwise nothing is left to change.
void Session::connectionEnded(std::string status) {
  if (!over()) {
    finish(Outcome::ConnectionLost, std::move(status));
    return;
  }
  if (!reading()) return;
  state_.rematch = Rematch::PeerLeft;
  setStatus();
  update();
}

void Session::handleLine(const std::string& line) {
  if (over()) return handleLineAfterGame(line);
  using Kind = protocol::Message::Kind;
  const protocol::Message m = protocol::parse(line);
  const std::string& peer = state_.peerName;
  switch (m.kind) {
    case Kind::Disconnect:
      connectionEnded(peer + "'s side ended the connection.");
      return;
    case Kind::Invalid:
      protocolError(m.text + quoted(line));
      return;
    case Kind::Error:
      finish(Outcome::PeerError,
             peer + "'s side stopped the game: " + (m.text.empty() ? std::string("no reason given") : m.text) + ".");
      return;
    case Kind::Hello:
      if (started_) return protocolError("a second greeting");
      // Only the major level must match. The minor one is kept for finish: a peer at 1.0 can play,
      // but is not asked for another game.
      if (m.major != protocol::Major)
        return protocolError("protocol level " + std::to_string(m.major) + "." + std::to_string(m.minor) +
                             " instead of " + std::to_string(protocol::Major) + ".x");
      // Both sides work out whose turn it is from their own role, so equal roles would leave both
      // waiting or both moving.
      if (m.role == state_.own) return protocolError("both sides want to move first or both second");
      started_ = true;
      peerMinor_ = m.minor;
      state_.phase = Phase::Playing;
      setStatus();
      update();
      return;
    case Kind::Again:
      return protocolError("a request for another game while this one runs");
    default:
      break;
  }
  // Only a resignation or a move gets this far, and both need the greeting first. DISCONNECT and
  // ERROR were taken above, before or after it.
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

// Between two games only AGAIN may come, or the end of the connection.
void Session::handleLineAfterGame(const std::string& line) {
  using Kind = protocol::Message::Kind;
  const protocol::Message m = protocol::parse(line);
  if (m.kind == Kind::Disconnect) return connectionEnded({});
  if (m.kind != Kind::Again)
    return protocolError(m.kind == Kind::Invalid ? m.text + quoted(line) : "a line after the game" + quoted(line));
  // AGAIN completes the pair if this side has already asked, otherwise it is noted for the user to
  // answer. When both sides ask at the same moment, both are in Asked as the other's line arrives,
  // and both start the game.
  switch (state_.rematch) {
    case Rematch::Open:
      state_.rematch = Rematch::PeerAsked;
      setStatus();
      update();
      return;
    case Rematch::Asked:
      startNextGame();
      return;
    default:
      protocolError("a second request for another game");
      return;
  }
}

void Session::ownMove(int column) {
  // Checked before anything is played or sent, so a full column costs the user just a new status
  // line and the turn stays theirs.
  const MoveResult r = state_.board.check(state_.own, column);
  if (r == MoveResult::ColumnFull || r == MoveResult::NoColumn) {
    state_.status = "Column " + std::to_string(column + 1) + " is full: choose another one.";
    update();
    return;
  }
  if (r != MoveResult::Played) return;
  state_.board.play(state_.own, column);
  send(protocol::move(column));
  // send has then already finished the game as lost; going on to afterMove could act on a position
  // the peer does not have.
  if (over()) {  // the move could not be sent
    update();
    return;
  }
  afterMove();
}

// Shared by both players' moves: the result is read from the board, not from who moved last.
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
      // Equal means a win for this side: if Second has four and this side is Second, both
      // comparisons are false and therefore equal.
      if (firstWon == (state_.own == Player::First))
        finish(Outcome::Won, "Four in a row: you won!");
      else
        finish(Outcome::Lost, state_.peerName + " has four in a row: you lost.");
      return;
    }
  }
}

void Session::playAgain() {
  if (!state_.canPlayAgain()) return;
  const bool peerAsked = state_.rematch == Rematch::PeerAsked;
  // sendLine again, as the phase is Over here; a failure shows up as the peer having left.
  if (!sendLine(protocol::again())) return connectionEnded({});
  if (peerAsked) return startNextGame();
  state_.rematch = Rematch::Asked;
  setStatus();
  update();
}

// Both sides asked: the first move passes to the player who did not have it.
void Session::startNextGame() {
  // Both sides reach the same choice without a message: First begins game 1, Second game 2, First
  // game 3. Roles, colours and the greeting carry over.
  state_.board = Board(other(state_.board.first()));
  state_.game += 1;
  state_.phase = Phase::Playing;
  state_.outcome = Outcome::None;
  state_.rematch = Rematch::None;
  result_.clear();
  setStatus();
  update();
}

void Session::protocolError(const std::string& reason) {
  const std::string fault = state_.peerName + "'s side sent " + reason + ".";
  if (over()) {  // between two games: no other one
    // The finished game keeps its outcome; the fault is added to its result text. Rematch::None
    // then makes reading() false, so no further lines are taken.
    result_ += " Then " + fault;
    state_.rematch = Rematch::None;
    setStatus();
    update();
  } else {
    finish(Outcome::ProtocolError, "The game was stopped: " + fault);
  }
  sendLine(protocol::error(reason));  // the game is over either way
}

void Session::finish(Outcome outcome, std::string result) {
  // The first ending stands; a later one cannot overwrite its outcome or result.
  if (over()) return;
  state_.phase = Phase::Over;
  state_.outcome = outcome;
  // Only a game decided on the board can be followed by another. After the other endings rematch
  // stays None, which also stops the reading of lines.
  const bool played = outcome == Outcome::Won || outcome == Outcome::Lost || outcome == Outcome::Draw;
  state_.rematch = !played ? Rematch::None
                   : peerMinor_ >= protocol::RematchMinor ? Rematch::Open
                                                          : Rematch::NotOffered;
  result_ = std::move(result);
  setStatus();
  update();
}

// Derives the text from phase, turn, rematch and result_, so it must run after those are changed.
// It also replaces a passing notice such as the one for a full column.
void Session::setStatus() {
  const std::string& peer = state_.peerName;
  switch (state_.phase) {
    case Phase::Connecting:
      state_.status = "Waiting for " + peer + " to join...";
      return;
    case Phase::Playing:
      state_.status = state_.ownTurn() ? "Your turn: click a column or press 1 to 7."
                                       : peer + "'s turn: waiting for the move...";
      return;
    case Phase::Over:
      break;
  }
  std::string next;
  switch (state_.rematch) {
    case Rematch::None: next = "Close the window to leave."; break;
    case Rematch::Open: next = "Play again, or close the window to leave."; break;
    case Rematch::Asked: next = "Waiting for " + peer + " to play again..."; break;
    case Rematch::PeerAsked: next = peer + " wants to play again."; break;
    case Rematch::PeerLeft: next = peer + " left: no other game. Close the window to leave."; break;
    case Rematch::NotOffered:
      next = peer + "'s side does not offer another game. Close the window to leave.";
      break;
  }
  // A won game reads "Four in a row: you won! Play again, or close the window to leave."
  state_.status = result_ + " " + next;
}

}  // namespace fourinarow
