// Game sessions over a socketpair, through the client's own line functions:
// two sessions against each other (also game after game), and one session
// against a scripted other side that breaks the rules, splits or drips its
// lines, or goes away.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Protocol.h"
#include "Session.h"
#include "TestLines.h"

using namespace fourinarow;
using namespace std::chrono_literals;

namespace {

constexpr auto Bound = 20s;  // no game in these tests may take longer

// A user who plays the given columns on its turns (games: one list per game
// on the connection), closes the board after resignAfter of its own moves
// in the first game (-1: never during a game), and once a game is over
// either presses "Play again" (again: one answer per game) or closes the
// board. It closes the board at once when told to from another thread.
class ScriptedView : public BoardView {
 public:
  explicit ScriptedView(std::vector<int> moves, int resignAfter = -1)
      : ScriptedView(std::vector<std::vector<int>>{std::move(moves)}, {}, resignAfter) {}
  ScriptedView(std::vector<std::vector<int>> games, std::vector<bool> again, int resignAfter = -1)
      : games_(std::move(games)), again_(std::move(again)), resignAfter_(resignAfter) {}

  void show(const ViewState& state) override {
    if (state.game != last_.game) {  // a new game on the connection
      next_ = 0;
      played_ = 0;
    }
    if (state.phase == Phase::Over && last_.phase != Phase::Over) outcomes_.push_back(state.outcome);
    if (state.phase == Phase::Playing) firstToMove_[state.game] = state.board.first();
    last_ = state;
    statuses_.push_back(state.status);
  }

  UserAction waitAction(int timeoutMs) override {
    ++ticks_;
    if (closeNow) return {UserAction::Kind::Close};
    if (keepsBoard && last_.phase == Phase::Over) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
      return {};
    }
    const std::size_t game = static_cast<std::size_t>(last_.game - 1);
    if (last_.phase == Phase::Over) {
      const bool wantsAgain = game < again_.size() && again_[game];
      if (!wantsAgain) return {UserAction::Kind::Close};
      if (last_.canPlayAgain()) return {UserAction::Kind::PlayAgain};
      if (last_.rematch != Rematch::Asked) return {UserAction::Kind::Close};  // no other game comes
    } else if (last_.ownTurn()) {
      if (game == 0 && played_ == resignAfter_) return {UserAction::Kind::Close};
      const std::vector<int>& moves = game < games_.size() ? games_[game] : noMoves_;
      if (next_ < moves.size()) {
        const int column = moves[next_++];
        // A move into a full column is refused; it does not count.
        if (!last_.board.columnFull(column)) ++played_;
        return {UserAction::Kind::Move, column};
      }
    }
    if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return {};
  }

