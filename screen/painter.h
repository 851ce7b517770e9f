// Drawing into a cell grid at screen positions: the grid may be a whole screen or one
// window's cells, placed with its cell (0,0) at (originCol, originRow). Cells that fall off
// the grid are skipped, so a box near an edge is cut rather than wrapped. Pure: no curses.
#pragma once

#include <string_view>

#include "screen/cells.h"

namespace screen {

struct Painter {
  CellGrid& grid;
  int originCol;  // the screen position of grid cell (0,0)
  int originRow;

  void set(int col, int row, std::uint8_t ch, Attr attr) {
    const int c = col - originCol;
    const int r = row - originRow;
    if (grid.contains(c, r)) grid.at(c, r) = Cell{ch, attr};
  }
  // Changes the attribute only: a DOS shadow keeps the characters it falls on.
  void setAttr(int col, int row, Attr attr) {
    const int c = col - originCol;
    const int r = row - originRow;
    if (grid.contains(c, r)) grid.at(c, r).attr = attr;
  }
  void text(int col, int row, std::string_view s, Attr attr) {
    for (std::size_t i = 0; i < s.size(); ++i)
      set(col + static_cast<int>(i), row, static_cast<std::uint8_t>(s[i]), attr);
  }
  void run(int col, int row, int count, std::uint8_t ch, Attr attr) {
    for (int i = 0; i < count; ++i) set(col + i, row, ch, attr);
  }
};

}  // namespace screen
