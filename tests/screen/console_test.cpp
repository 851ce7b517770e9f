#include "screen/console.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace screen {
namespace {

constexpr Attr Marker = 0x5A;  // what lies around the window, so stray writes show

// A 12 x 8 grid whose every cell differs ('a'.. by position), a console over it with its
// window at columns 3-8, rows 2-5 (1-based).
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : grid(12, 8), console(grid) {
    for (int r = 0; r < grid.rows(); ++r) {
      for (int c = 0; c < grid.cols(); ++c) {
        grid.at(c, r) = Cell{static_cast<std::uint8_t>('A' + (r * 12 + c) % 50), Marker};
      }
    }
    original = grid;
    console.setWindow(3, 2, 8, 5);
  }

  std::string Row(int row1) {  // 1-based row, the window's columns
    console.settle();
    std::string text;
    for (int c = 2; c <= 7; ++c) text += static_cast<char>(grid.at(c, row1 - 1).ch);
    return text;
  }

  void ExpectOutsideUntouched() {
    console.settle();
    for (int r = 0; r < grid.rows(); ++r) {
      for (int c = 0; c < grid.cols(); ++c) {
        if (c >= 2 && c <= 7 && r >= 1 && r <= 4) continue;
        EXPECT_EQ(grid.at(c, r), original.at(c, r)) << "cell col " << c + 1 << " row " << r + 1;
      }
    }
  }

  CellGrid grid;
  CellGrid original{1, 1};
  Console console;
};

TEST_F(ConsoleTest, SettingTheWindowPutsTheCursorAtItsTopLeft) {
  EXPECT_EQ(console.cursorCol(), 3);
  EXPECT_EQ(console.cursorRow(), 2);
  console.write("xy");
  console.setWindow(5, 4, 6, 7);
  EXPECT_EQ(console.cursorCol(), 5);
  EXPECT_EQ(console.cursorRow(), 4);
}

