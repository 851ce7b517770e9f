/*
 * Writes text into a window of the grid, wrapping at its right edge and scrolling at its bottom.
 * Output goes to a held copy of the window's rows, and the grid stays out of date until settle()
 * copies them back.
 */
#include "screen/console.h"

#include <algorithm>
#include <cstring>

namespace screen {

Console::Console(CellGrid& grid, Attr attr)
    : grid_(grid), attr_(attr), x1_(0), y1_(0), x2_(grid.cols() - 1), y2_(grid.rows() - 1),
      col_(0), row_(0) {}

void Console::setWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > grid_.cols() || y2 > grid_.rows()) return;
  // The held rows are laid out by the old bounds, so they must go back before the bounds change.
  settle();
  x1_ = x1 - 1;
  y1_ = y1 - 1;
  x2_ = x2 - 1;
  y2_ = y2 - 1;
  col_ = x1_;
  row_ = y1_;
}

void Console::clear() {
  settle();
  grid_.fill(x1_, y1_, x2_ - x1_ + 1, y2_ - y1_ + 1, Cell{' ', attr_});
  col_ = x1_;
  row_ = y1_;
}

void Console::hold() {
  // Copying again while holding would overwrite newer held rows with the grid's stale ones.
  if (holding_) return;
  const int width = x2_ - x1_ + 1;
  const int height = y2_ - y1_ + 1;
  held_.resize(static_cast<std::size_t>(width * height));
  for (int r = 0; r < height; ++r) {
    std::copy_n(&grid_.at(x1_, y1_ + r), width, &held_[static_cast<std::size_t>(r * width)]);
  }
  top_ = 0;
  holding_ = true;
}

void Console::settle() {
  if (!holding_) return;
  const int width = x2_ - x1_ + 1;
  const int height = y2_ - y1_ + 1;
  for (int r = 0; r < height; ++r) std::copy_n(heldRow(r), width, &grid_.at(x1_, y1_ + r));
  holding_ = false;
}

Cell* Console::heldRow(int windowRow) {
  const int width = x2_ - x1_ + 1;
  const int height = y2_ - y1_ + 1;
  // With height 25 and top_ 3, window row 24 is slot 27 % 25 = 2.
  return &held_[static_cast<std::size_t>((top_ + windowRow) % height * width)];
}

void Console::nextRow() {
  col_ = x1_;
  if (row_ < y2_) {
    ++row_;
    return;
  }
  // Scroll: the top row leaves the ring and comes back as the blank bottom row.
  hold();
  const int height = y2_ - y1_ + 1;
  // Turning first makes the old top row's slot the bottom one, which the fill then blanks.
  top_ = (top_ + 1) % height;
  std::fill_n(heldRow(height - 1), x2_ - x1_ + 1, Cell{' ', attr_});
}

void Console::write(std::string_view text) {
  if (text.empty()) return;
  hold();
  std::size_t i = 0;
  while (i < text.size()) {
    // Looked up on each pass because nextRow() may have turned the ring.
    Cell* line = heldRow(row_ - y1_);
    const std::size_t room = static_cast<std::size_t>(x2_ - col_ + 1);
    const std::size_t n = std::min(room, text.size() - i);
    for (std::size_t k = 0; k < n; ++k) {
      line[col_ - x1_ + static_cast<int>(k)] = Cell{static_cast<std::uint8_t>(text[i + k]), attr_};
    }
    i += n;
    col_ += static_cast<int>(n);
    // Wrapping at once keeps col_ within the window, so room is at least 1 and the loop advances.
    if (col_ > x2_) nextRow();
  }
}

void Console::lineBreak() { nextRow(); }

int Console::cursorCol() const { return col_ + 1; }
int Console::cursorRow() const { return row_ + 1; }

}  // namespace screen
