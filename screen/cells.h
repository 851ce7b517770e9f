// A rectangle of screen cells: code page 437 byte plus DOS attribute. Pure: no curses.
// Coordinates here are 0-based (col, row); the kit's public calls are 1-based.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "screen/attr.h"

namespace screen {

struct Cell {
  std::uint8_t ch = ' ';
  Attr attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class CellGrid {
 public:
  CellGrid(int cols, int rows, Cell fill = {}) : cols_(cols), rows_(rows), cells_(cols * rows, fill) {}
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  bool contains(int col, int row) const { return col >= 0 && row >= 0 && col < cols_ && row < rows_; }
  Cell& at(int col, int row) { return cells_[row * cols_ + col]; }
  const Cell& at(int col, int row) const { return cells_[row * cols_ + col]; }
  bool operator==(const CellGrid&) const = default;

  // Writes text from (col, row) on one row, cut at the right edge. attr KeepAttr keeps each
  // cell's attribute.
  void put(int col, int row, std::string_view text, Attr attr);
  void fill(int col, int row, int cols, int rows, Cell cell);

 private:
  int cols_;
  int rows_;
  std::vector<Cell> cells_;
};

}  // namespace screen