  const ViewState& last() const { return last_; }
  const std::vector<Outcome>& outcomes() const { return outcomes_; }
  Player firstToMove(int game) const { return firstToMove_.at(game); }
  bool sawStatus(const std::string& part) const {
    for (const auto& s : statuses_)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
  // How often the session has asked for the user's action; it looks at the
  // connection before each time. Any thread.
  int ticks() const { return ticks_.load(); }

  std::atomic<bool> closeNow{false};
  bool keepsBoard = false;  // once the game is over, the user leaves the board open until closeNow

 private:
  std::vector<std::vector<int>> games_;
  std::vector<bool> again_;
  const std::vector<int> noMoves_;
  int resignAfter_;
  std::size_t next_ = 0;
  int played_ = 0;
  ViewState last_;
  std::vector<std::string> statuses_;
  std::vector<Outcome> outcomes_;
  std::map<int, Player> firstToMove_;
  std::atomic<int> ticks_{0};
};

// The client's own line functions, as the client hands them to the module.
const LineFunctions clientLines{SendLineZ, ReceiveLineZ};

struct Played {
  bool started = false;
  Outcome outcome = Outcome::None;
};

// Runs fn on a thread of its own and waits for it at most Bound; a game that
// hangs stops the test program instead of the test run.
template <typename Fn>
std::future<Played> startBounded(Fn fn) {
  std::packaged_task<Played()> task(std::move(fn));
  std::future<Played> result = task.get_future();
  std::thread(std::move(task)).detach();
  return result;
}

Played waitBounded(std::future<Played>& f, const char* what) {
  if (f.wait_for(Bound) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not end within the bound";
    std::fprintf(stderr, "%s hangs; stopping\n", what);
    std::abort();
  }
  return f.get();
}

struct Pair {
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close(int i) {
    ::close(fd[i]);
    fd[i] = -1;
  }
};

// Plays as the client's connection thread does: the game, then "DISCONNECT"
// and the end of this side's sending.
Played playAsClient(Session& session, int fd) {
  const Played played{session.run(), session.outcome()};
  SendLineZ(fd, "DISCONNECT");
  ::shutdown(fd, SHUT_WR);
  return played;
}

// --- Two sessions against each other -------------------------------------

struct GameCase {
  const char* name;
  std::vector<int> firstMoves, secondMoves;
  int firstResignsAfter, secondResignsAfter;
  Outcome firstOutcome, secondOutcome;
  const char* firstSees;  // a part of some status line the first player saw
};

const std::vector<int> drawGame = {1, 3, 1, 1, 1, 1, 1, 3, 5, 2, 3, 0, 4, 3, 2, 5, 5, 2, 6, 0, 6,
                                   4, 0, 0, 0, 4, 2, 6, 3, 0, 5, 4, 2, 2, 4, 4, 6, 5, 5, 6, 6, 3};

std::vector<int> everyOther(const std::vector<int>& v, std::size_t from) {
  std::vector<int> out;
  for (std::size_t i = from; i < v.size(); i += 2) out.push_back(v[i]);
  return out;
}

const GameCase gameCases[] = {
    {"FirstWinsInAColumn", {0, 0, 0, 0}, {1, 1, 1}, -1, -1, Outcome::Won, Outcome::Lost, "you won"},
    {"SecondWinsInARow", {6, 6, 5, 6}, {0, 1, 2, 3}, -1, -1, Outcome::Lost, Outcome::Won, "has four in a row"},
    {"FullColumnIsRefusedThenWin", {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 2, 2, 2}, -1, -1, Outcome::Won,
     Outcome::Lost, "Column 1 is full"},
    {"DrawOnFullBoard", everyOther(drawGame, 0), everyOther(drawGame, 1), -1, -1, Outcome::Draw, Outcome::Draw,
     "a draw"},
    {"FirstResignsMidGame", {3, 3, 3}, {4, 4, 4}, 2, -1, Outcome::Resigned, Outcome::PeerResigned, "You resigned"},
    {"SecondResignsAtOnce", {3, 3, 3}, {4, 4, 4}, -1, 0, Outcome::PeerResigned, Outcome::Resigned, "resigned: you won"},
};

class TwoSessions : public testing::TestWithParam<GameCase> {};

TEST_P(TwoSessions, PlayToTheEnd) {
  const GameCase& c = GetParam();
  Pair pair;
  ScriptedView firstView(c.firstMoves, c.firstResignsAfter), secondView(c.secondMoves, c.secondResignsAfter);
  Session first(pair.fd[0], clientLines, Player::First, "Alice", "Bob", firstView);
  Session second(pair.fd[1], clientLines, Player::Second, "Bob", "Alice", secondView);
  auto a = startBounded([&] { return playAsClient(first, pair.fd[0]); });
  auto b = startBounded([&] { return playAsClient(second, pair.fd[1]); });
  const Played pa = waitBounded(a, "the first session"), pb = waitBounded(b, "the second session");

  EXPECT_TRUE(pa.started);
  EXPECT_TRUE(pb.started);
  EXPECT_EQ(pa.outcome, c.firstOutcome) << toString(pa.outcome);
  EXPECT_EQ(pb.outcome, c.secondOutcome) << toString(pb.outcome);
  EXPECT_EQ(firstView.last().phase, Phase::Over);
  EXPECT_EQ(secondView.last().phase, Phase::Over);
  EXPECT_TRUE(firstView.sawStatus(c.firstSees)) << "first player's last status: " << firstView.last().status;
  EXPECT_TRUE(firstView.sawStatus("Bob's turn"));
  EXPECT_TRUE(secondView.sawStatus("Alice's turn"));

  // Both sides saw the same discs, the same last move and the same winning line.
  const Board &fb = firstView.last().board, &sb = secondView.last().board;
  if (c.firstOutcome != Outcome::Resigned && c.secondOutcome != Outcome::Resigned) {
    EXPECT_EQ(fb.moves(), static_cast<int>(c.firstMoves.size() + c.secondMoves.size()) -
                              (c.firstSees == std::string("Column 1 is full") ? 1 : 0));
  }
  EXPECT_EQ(fb.moves(), sb.moves());
  EXPECT_EQ(fb.lastMove(), sb.lastMove());
  EXPECT_EQ(fb.winningCells(), sb.winningCells());
  for (int col = 0; col < Board::Columns; ++col)
    for (int row = 0; row < Board::Rows; ++row) EXPECT_EQ(fb.at(col, row), sb.at(col, row));
  if (c.firstOutcome == Outcome::Won || c.firstOutcome == Outcome::Lost) {
    EXPECT_EQ(fb.winningCells().size(), 4u);
  }
  if (c.firstOutcome == Outcome::Draw) {
    EXPECT_EQ(fb.moves(), Board::Columns * Board::Rows);
  }
}

INSTANTIATE_TEST_SUITE_P(Session, TwoSessions, testing::ValuesIn(gameCases),
                         [](const testing::TestParamInfo<GameCase>& i) { return std::string(i.param.name); });

// Two games on one connection: both ask for another after the first (each
// as soon as it is over, so the two requests cross on the wire), and the
// second's first move passes to the invited player; after the second, Alice
// asks and Bob closes instead.
TEST(Rematch, TwoGamesThenARefusal) {
  Pair pair;
  ScriptedView alice({{0, 0, 0, 0}, {4, 4, 4}}, {true, true}), bob({{1, 1, 1}, {3, 3, 3, 3}}, {true, false});
  Session first(pair.fd[0], clientLines, Player::First, "Alice", "Bob", alice);
  Session second(pair.fd[1], clientLines, Player::Second, "Bob", "Alice", bob);
  auto a = startBounded([&] { return playAsClient(first, pair.fd[0]); });
  auto b = startBounded([&] { return playAsClient(second, pair.fd[1]); });
  const Played pa = waitBounded(a, "Alice's session"), pb = waitBounded(b, "Bob's session");

  EXPECT_TRUE(pa.started && pb.started);
  EXPECT_EQ(alice.outcomes(), (std::vector<Outcome>{Outcome::Won, Outcome::Lost}));
  EXPECT_EQ(bob.outcomes(), (std::vector<Outcome>{Outcome::Lost, Outcome::Won}));
  for (const ScriptedView* view : {&alice, &bob}) {
    EXPECT_EQ(view->last().game, 2);
    EXPECT_EQ(view->firstToMove(1), Player::First);
    EXPECT_EQ(view->firstToMove(2), Player::Second);
  }
  EXPECT_TRUE(alice.sawStatus("Bob's turn: waiting")) << "the second game began with Bob's move";
  EXPECT_EQ(alice.last().rematch, Rematch::PeerLeft);
  EXPECT_EQ(alice.last().status, "Bob has four in a row: you lost. Bob left: no other game. Close the window to leave.");
  EXPECT_TRUE(bob.sawStatus("Alice wants to play again.") || bob.sawStatus("Waiting for Alice to play again..."));
}

// --- One session against a scripted other side ----------------------------

// Steps of the other side: a line to send, or one of these.
const std::string ReadLine = "<read>";  // wait for one line from the session (its move)
const std::string Close = "<close>";    // close the other side's end of the connection
const std::string Ticks = "<ticks>";    // wait until the session has looked at the connection a few times
const std::string Drip = "<drip>";      // send one byte of a line every 40 ms, never its end, until the session ends
const std::string Partial = "<partial>";  // prefix: send the rest as it is, without a line end
const std::string Expect = "<expect>";    // prefix: wait for this line from the session

struct PeerCase {
  const char* name;
  Player sessionRole;
  std::vector<int> sessionMoves;
  std::vector<std::string> peer;
  Outcome outcome;
  bool started;
  bool errorLineSent;    // the session told the other side why it stopped
  const char* statusHas;  // a part of the session's last status line
  bool sessionAgain = false;    // the session's user presses "Play again" when the game is over
  int lineDeadlineMs = 10000;   // the session's limit for a whole line
};

const PeerCase peerCases[] = {
    {"MalformedLine", Player::First, {3}, {"FOURINAROW 1.0 SECOND", ReadLine, "MOVE X"}, Outcome::ProtocolError, true,
     true, "(\"MOVE X\")"},
    {"GarbageLine", Player::Second, {}, {"FOURINAROW 1.0 FIRST", "HELLO THERE"}, Outcome::ProtocolError, true, true,
     "HELLO THERE"},
    {"ColumnZero", Player::Second, {}, {"FOURINAROW 1.0 FIRST", "MOVE 0"}, Outcome::ProtocolError, true, true,
     "column other than 1 to 7"},
    {"ColumnEight", Player::Second, {}, {"FOURINAROW 1.0 FIRST", "MOVE 8"}, Outcome::ProtocolError, true, true,
     "column other than 1 to 7"},
    {"MoveOutOfTurn", Player::First, {}, {"FOURINAROW 1.0 SECOND", "MOVE 4"}, Outcome::ProtocolError, true, true,
     "not that player's turn"},
    {"TwoMovesInARow", Player::Second, {},
     {"FOURINAROW 1.0 FIRST", "MOVE 4", "MOVE 5"}, Outcome::ProtocolError, true, true, "not that player's turn"},
    {"MoveIntoFullColumn", Player::Second, {0, 0, 0},
     {"FOURINAROW 1.0 FIRST", "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1"},
     Outcome::ProtocolError, true, true, "the column is full"},
    {"MoveBeforeGreeting", Player::Second, {}, {"MOVE 1"}, Outcome::ProtocolError, false, true, "before the greeting"},
    {"BothFirst", Player::First, {}, {"FOURINAROW 1.0 FIRST"}, Outcome::ProtocolError, false, true, "both sides"},
    {"OtherMajorLevel", Player::First, {}, {"FOURINAROW 2.0 SECOND"}, Outcome::ProtocolError, false, true,
     "protocol level 2.0"},
    {"SecondGreeting", Player::First, {}, {"FOURINAROW 1.0 SECOND", "FOURINAROW 1.0 SECOND"}, Outcome::ProtocolError,
     true, true, "second greeting"},
    {"NewerMinorLevelPlays", Player::First, {2}, {"FOURINAROW 1.7 SECOND", ReadLine, "RESIGN"},
     Outcome::PeerResigned, true, false, "resigned"},
    {"ConnectionLostMidGame", Player::First, {3, 3, 3},
     {"FOURINAROW 1.0 SECOND", ReadLine, "MOVE 2", ReadLine, Close}, Outcome::ConnectionLost, true, false,
     "connection"},
    {"ConnectionLostBeforeGreeting", Player::Second, {}, {Close}, Outcome::ConnectionLost, false, false, "connection"},
    {"ConnectionClosedMidLine", Player::Second, {}, {"FOURINAROW 1.0 FIRST", Partial + "MOV", Close},
     Outcome::ProtocolError, true, false, "sent part of a line (\"MOV\") and then ended the connection"},
    {"MoveSplitInTwo", Player::Second, {3},
     {"FOURINAROW 1.1 FIRST", Partial + "MOVE", Ticks, Partial + " 4\r\n", ReadLine, "RESIGN"}, Outcome::PeerResigned,
     true, false, "Peer resigned"},
    {"MoveWithoutItsEnd", Player::Second, {}, {"FOURINAROW 1.1 FIRST", Partial + "MOVE 4", Ticks, Close},
     Outcome::ProtocolError, true, false, "sent part of a line (\"MOVE 4\") and then ended the connection"},
    {"LineWithoutEndPastTheDeadline", Player::Second, {}, {"FOURINAROW 1.1 FIRST", Drip}, Outcome::ProtocolError,
     true, true, "sent a line that did not end within 300 ms (\"MOVE 4", false, 300},
    {"LineLongerThanAnyOfTheGame", Player::Second, {}, {"FOURINAROW 1.1 FIRST", Partial + std::string(1100, 'x')},
     Outcome::ProtocolError, true, true, "a line longer than any of the game's"},
    {"AgainDuringTheGame", Player::Second, {}, {"FOURINAROW 1.1 FIRST", "AGAIN"}, Outcome::ProtocolError, true, true,
     "a request for another game while this one runs"},
    {"PeerLeavesAfterTheRequest", Player::Second, {1, 1, 1},
     {"FOURINAROW 1.1 FIRST", "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1", Expect + "AGAIN",
      "DISCONNECT"},
     Outcome::Lost, true, false, "you lost. Peer left: no other game. Close the window to leave.", true},
    {"PeerClosesWithoutAnswer", Player::Second, {1, 1, 1},
     {"FOURINAROW 1.1 FIRST", "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1", Expect + "AGAIN",
      Close},
     Outcome::Lost, true, false, "Peer left: no other game.", true},
    {"LineAfterTheGame", Player::Second, {1, 1, 1},
     {"FOURINAROW 1.1 FIRST", "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1", "MOVE 2"},
     Outcome::Lost, true, true, "you lost. Then Peer's side sent a line after the game (\"MOVE 2\"). Close", true},
    {"DisconnectMidGame", Player::First, {3}, {"FOURINAROW 1.0 SECOND", ReadLine, "DISCONNECT"},
     Outcome::ConnectionLost, true, false, "ended the connection"},
    {"OtherSideReportsError", Player::First, {3}, {"FOURINAROW 1.0 SECOND", ReadLine, "ERROR out of memory"},
     Outcome::PeerError, true, false, "out of memory"},
    {"OtherSideWins", Player::Second, {1, 1, 1},
     {"FOURINAROW 1.0 FIRST", "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1"}, Outcome::Lost,
     true, false, "Peer has four in a row: you lost. Peer's side does not offer another game. Close", true},
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const GameCase& c, std::ostream* os) { *os << c.name; }

class AgainstScript : public testing::TestWithParam<PeerCase> {};

TEST_P(AgainstScript, SessionEndsWithTheRightOutcome) {
  const PeerCase& c = GetParam();
  Pair pair;
  ScriptedView view(std::vector<std::vector<int>>{c.sessionMoves}, std::vector<bool>{c.sessionAgain});
  Session session(pair.fd[0], clientLines, c.sessionRole, "Me", "Peer", view, SessionLimits{c.lineDeadlineMs});
  auto done = startBounded([&] { return Played{session.run(), session.outcome()}; });

  const int peer = pair.fd[1];
  const std::string greeting = test::receive(peer, 5000);
  EXPECT_EQ(greeting, protocol::hello(c.sessionRole));
  std::vector<std::string> received;
  for (const std::string& step : c.peer) {
    if (step == ReadLine) {
      const std::string line = test::receive(peer, 5000);
      ASSERT_TRUE(line.starts_with("MOVE ")) << "expected a move, got \"" << line << "\"";
    } else if (step == Close) {
      pair.close(1);
    } else if (step == Ticks) {
      const int seen = view.ticks();
      while (view.ticks() < seen + 5 && done.wait_for(0s) != std::future_status::ready) std::this_thread::sleep_for(1ms);
    } else if (step == Drip) {
      const std::string line = "MOVE 4";
      for (std::size_t i = 0; done.wait_for(0s) != std::future_status::ready && i < 1000; ++i) {
        test::sendRaw(peer, std::string(1, i < line.size() ? line[i] : ' '));
        std::this_thread::sleep_for(40ms);
      }
    } else if (step.starts_with(Partial)) {
      ASSERT_TRUE(test::sendRaw(peer, step.substr(Partial.size())));
    } else if (step.starts_with(Expect)) {
      EXPECT_EQ(test::receive(peer, 5000), step.substr(Expect.size()));
    } else {
      ASSERT_EQ(test::sendLine(peer, step), 1);
    }
  }
  const Played p = waitBounded(done, "the session");
  EXPECT_EQ(p.outcome, c.outcome) << toString(p.outcome) << "; status: " << view.last().status;
  EXPECT_EQ(p.started, c.started);
  EXPECT_NE(view.last().status.find(c.statusHas), std::string::npos) << view.last().status;
  EXPECT_EQ(view.last().phase, Phase::Over);

  if (pair.fd[1] >= 0) {  // what the session sent after the script; it has returned, so all of it is there
    bool error = false;
    for (std::string line; !(line = test::receive(peer, 200)).empty();)
      if (line.starts_with("ERROR ")) error = true;
    EXPECT_EQ(error, c.errorLineSent);
  }
}

INSTANTIATE_TEST_SUITE_P(Session, AgainstScript, testing::ValuesIn(peerCases),
                         [](const testing::TestParamInfo<PeerCase>& i) { return std::string(i.param.name); });

// A peer that sends a byte now and then and never ends its line does not
// hold the game: the user's close resigns it at once.
TEST(Lines, ClosingTheBoardDuringADripResignsAtOnce) {
  Pair pair;
  ScriptedView view(std::vector<int>{});
  Session session(pair.fd[0], clientLines, Player::Second, "Me", "Mallory", view);
  auto done = startBounded([&] { return Played{session.run(), session.outcome()}; });
  const int peer = pair.fd[1];
  EXPECT_EQ(test::receive(peer, 5000), protocol::hello(Player::Second));
  ASSERT_EQ(test::sendLine(peer, "FOURINAROW 1.1 FIRST"), 1);
  int dripped = 0;
  while (done.wait_for(0s) != std::future_status::ready && dripped < 1000) {
    test::sendRaw(peer, "M");
    if (++dripped == 10) view.closeNow = true;
    std::this_thread::sleep_for(40ms);
  }
  const Played p = waitBounded(done, "the session");
  // Held until the line's deadline, it would have ended as a protocol fault.
  EXPECT_EQ(p.outcome, Outcome::Resigned) << toString(p.outcome) << "; status: " << view.last().status;
  EXPECT_EQ(test::receive(peer, 5000), "RESIGN");
}

// --- The end of the connection over TCP, as clients play ------------------

// The client's end shuts the connection under the game, both ways: the
// session ends by itself, even once the other side has left. The other
// side's close or reset ends the game too, but its board stays for the user.
enum class OtherSide { Stays, Closes, Resets };

struct EndCase {
  const char* name;
  OtherSide otherSide;
  bool shutHere;  // then the client's end shuts the connection
};

const EndCase endCases[] = {
    {"ShutHereMidGame", OtherSide::Stays, true},
    {"ShutHereAfterTheOtherSideHasLeft", OtherSide::Closes, true},
    {"OtherSideClosesAndTheBoardStays", OtherSide::Closes, false},
    {"OtherSideResetsAndTheBoardStays", OtherSide::Resets, false},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ConnectionEnd : public testing::TestWithParam<EndCase> {};

// Until the session has looked at the connection a few more times, or has returned.
void waitForLooks(const ScriptedView& view, std::future<Played>& done) {
  const int seen = view.ticks();
  while (view.ticks() < seen + 5 && done.wait_for(0s) != std::future_status::ready) std::this_thread::sleep_for(1ms);
}

TEST_P(ConnectionEnd, OnlyTheShutHereEndsTheSessionByItself) {
  const EndCase& c = GetParam();
  int fd[2];
  ASSERT_TRUE(test::tcpPair(fd));
  const int own = fd[0];
  int peer = fd[1];
  ScriptedView view(std::vector<int>{});
  view.keepsBoard = true;
  Session session(own, clientLines, Player::Second, "Me", "Peer", view);
  auto done = startBounded([&] { return Played{session.run(), session.outcome()}; });
  EXPECT_EQ(test::receive(peer, 5000), protocol::hello(Player::Second));
  ASSERT_EQ(test::sendLine(peer, "FOURINAROW 1.1 FIRST"), 1);
  if (c.otherSide == OtherSide::Closes) ::shutdown(peer, SHUT_WR);  // as a client that leaves, reading on
  if (c.otherSide == OtherSide::Resets) {
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(peer);
    peer = -1;
  }
  waitForLooks(view, done);
  EXPECT_NE(done.wait_for(0s), std::future_status::ready) << "the session did not wait for its user";
  if (c.shutHere)
    ::shutdown(own, SHUT_RDWR);
  else
    view.closeNow = true;
  const Played p = waitBounded(done, "the session");
  EXPECT_TRUE(p.started);
  EXPECT_EQ(p.outcome, Outcome::ConnectionLost) << toString(p.outcome) << "; status: " << view.last().status;
  if (c.shutHere) {
    EXPECT_EQ(test::receive(peer, 5000), "") << "a line after the shut";
  }
  if (peer >= 0) ::close(peer);
  ::close(own);
}

INSTANTIATE_TEST_SUITE_P(Session, ConnectionEnd, testing::ValuesIn(endCases),
                         [](const testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST(Protocol, LinesReadBackAsSent) {
  for (Player p : {Player::First, Player::Second}) {
    const protocol::Message m = protocol::parse(protocol::hello(p));
    EXPECT_EQ(m.kind, protocol::Message::Kind::Hello);
    EXPECT_EQ(m.role, p);
    EXPECT_EQ(m.major, protocol::Major);
    EXPECT_EQ(m.minor, protocol::Minor);
  }
  for (int col = 0; col < Board::Columns; ++col) {
    const protocol::Message m = protocol::parse(protocol::move(col));
    EXPECT_EQ(m.kind, protocol::Message::Kind::Move);
    EXPECT_EQ(m.column, col);
  }
  EXPECT_EQ(protocol::parse(protocol::resign()).kind, protocol::Message::Kind::Resign);
  EXPECT_EQ(protocol::parse(protocol::again()).kind, protocol::Message::Kind::Again);
  const std::string longReason(400, 'x');
  EXPECT_LE(protocol::error(longReason).size(), protocol::MaxLine);
  EXPECT_EQ(protocol::parse(protocol::error("a\r\nb")).text, "a  b");
  for (const char* bad : {"", "MOVE", "MOVE ", "MOVE 11", "MOVE 1 ", " MOVE 1", "move 1", "RESIGN now",
                          "FOURINAROW", "FOURINAROW 1.0", "FOURINAROW 1 FIRST", "FOURINAROW x.0 FIRST",
                          "FOURINAROW 1.0 THIRD", "FOURINAROW 1.0 FIRST extra", "AGAIN now", "again"})
    EXPECT_EQ(protocol::parse(bad).kind, protocol::Message::Kind::Invalid) << '"' << bad << '"';
}

}  // namespace
