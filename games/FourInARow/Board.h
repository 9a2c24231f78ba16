// Board.h: the rules of Four in a Row, without Qt.
//
// Seven columns of six cells. Players take turns dropping a disc into a
// column; it falls to the lowest empty cell. Four discs of one player in a
// line (row, column or either diagonal) win; a full board without such a
// line is a draw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace fourinarow {

enum class Player : std::uint8_t { First = 0, Second = 1 };

inline Player other(Player p) { return p == Player::First ? Player::Second : Player::First; }

enum class Cell : std::uint8_t { Empty, First, Second };

struct Position {
  int column = 0;  // 0 = leftmost
  int row = 0;     // 0 = bottom
  bool operator==(const Position&) const = default;
};

enum class MoveResult {
  Played,      // the disc was dropped
  GameOver,    // the game has already been won or drawn
  OutOfTurn,   // it is the other player's turn
  NoColumn,    // the column number is outside 0..6
  ColumnFull,  // the column has no empty cell left
};

enum class Status { Playing, FirstWon, SecondWon, Draw };

class Board {
 public:
  static constexpr int Columns = 7;
  static constexpr int Rows = 6;

  // An empty board; starts moves first.
  Board() : Board(Player::First) {}
  explicit Board(Player starts) : first_(starts), toMove_(starts) {}

  // Drops a disc of player into column (0..6).
  MoveResult play(Player player, int column);
  // What play() would answer, without changing the board.
  MoveResult check(Player player, int column) const;

  Cell at(int column, int row) const { return cells_[column][row]; }
  int height(int column) const;
  bool columnFull(int column) const { return height(column) >= Rows; }
  Player first() const { return first_; }  // who moved first
  Player toMove() const { return toMove_; }
  Status status() const { return status_; }
  bool over() const { return status_ != Status::Playing; }
  int moves() const { return moves_; }
  std::optional<Position> lastMove() const { return lastMove_; }
  // The discs of the line(s) of four or more that won; empty unless won.
  const std::vector<Position>& winningCells() const { return winning_; }

 private:
  void findWin(Position p);

  std::array<std::array<Cell, Rows>, Columns> cells_{};
  Player first_;
  Player toMove_;
  Status status_ = Status::Playing;
  int moves_ = 0;
  std::optional<Position> lastMove_;
  std::vector<Position> winning_;
};

const char* toString(MoveResult r);

}  // namespace fourinarow
