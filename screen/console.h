// The text console: an output window over a cell grid with a cursor, wrapping and
// scrolling. Pure: no curses; the kit's public console calls drive one of these over the
// screen.
#pragma once

#include <vector>

#include "screen/cells.h"

namespace screen {

class Console {
 public:
  explicit Console(CellGrid& grid, Attr attr = 0x07);
  // 1-based inclusive window; ignored unless it lies on the grid with x1 <= x2, y1 <= y2.
  void setWindow(int x1, int y1, int x2, int y2);
  void clear();
  // Every byte is a character: control bytes are drawn, never obeyed. Writing into the last
  // column moves the cursor to the start of the next row at once (scrolling the window when it
  // was the last row), as the DOS console did.
  void write(std::string_view text);
  void lineBreak();
  // Cursor, 1-based screen coordinates.
  int cursorCol() const;
  int cursorRow() const;

  // A stream of output scrolls the window once per line. To keep a line's cost proportional
  // to the window's width, the window's rows are held inside the console while output streams
  // in, scrolling by turning a ring; settle() copies them back into the grid and lets go of
  // them. Whoever reads or writes the grid under the window calls settle() first.
  void settle();

 private:
  void hold();
  Cell* heldRow(int windowRow);
  void nextRow();

  CellGrid& grid_;
  Attr attr_;
  int x1_, y1_, x2_, y2_;  // 0-based inclusive
  int col_, row_;          // 0-based screen position
  std::vector<Cell> held_;  // the window's rows while held, a ring starting at top_
  int top_ = 0;
  bool holding_ = false;
};

}  // namespace screen
