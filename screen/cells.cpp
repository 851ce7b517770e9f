/*
 * Clips text and rectangles to the grid's edges before writing, so a position partly or wholly
 * outside changes only the cells that exist.
 */
#include "screen/cells.h"

#include <algorithm>

namespace screen {

void CellGrid::put(int col, int row, std::string_view text, Attr attr) {
  if (row < 0 || row >= rows_) return;
  // With col -2 the write starts in column 0 with text[2]; the first two characters fall off the
  // left edge.
  int first = std::max(col, 0);
  int last = static_cast<int>(
      std::min<long>(static_cast<long>(col) + static_cast<long>(text.size()), cols_));
  Cell* line = &cells_[static_cast<std::size_t>(row * cols_)];
  for (int c = first; c < last; ++c) {
    Cell& cell = line[c];
    cell.ch = static_cast<std::uint8_t>(text[static_cast<std::size_t>(c - col)]);
    if (attr != KeepAttr) cell.attr = attr;
  }
}

void CellGrid::fill(int col, int row, int cols, int rows, Cell cell) {
  int c0 = std::max(col, 0);
  int r0 = std::max(row, 0);
  int c1 = std::min(col + cols, cols_);
  int r1 = std::min(row + rows, rows_);
  // A span empty after clipping stops here, as std::fill must not get a start beyond its end.
  if (c0 >= c1) return;
  for (int r = r0; r < r1; ++r) {
    std::fill(&cells_[static_cast<std::size_t>(r * cols_ + c0)],
              &cells_[static_cast<std::size_t>(r * cols_ + c1)], cell);
  }
}

}  // namespace screen
