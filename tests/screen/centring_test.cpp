// The kit's plain screen writes and console calls on the 80 x 25 screen, without a terminal.
#include <gtest/gtest.h>

#include <string>

#include "screen/kit.h"
#include "screen/terminal.h"

namespace screen {
namespace {

// Every cell of the screen different in character and attribute, so a write that strays or
// that touches an attribute it should keep shows.
void Scramble() {
  CellGrid& grid = BaseScreen();
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenCols; ++c) {
      // Characters run from 0x80 to 0xE3, so no cell starts as a space or an ASCII letter that a
      // test writes. Attributes run from 1 to 254 and are never zero.
      grid.at(c, r) = Cell{static_cast<std::uint8_t>(0x80 + (c + r) % 100),
                           static_cast<Attr>(1 + (c * 7 + r * 3) % 254)};
    }
  }
}

class KitScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The output window and the screen outlive a single test, so both are set again here. The copy
    // must come after the scramble, as it is what the tests compare against.
    OutputWindow(1, 1, ScreenCols, ScreenRows);
    Scramble();
    before = BaseScreen();
  }
  CellGrid before{ScreenCols, ScreenRows};
};

TEST_F(KitScreenTest, WriteCentredStartsWhereDosDid) {
  // The start is (80 - length) div 2 + 1: 33 gives 47 div 2 + 1 = 24, and so does 34. Text of 90
  // starts at column 1 and loses its last ten characters.
  struct Case {
    int length;
    int firstCol;  // 1-based
  } cases[] = {{0, 41}, {1, 40}, {2, 40}, {33, 24}, {34, 24}, {78, 2}, {79, 1}, {80, 1}, {90, 1}};
  for (const Case& c : cases) {
    // A fresh pattern for each length, or text left by the previous case would pass for untouched
    // cells.
    Scramble();
    const CellGrid start = BaseScreen();
    std::string text;
    for (int i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    WriteCentred(12, 0x1F, text);
    const CellGrid& grid = BaseScreen();
    for (int col = 1; col <= ScreenCols; ++col) {
      const Cell& cell = grid.at(col - 1, 11);
      const int index = col - c.firstCol;
      if (index >= 0 && index < c.length) {
        EXPECT_EQ(cell, (Cell{static_cast<std::uint8_t>(text[index]), 0x1F}))
            << "length " << c.length << ", column " << col;
      } else {
        EXPECT_EQ(cell, start.at(col - 1, 11)) << "length " << c.length << ", column " << col;
      }
    }
    // The other rows must be unchanged too, which shows that the overlong text does not wrap onto
    // row 13.
    for (int row = 0; row < ScreenRows; ++row) {
      if (row == 11) continue;
      for (int col = 0; col < ScreenCols; ++col) {
        ASSERT_EQ(grid.at(col, row), start.at(col, row)) << "length " << c.length;
      }
    }
  }
}

TEST_F(KitScreenTest, AttributeZeroKeepsEachCellsAttribute) {
  WriteCentred(3, KeepAttr, "Ends this program");
  ClearRow(5, KeepAttr);
  const CellGrid& grid = BaseScreen();
  for (int col = 0; col < ScreenCols; ++col) {
    EXPECT_EQ(grid.at(col, 2).attr, before.at(col, 2).attr) << "row 3 column " << col + 1;
    EXPECT_EQ(grid.at(col, 4), (Cell{' ', before.at(col, 4).attr})) << "row 5 column " << col + 1;
  }
  EXPECT_EQ(grid.at(31, 2).ch, 'E');  // (80 - 17) div 2 + 1 = 32
  // The rows written above kept their attributes, so the whole screen can still be compared with
  // the copy made in SetUp.
  FillScreen(KeepAttr, 176);
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenCols; ++c) {
      ASSERT_EQ(BaseScreen().at(c, r), (Cell{176, before.at(c, r).attr})) << c << "," << r;
    }
  }
}

TEST_F(KitScreenTest, FillAndClearRowSetEveryCell) {
  FillScreen(0x1F, 176);
  ClearRow(1, 0x17);
  ClearRow(25, 0x1F);
  // Attribute 0x4F appears nowhere in the expected screen, so a write clamped to the first or last
  // row would show.
  ClearRow(0, 0x4F);   // no such rows: nothing happens
  ClearRow(26, 0x4F);
  WriteCentred(26, 0x4F, "x");
  const CellGrid& grid = BaseScreen();
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenCols; ++c) {
      const Cell expected = r == 0 ? Cell{' ', 0x17} : r == 24 ? Cell{' ', 0x1F} : Cell{176, 0x1F};
      ASSERT_EQ(grid.at(c, r), expected) << "column " << c + 1 << " row " << r + 1;
    }
  }
}

TEST_F(KitScreenTest, ConsoleCallsGoToTheOutputWindowInGrey) {
  // The window's corners are 1-based and inclusive, so its top left cell is (22, 4) in the grid,
  // where the first text lands after the clear.
  OutputWindow(23, 5, 59, 20);
  ClearOutputWindow();
  WriteLine("Scanning user file ...");
  Write("    1 ");
  // The six characters before this put J at column 28, so 0x81 is at 29 and the escape at 35. The
  // escape must be stored as a character, not obeyed.
  Write(std::string("J\x81rgen \x1b[31m", 11));
  const CellGrid& grid = BaseScreen();
  EXPECT_EQ(grid.at(22, 4), (Cell{'S', 0x07}));
  EXPECT_EQ(grid.at(22, 5), (Cell{' ', 0x07}));
  EXPECT_EQ(grid.at(26, 5), (Cell{'1', 0x07}));
  EXPECT_EQ(grid.at(29, 5), (Cell{0x81, 0x07}));
  EXPECT_EQ(grid.at(35, 5), (Cell{0x1B, 0x07}));
  EXPECT_EQ(grid.at(21, 4), before.at(21, 4));  // left of the window
  EXPECT_EQ(grid.at(59, 19), before.at(59, 19));  // right of it
  EXPECT_EQ(grid.at(22, 20), before.at(22, 20));  // below it

  // Widening the window again makes the clear reach the cells the narrow one had to leave alone.
  OutputWindow(1, 1, 80, 25);
  ClearOutputWindow();
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenCols; ++c) ASSERT_EQ(BaseScreen().at(c, r), (Cell{' ', 0x07}));
  }
}

}  // namespace
}  // namespace screen