TEST_F(ConsoleTest, InvalidWindowsAreIgnored) {
  console.write("ab");
  struct Case {
    int x1, y1, x2, y2;
  } cases[] = {{0, 2, 8, 5},  {3, 0, 8, 5},  {3, 2, 13, 5}, {3, 2, 8, 9},
               {9, 2, 8, 5},  {3, 6, 8, 5},  {-1, -1, 4, 4}, {13, 1, 14, 2}};
  for (const Case& c : cases) {
    console.setWindow(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(console.cursorCol(), 5) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
    EXPECT_EQ(console.cursorRow(), 2) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
  }
  console.write("cdefgh");  // still wraps at column 8: the window did not change
  EXPECT_EQ(Row(2), "abcdef");
  EXPECT_EQ(Row(3).substr(0, 2), "gh");
  // The whole grid is a valid window.
  console.setWindow(1, 1, 12, 8);
  EXPECT_EQ(console.cursorCol(), 1);
  EXPECT_EQ(console.cursorRow(), 1);
}

TEST_F(ConsoleTest, ClearBlanksOnlyTheWindowAndHomesTheCursor) {
  console.write("abcdefgh");
  console.clear();
  EXPECT_EQ(console.cursorCol(), 3);
  EXPECT_EQ(console.cursorRow(), 2);
  for (int r = 2; r <= 5; ++r) EXPECT_EQ(Row(r), "      ") << "row " << r;
  for (int r = 1; r <= 4; ++r) {
    for (int c = 2; c <= 7; ++c) EXPECT_EQ(grid.at(c, r).attr, 0x07);
  }
  ExpectOutsideUntouched();
}

TEST_F(ConsoleTest, WritesInTheConsoleAttributeAndWrapsPastTheLastColumn) {
  console.clear();
  console.write("abcd");
  EXPECT_EQ(console.cursorCol(), 7);
  console.write("efghi");
  EXPECT_EQ(Row(2), "abcdef");
  EXPECT_EQ(Row(3), "ghi   ");
  EXPECT_EQ(console.cursorCol(), 6);
  EXPECT_EQ(console.cursorRow(), 3);
  EXPECT_EQ(grid.at(2, 1).attr, 0x07);
  ExpectOutsideUntouched();
}

TEST_F(ConsoleTest, FillingTheLastColumnMovesToTheNextRowAtOnce) {
  console.clear();
  console.write("abcdef");
  EXPECT_EQ(console.cursorCol(), 3);
  EXPECT_EQ(console.cursorRow(), 3);
  console.lineBreak();  // so a full-width line followed by a break leaves an empty row
  EXPECT_EQ(console.cursorRow(), 4);
}

TEST_F(ConsoleTest, ScrollsOnlyTheWindowBelowItsLastRow) {
  console.clear();
  for (const char* line : {"one", "two", "three", "four"}) {
    console.write(line);
    console.lineBreak();
  }
  // Four lines and a break in a four-row window: "one" has scrolled away.
  EXPECT_EQ(Row(2), "two   ");
  EXPECT_EQ(Row(3), "three ");
  EXPECT_EQ(Row(4), "four  ");
  EXPECT_EQ(Row(5), "      ");
  EXPECT_EQ(console.cursorCol(), 3);
  EXPECT_EQ(console.cursorRow(), 5);
  console.write("abcdefgh");  // wraps on the last row: one more scroll
  EXPECT_EQ(Row(2), "three ");
  EXPECT_EQ(Row(4), "abcdef");
  EXPECT_EQ(Row(5), "gh    ");
  ExpectOutsideUntouched();
}

TEST_F(ConsoleTest, ControlBytesAreDrawnNotObeyed) {
  console.clear();
  console.write(std::string("\x1b[2J\r\n\a\b", 8));
  EXPECT_EQ(console.cursorCol(), 5);
  EXPECT_EQ(console.cursorRow(), 3);
  console.settle();
  EXPECT_EQ(grid.at(2, 1).ch, 0x1B);
  EXPECT_EQ(grid.at(6, 1).ch, '\r');
  EXPECT_EQ(grid.at(7, 1).ch, '\n');
  EXPECT_EQ(grid.at(2, 2).ch, '\a');
  EXPECT_EQ(grid.at(3, 2).ch, '\b');
}

// Cells changed in the grid between bursts of output belong to the screen: the console must
// carry them along when it scrolls, not bring back what it held before.
TEST_F(ConsoleTest, OutputAfterOtherGridWritesKeepsThem) {
  console.clear();
  console.write("abc");
  console.lineBreak();
  console.settle();
  grid.put(2, 2, "XYZ", 0x1F);
  console.write("d");
  console.lineBreak();
  console.lineBreak();
  console.lineBreak();  // scrolls once
  EXPECT_EQ(Row(2), "dYZ   ");
  console.settle();
  EXPECT_EQ(grid.at(3, 1).attr, 0x1F);
  ExpectOutsideUntouched();
}

// A naive console (moving every row on each scroll) against the real one, over a long random
// stream, so the ring's arithmetic is checked through many turns and window changes.
TEST(ConsoleStream, MatchesANaiveConsole) {
  struct Naive {
    CellGrid grid{20, 10};
    int x1 = 0, y1 = 0, x2 = 19, y2 = 9, col = 0, row = 0;
    void next() {
      col = x1;
      if (row < y2) {
        ++row;
        return;
      }
      for (int r = y1; r < y2; ++r) {
        for (int c = x1; c <= x2; ++c) grid.at(c, r) = grid.at(c, r + 1);
      }
      for (int c = x1; c <= x2; ++c) grid.at(c, y2) = Cell{' ', 0x07};
    }
    void write(const std::string& s) {
      for (char ch : s) {
        grid.at(col, row) = Cell{static_cast<std::uint8_t>(ch), 0x07};
        if (++col > x2) next();
      }
    }
  } naive;
  CellGrid grid(20, 10);
  Console console(grid);
  std::mt19937 random(7);
  for (int step = 0; step < 3000; ++step) {
    const int what = static_cast<int>(random() % 20);
    if (what == 0) {
      int a = static_cast<int>(random() % 20) + 1, b = static_cast<int>(random() % 20) + 1;
      int c = static_cast<int>(random() % 10) + 1, d = static_cast<int>(random() % 10) + 1;
      console.setWindow(std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d));
      naive.x1 = std::min(a, b) - 1;
      naive.x2 = std::max(a, b) - 1;
      naive.y1 = std::min(c, d) - 1;
      naive.y2 = std::max(c, d) - 1;
      naive.col = naive.x1;
      naive.row = naive.y1;
    } else if (what < 8) {
      console.lineBreak();
      naive.next();
    } else {
      std::string text(random() % 30, ' ');
      for (char& ch : text) ch = static_cast<char>('!' + random() % 90);
      console.write(text);
      naive.write(text);
    }
    ASSERT_EQ(console.cursorCol(), naive.col + 1) << "step " << step;
    ASSERT_EQ(console.cursorRow(), naive.row + 1) << "step " << step;
    if (step % 97 == 0) {
      console.settle();
      ASSERT_EQ(grid, naive.grid) << "step " << step;
    }
  }
  console.settle();
  EXPECT_EQ(grid, naive.grid);
}

}  // namespace
}  // namespace screen
