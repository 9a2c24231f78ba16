// Game sessions over a socketpair: two sessions against each other, and one
// session against a scripted other side that breaks the rules or goes away.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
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

// A user who plays the given columns on its turns, closes the board after
// resignAfter of its own moves (-1: never during the game) and closes it
// once the game is over.
class ScriptedView : public BoardView {
 public:
  explicit ScriptedView(std::vector<int> moves, int resignAfter = -1)
      : moves_(std::move(moves)), resignAfter_(resignAfter) {}

  void show(const ViewState& state) override {
    last_ = state;
    statuses_.push_back(state.status);
  }

  UserAction waitAction(int timeoutMs) override {
    if (last_.phase == Phase::Over) return {UserAction::Kind::Close};
    if (last_.ownTurn()) {
      if (played_ == resignAfter_) return {UserAction::Kind::Close};
      if (next_ < moves_.size()) {
        const int column = moves_[next_++];
        // A move into a full column is refused; it does not count.
        if (!last_.board.columnFull(column)) ++played_;
        return {UserAction::Kind::Move, column};
      }
    }
    if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return {};
  }

  const ViewState& last() const { return last_; }
  const std::vector<std::string>& statuses() const { return statuses_; }
  bool sawStatus(const std::string& part) const {
    for (const auto& s : statuses_)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::vector<int> moves_;
  int resignAfter_;
  std::size_t next_ = 0;
  int played_ = 0;
  ViewState last_;
  std::vector<std::string> statuses_;
};

const LineFunctions testLines{test::sendLine, test::receiveLine};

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
  Session first(pair.fd[0], testLines, Player::First, "Alice", "Bob", firstView);
  Session second(pair.fd[1], testLines, Player::Second, "Bob", "Alice", secondView);
  auto a = startBounded([&] { return Played{first.run(), first.outcome()}; });
  auto b = startBounded([&] { return Played{second.run(), second.outcome()}; });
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

// --- One session against a scripted other side ----------------------------

// Steps of the other side: a line to send, or one of these.
const std::string ReadLine = "<read>";  // wait for one line from the session (its move)
const std::string Close = "<close>";    // close the other side's end of the connection

struct PeerCase {
  const char* name;
  Player sessionRole;
  std::vector<int> sessionMoves;
  std::vector<std::string> peer;
  Outcome outcome;
  bool started;
  bool errorLineSent;    // the session told the other side why it stopped
  const char* statusHas;  // a part of the session's last status line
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
    {"ConnectionLostAfterHalfALine", Player::Second, {}, {"FOURINAROW 1.0 FIRST", "<partial>MOVE", Close},
     Outcome::ConnectionLost, true, false, "connection"},
    {"DisconnectMidGame", Player::First, {3}, {"FOURINAROW 1.0 SECOND", ReadLine, "DISCONNECT"},
     Outcome::ConnectionLost, true, false, "ended the connection"},
    {"OtherSideReportsError", Player::First, {3}, {"FOURINAROW 1.0 SECOND", ReadLine, "ERROR out of memory"},
     Outcome::PeerError, true, false, "out of memory"},
    {"OtherSideWins", Player::Second, {1, 1, 1},
     {"FOURINAROW 1.0 FIRST", "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1", ReadLine, "MOVE 1"}, Outcome::Lost,
     true, false, "Peer has four in a row"},
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const GameCase& c, std::ostream* os) { *os << c.name; }

class AgainstScript : public testing::TestWithParam<PeerCase> {};

TEST_P(AgainstScript, SessionEndsWithTheRightOutcome) {
  const PeerCase& c = GetParam();
  Pair pair;
  ScriptedView view(c.sessionMoves);
  Session session(pair.fd[0], testLines, c.sessionRole, "Me", "Peer", view);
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
    } else if (step.starts_with("<partial>")) {
      const std::string part = step.substr(9);
      ASSERT_EQ(::send(peer, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    } else {
      ASSERT_EQ(test::sendLine(peer, step.c_str()), 1);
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
  const std::string longReason(400, 'x');
  EXPECT_LE(protocol::error(longReason).size(), protocol::MaxLine);
  EXPECT_EQ(protocol::parse(protocol::error("a\r\nb")).text, "a  b");
  for (const char* bad : {"", "MOVE", "MOVE ", "MOVE 11", "MOVE 1 ", " MOVE 1", "move 1", "RESIGN now",
                          "FOURINAROW", "FOURINAROW 1.0", "FOURINAROW 1 FIRST", "FOURINAROW x.0 FIRST",
                          "FOURINAROW 1.0 THIRD", "FOURINAROW 1.0 FIRST extra"})
    EXPECT_EQ(protocol::parse(bad).kind, protocol::Message::Kind::Invalid) << '"' << bad << '"';
}

}  // namespace
