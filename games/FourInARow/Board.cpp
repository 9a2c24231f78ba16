/*
 * Enforces the rules of one game and finds the winning discs. A move passes the checks, lands on
 * the column's lowest empty cell and is searched for lines through it, which then decides the
 * status. Refused moves change nothing.
 */
#include "Board.h"

#include <algorithm>

namespace fourinarow {

// A column outside the board counts as full, so columnFull() is true for it without touching
// cells_.
int Board::height(int column) const {
  if (column < 0 || column >= Columns) return Rows;
  int h = 0;
  while (h < Rows && cells_[column][h] != Cell::Empty) ++h;
  return h;
}

MoveResult Board::check(Player player, int column) const {
  if (over()) return MoveResult::GameOver;
  if (column < 0 || column >= Columns) return MoveResult::NoColumn;
  if (player != toMove_) return MoveResult::OutOfTurn;
  if (columnFull(column)) return MoveResult::ColumnFull;
  return MoveResult::Played;
}

MoveResult Board::play(Player player, int column) {
  const MoveResult r = check(player, column);
  if (r != MoveResult::Played) return r;
  // The row must be read before the cell is filled: a column holding two discs gives row 2.
  const Position p{column, height(column)};
  cells_[p.column][p.row] = player == Player::First ? Cell::First : Cell::Second;
  ++moves_;
  lastMove_ = p;
  // Must run before the status is set. A winning 42nd disc is a win, not a draw, because winning_
  // is tested first.
  findWin(p);
  if (!winning_.empty())
    status_ = player == Player::First ? Status::FirstWon : Status::SecondWon;
  else if (moves_ == Columns * Rows)
    status_ = Status::Draw;
  toMove_ = other(player);
  return MoveResult::Played;
}

void Board::findWin(Position p) {
  const Cell mine = cells_[p.column][p.row];
  static constexpr int directions[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  auto inside = [](int c, int r) { return c >= 0 && c < Columns && r >= 0 && r < Rows; };
  for (const auto& d : directions) {
    std::vector<Position> line{p};
    for (int sign : {1, -1}) {
      int c = p.column + sign * d[0], r = p.row + sign * d[1];
      while (inside(c, r) && cells_[c][r] == mine) {
        line.push_back({c, r});
        c += sign * d[0];
        r += sign * d[1];
      }
    }
    // One disc can complete two lines; the search keeps their shared cell from being listed twice.
    if (line.size() >= 4)
      for (const Position& q : line)
        if (std::find(winning_.begin(), winning_.end(), q) == winning_.end()) winning_.push_back(q);
  }
}

const char* toString(MoveResult r) {
  switch (r) {
    case MoveResult::Played: return "played";
    case MoveResult::GameOver: return "the game is over";
    case MoveResult::OutOfTurn: return "not that player's turn";
    case MoveResult::NoColumn: return "no such column";
    case MoveResult::ColumnFull: return "the column is full";
  }
  return "?";
}

}  // namespace fourinarow
