// Modal layers and the input queue without a terminal: what the operator would see is
// composed from the grids alone.
#include <gtest/gtest.h>

#include "screen/kit.h"
#include "screen/terminal.h"

namespace screen {
namespace {

class LayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CellGrid& grid = BaseScreen();
    for (int r = 0; r < ScreenRows; ++r) {
      for (int c = 0; c < ScreenCols; ++c) {
        grid.at(c, r) = Cell{static_cast<std::uint8_t>('a' + (c + r) % 26), static_cast<Attr>(0x10 + r)};
      }
    }
    before = BaseScreen();
  }
  CellGrid before{ScreenCols, ScreenRows};
};

TEST_F(LayersTest, ShadowCoversTwoColumnsRightAndOneRowBelowOffsetByOne) {
  {
    ModalLayer layer(22, 5, 34, 13, true);  // columns 23-56, rows 6-18 (1-based)
    layer.grid().fill(0, 0, 34, 13, Cell{'M', 0x1E});
    const CellGrid shown = VisibleScreen();
    for (int r = 0; r < ScreenRows; ++r) {
      for (int c = 0; c < ScreenCols; ++c) {
        const bool box = c >= 22 && c <= 55 && r >= 5 && r <= 17;
        const bool shadow = (c >= 56 && c <= 57 && r >= 6 && r <= 18) || (r == 18 && c >= 24 && c <= 55);
        Cell expected = before.at(c, r);
        if (box) expected = Cell{'M', 0x1E};
        if (shadow) expected.attr = 0x07;
        ASSERT_EQ(shown.at(c, r), expected) << "column " << c + 1 << " row " << r + 1;
      }
    }
    EXPECT_EQ(BaseScreen(), before);  // a layer never writes into the screen beneath
  }
  EXPECT_EQ(VisibleScreen(), before);
}

TEST_F(LayersTest, LayersAtTheEdgesAreCutAndStillRestore) {
  struct Case {
    int col, row, cols, rows;
  } cases[] = {{70, 20, 15, 10}, {-5, -3, 12, 6}, {78, 0, 2, 25}, {0, 24, 80, 1}, {10, 10, 0, 5},
               {90, 30, 5, 5}};
  for (const Case& c : cases) {
    {
      ModalLayer layer(c.col, c.row, c.cols, c.rows, true);
      layer.grid().fill(0, 0, c.cols, c.rows, Cell{'#', 0x4F});
      const CellGrid shown = VisibleScreen();
      for (int r = 0; r < ScreenRows; ++r) {
        for (int col = 0; col < ScreenCols; ++col) {
          const bool box = col >= c.col && col < c.col + c.cols && r >= c.row && r < c.row + c.rows;
          if (box) {
            ASSERT_EQ(shown.at(col, r), (Cell{'#', 0x4F})) << col << "," << r;
          }
        }
      }
    }
    EXPECT_EQ(VisibleScreen(), before) << c.col << "," << c.row << " " << c.cols << "x" << c.rows;
  }
}

TEST_F(LayersTest, ALayerTakesItsShadowFromTheLayersBeneath) {
  ModalLayer lower(10, 5, 20, 10, false);
  lower.grid().fill(0, 0, 20, 10, Cell{'L', 0x2F});
  {
    ModalLayer upper(5, 3, 20, 5, true);  // its shadow falls partly on the lower layer
    const CellGrid shown = VisibleScreen();
    EXPECT_EQ(shown.at(25, 6), (Cell{'L', 0x07}));            // right shadow over the lower box
    EXPECT_EQ(shown.at(7, 8), (Cell{before.at(7, 8).ch, 0x07}));  // bottom shadow over the screen
    EXPECT_EQ(shown.at(6, 8), before.at(6, 8));  // the corner beside it
    EXPECT_EQ(shown.at(12, 8), (Cell{'L', 0x07}));
  }
  EXPECT_EQ(VisibleScreen().at(25, 6), (Cell{'L', 0x2F}));
}

TEST(InputQueue, EventsComeBackInOrder) {
  QueueInput(InputEvent{'a', {}});
  QueueInput(InputEvent{KeyF1, {}});
  EXPECT_EQ(ReadInput().key, 'a');
  EXPECT_EQ(ReadInput().key, KeyF1);
  QueueInput(InputEvent{KeyF1, {}});
  QueueInput(InputEvent{KeyMouse, {}});
  QueueInput(InputEvent{KeyTab, {}});
  QueueInput(InputEvent{200, {}});
  EXPECT_EQ(GetKey(), 200);  // GetKey passes over what is not a character key
}

TEST(InputQueueDeathTest, ReadingWithNothingToReadEndsTheTest) {
  EXPECT_DEATH(ReadInput(), "no terminal and no queued input");
}

}  // namespace
}  // namespace screen
