// The rules of Four in a Row, as tables of games.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Board.h"

using namespace fourinarow;

namespace {

struct RulesCase {
  // Becomes the suffix of the test's name, so it has to be unique within its table and made of
  // letters, digits or underscores.
  const char* name;
  std::vector<int> moves;  // columns 0..6, players alternating from First
  Status status;
  // Each is {column, row} with row 0 at the bottom; empty when nobody has four.
  std::vector<Position> winning;  // expected winning cells (any order)
};

// The draw: 42 moves, nobody gets four.
const std::vector<int> drawGame = {1, 3, 1, 1, 1, 1, 1, 3, 5, 2, 3, 0, 4, 3, 2, 5, 5, 2, 6, 0, 6,
                                   4, 0, 0, 0, 4, 2, 6, 3, 0, 5, 4, 2, 2, 4, 4, 6, 5, 5, 6, 6, 3};

// A disc's row follows from the discs already in its column. In ColumnAtTopOfBoard First drops in
// column 2, Second answers there, and First's next four discs stack on rows 2 to 5, so the winning
// run begins above Second's disc at row 1.
const RulesCase rulesCases[] = {
    {"RowFirst", {0, 0, 1, 1, 2, 2, 3}, Status::FirstWon, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
    {"RowSecondRightEdge", {0, 3, 0, 4, 1, 5, 0, 6}, Status::SecondWon, {{3, 0}, {4, 0}, {5, 0}, {6, 0}}},
    {"RowFilledInMiddle", {0, 0, 1, 1, 3, 3, 2}, Status::FirstWon, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
    {"Column", {6, 5, 6, 5, 6, 5, 6}, Status::FirstWon, {{6, 0}, {6, 1}, {6, 2}, {6, 3}}},
    {"ColumnAtTopOfBoard", {2, 2, 2, 3, 2, 3, 2, 3, 2}, Status::FirstWon, {{2, 2}, {2, 3}, {2, 4}, {2, 5}}},
    {"ColumnSecondAtTop", {2, 0, 2, 2, 0, 2, 1, 2, 4, 2}, Status::SecondWon, {{2, 2}, {2, 3}, {2, 4}, {2, 5}}},
    {"DiagonalUp", {0, 1, 1, 2, 2, 3, 2, 3, 3, 6, 3}, Status::FirstWon, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
    {"DiagonalDown", {6, 5, 5, 4, 4, 3, 4, 3, 3, 0, 3}, Status::FirstWon, {{6, 0}, {5, 1}, {4, 2}, {3, 3}}},
    {"DiagonalDownCompletedInside", {6, 5, 5, 4, 0, 4, 3, 3, 1, 3, 3, 0, 4}, Status::FirstWon,
     {{6, 0}, {5, 1}, {4, 2}, {3, 3}}},
    {"ThreeIsNotFour", {0, 0, 1, 1, 2, 2}, Status::Playing, {}},
    {"BrokenRowIsNotFour", {0, 6, 1, 6, 3, 5, 4}, Status::Playing, {}},
    {"FiveInARowAllHighlighted", {0, 0, 1, 1, 3, 3, 4, 4, 2}, Status::FirstWon,
     {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
    {"FullBoardDraw", drawGame, Status::Draw, {}},
};

void PrintTo(const RulesCase& c, std::ostream* os) { *os << c.name; }

class Rules : public testing::TestWithParam<RulesCase> {};

TEST_P(Rules, GameEndsAsExpected) {
  const RulesCase& c = GetParam();
  Board b;
  Player p = Player::First;
  for (std::size_t i = 0; i < c.moves.size(); ++i) {
    // Asked before every move, so a win has to come with the last listed move and not sooner.
    // ASSERT stops the case here, as the remaining moves would only fail in turn.
    ASSERT_EQ(b.status(), Status::Playing) << "the game ended early, before move " << i;
    ASSERT_EQ(b.play(p, c.moves[i]), MoveResult::Played) << "move " << i;
    ASSERT_EQ(b.lastMove()->column, c.moves[i]);
    p = other(p);
  }
  EXPECT_EQ(b.status(), c.status);
  EXPECT_EQ(b.moves(), static_cast<int>(c.moves.size()));
  std::vector<Position> got = b.winningCells();
  // Equal sizes plus every expected cell found means the same cells in any order, since no case
  // lists a cell twice. For Playing and Draw it demands an empty list.
  ASSERT_EQ(got.size(), c.winning.size());
  for (const Position& w : c.winning)
    EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << "cell " << w.column << "," << w.row;
  // A finished game has to answer GameOver for every column, even a full one: after FullBoardDraw
  // no column has room, yet ColumnFull would be wrong.
  if (b.over()) {
    for (int col = 0; col < Board::Columns; ++col) EXPECT_EQ(b.play(b.toMove(), col), MoveResult::GameOver);
  }
}

INSTANTIATE_TEST_SUITE_P(Board, Rules, testing::ValuesIn(rulesCases),
                         [](const testing::TestParamInfo<RulesCase>& i) { return std::string(i.param.name); });

struct RefusedCase {
  const char* name;
  std::vector<int> before;
  // The one who tries the move, not necessarily the one whose turn it is.
  Player player;
  int column;
  MoveResult result;
};

// Where two reasons apply, the table fixes which is reported. In FullColumnOutOfTurnToo six discs
// fill column 0 and First is to move, so Second's try breaks both rules and must get OutOfTurn.
const RefusedCase refusedCases[] = {
    {"FirstMoveBySecond", {}, Player::Second, 3, MoveResult::OutOfTurn},
    {"FirstTwice", {3}, Player::First, 4, MoveResult::OutOfTurn},
    {"FullColumn", {0, 0, 0, 0, 0, 0}, Player::First, 0, MoveResult::ColumnFull},
    {"FullColumnOutOfTurnToo", {0, 0, 0, 0, 0, 0}, Player::Second, 0, MoveResult::OutOfTurn},
    {"ColumnLeftOfBoard", {}, Player::First, -1, MoveResult::NoColumn},
    {"ColumnRightOfBoard", {}, Player::First, 7, MoveResult::NoColumn},
    {"AfterWin", {0, 1, 0, 1, 0, 1, 0}, Player::Second, 2, MoveResult::GameOver},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, MoveIsRefusedAndBoardUnchanged) {
  const RefusedCase& c = GetParam();
  Board b;
  Player p = Player::First;
  for (int col : c.before) {
    ASSERT_EQ(b.play(p, col), MoveResult::Played);
    p = other(p);
  }
  const Board before = b;
  // check and play have to give the same reason, and neither may alter the move count, turn or
  // column heights compared below.
  EXPECT_EQ(b.check(c.player, c.column), c.result);
  EXPECT_EQ(b.play(c.player, c.column), c.result);
  EXPECT_EQ(b.moves(), before.moves());
  EXPECT_EQ(b.toMove(), before.toMove());
  for (int col = 0; col < Board::Columns; ++col) EXPECT_EQ(b.height(col), before.height(col));
}

INSTANTIATE_TEST_SUITE_P(Board, Refused, testing::ValuesIn(refusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST(Board, DiscsFallToTheLowestEmptyCell) {
  Board b;
  EXPECT_EQ(b.play(Player::First, 4), MoveResult::Played);
  EXPECT_EQ(b.play(Player::Second, 4), MoveResult::Played);
  EXPECT_EQ(b.at(4, 0), Cell::First);
  EXPECT_EQ(b.at(4, 1), Cell::Second);
  EXPECT_EQ(b.at(4, 2), Cell::Empty);
  EXPECT_EQ(b.height(4), 2);
  // The parentheses around Position{4, 1} are needed: the preprocessor would otherwise split the
  // macro's arguments at the comma inside the braces.
  EXPECT_EQ((b.lastMove().value()), (Position{4, 1}));
  EXPECT_EQ(b.toMove(), Player::First);
}

}  // namespace
