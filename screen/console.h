// The text console: an output window over a cell grid with a cursor, wrapping and
// scrolling. Pure: no curses; the kit's public console calls drive one of these over the
// screen.
#pragma once

#include "screen/cells.h"

namespace screen {

class Console {
 public:
  explicit Console(CellGrid& grid, Attr attr = 0x07);
  // 1-based inclusive window; ignored unless it lies on the grid with x1 <= x2, y1 <= y2.
  void setWindow(int x1, int y1, int x2, int y2);
  void clear();
  void write(std::string_view text);
  void lineBreak();
  // Cursor, 1-based screen coordinates.
  int cursorCol() const;
  int cursorRow() const;

 private:
  CellGrid& grid_;
  Attr attr_;
  int x1_, y1_, x2_, y2_;  // 0-based inclusive
  int col_, row_;          // 0-based screen position
};

}  // namespace screen
