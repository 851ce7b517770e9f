// MessageBox without a terminal: the events come from a test source, which also looks at the
// screen while the box is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/kit.h"
#include "screen/terminal.h"

namespace screen {
namespace {

InputEvent Key(int key) { return InputEvent{key, {}}; }

// Columns and rows are given 1-based, as the tests below count them, and stored 0-based: Mouse(37,
// 15, ...) yields column 36, row 14.
InputEvent Mouse(int col1, int row1, bool press, bool release, bool click) {
  InputEvent event{KeyMouse, {}};
  event.mouse = MouseInfo{col1 - 1, row1 - 1, press, release, click, false};
  return event;
}

// Holds the screen in two states: `before` is taken once the background is painted, `during` when
// an open box first asks for input. A test compares cells of the two, so it must read `during`
// before another Run overwrites it.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shadow checks rely on this pattern: a shaded cell must still hold 176 while its
    // attribute changes from 0x1F to 0x07.
    FillScreen(0x1F, 176);
    WriteCentred(1, 0x17, " notice ");
    before = VisibleScreen();
  }
  void TearDown() override { SetInputSource({}); }

  // Runs a box that reads `events` in turn; returns how many it read before closing.
  int Run(std::string_view title, std::string_view text, std::vector<InputEvent> events) {
    std::size_t next = 0;
    // The lambda holds references to `next` and `events`, which die with this call, so the source
    // has to be cleared again before returning.
    SetInputSource([&]() {
      if (next == 0) during = VisibleScreen();
      // Running dry records a failure and then supplies Enter, so that the box can close and the
      // test can go on. `next` stays at events.size(), so the returned count alone does not reveal
      // the overrun.
      if (next >= events.size()) {
        ADD_FAILURE() << "the box is still open after " << events.size() << " events";
        return Key(KeyEnter);
      }
      return events[next++];
    });
    MessageBox(title, text);
    SetInputSource({});
    return static_cast<int>(next);
  }

  CellGrid before{ScreenCols, ScreenRows};
  CellGrid during{ScreenCols, ScreenRows};
};

// The tildes are markup and take no cells, so the third line counts 15 characters; with 8 more for
// margins and frame the box is 23 wide. The 8 characters of "Line one" are centred in columns
// 33-47, starting at 33 + (15 - 8) / 2 = 36.
TEST_F(MessageBoxTest, LaysOutTitleLinesButtonAndShadow) {
  Run(" Tallivox ", "^Line one||Plain ~high~ text", {Key(KeyEnter)});
  // Widest line 15 characters: a box of 23 columns by 9 rows, centred at columns 29-51 and
  // rows 9-17 (1-based).
  auto at = [&](int col1, int row1) { return during.at(col1 - 1, row1 - 1); };
  EXPECT_EQ(at(29, 9), (Cell{201, 0x7F}));
  EXPECT_EQ(at(51, 9), (Cell{187, 0x7F}));
  EXPECT_EQ(at(29, 17), (Cell{200, 0x7F}));
  EXPECT_EQ(at(51, 17), (Cell{188, 0x7F}));
  EXPECT_EQ(at(30, 9), (Cell{205, 0x7F}));
  EXPECT_EQ(at(29, 12), (Cell{186, 0x7F}));
  std::string title;
  for (int c = 35; c <= 44; ++c) title += static_cast<char>(at(c, 9).ch);
  EXPECT_EQ(title, " Tallivox ");
  EXPECT_EQ(at(34, 9).ch, 205);
  EXPECT_EQ(at(45, 9).ch, 205);

  std::string centred;
  for (int c = 36; c <= 43; ++c) centred += static_cast<char>(at(c, 11).ch);
  EXPECT_EQ(centred, "Line one");
  EXPECT_EQ(at(35, 11), (Cell{' ', 0x70}));
  for (int c = 30; c <= 50; ++c) EXPECT_EQ(at(c, 12), (Cell{' ', 0x70})) << "empty line, column " << c;

  const std::string plain = "Plain high text";
  for (int i = 0; i < static_cast<int>(plain.size()); ++i) {
    const bool high = i >= 6 && i < 10;
    EXPECT_EQ(at(33 + i, 13), (Cell{static_cast<std::uint8_t>(plain[static_cast<std::size_t>(i)]), static_cast<Attr>(high ? 0x71 : 0x70)}))
        << "column " << 33 + i;
  }
  EXPECT_EQ(at(32, 13), (Cell{' ', 0x70}));  // four columns in from the frame at 29

  std::string button;
  for (int c = 37; c <= 42; ++c) button += static_cast<char>(at(c, 15).ch);
  EXPECT_EQ(button, "  OK  ");
  EXPECT_EQ(at(37, 15).attr, 0x2F);
  EXPECT_EQ(at(43, 15), (Cell{220, 0x70}));
  EXPECT_EQ(at(37, 16), (Cell{' ', 0x70}));
  for (int c = 38; c <= 43; ++c) EXPECT_EQ(at(c, 16), (Cell{223, 0x70})) << "column " << c;

  // The shadow keeps the characters beneath in 0x07: two columns at the right from the
  // second row down, one row below from the third column on.
  for (int r = 10; r <= 18; ++r) {
    for (int c : {52, 53}) EXPECT_EQ(at(c, r), (Cell{176, 0x07})) << "column " << c << " row " << r;
  }
  for (int c = 31; c <= 51; ++c) EXPECT_EQ(at(c, 18), (Cell{176, 0x07})) << "column " << c;
  // These cells border the shadow without belonging to it: one above its first row, two left of
  // its bottom strip and one right of its two columns.
  EXPECT_EQ(at(52, 9), before.at(51, 8));
  EXPECT_EQ(at(29, 18), before.at(28, 17));
  EXPECT_EQ(at(30, 18), before.at(29, 17));
  EXPECT_EQ(at(54, 12), before.at(53, 11));

  EXPECT_EQ(VisibleScreen(), before);
  EXPECT_EQ(BaseScreen(), before);
}

TEST_F(MessageBoxTest, ClosesOnEnterEscAltOAndAReleaseOnTheButton) {
  // The button of the box above lies at columns 37-42 of row 15.
  struct Case {
    const char* what;
    std::vector<InputEvent> events;
    // Equals the number of events in each case, so a box that closes early is caught by this count
    // and one that stays open by the failure raised in Run.
    int read;
  } cases[] = {
      {"Enter", {Key(KeyEnter)}, 1},
      {"Esc", {Key(KeyEsc)}, 1},
      {"Alt+O", {Key(KeyAltA + ('o' - 'a'))}, 1},
      {"release on OK", {Mouse(37, 15, false, true, false)}, 1},
      {"click on OK", {Mouse(42, 15, false, false, true)}, 1},
      {"ignored keys, then Enter",
       {Key(' '), Key('o'), Key('O'), Key(KeyAltA), Key(KeyF1), Key(KeyTab), Key(KeyOther),
        Key(KeyEnter)},
       8},
      {"press on OK, release beside it, release below it, then a click",
       {Mouse(38, 15, true, false, false), Mouse(43, 15, false, true, false),
        Mouse(38, 16, false, true, false), Mouse(36, 15, false, false, true),
        Mouse(40, 15, false, false, true)},
       5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(" Tallivox ", "^Line one||Plain ~high~ text", c.events), c.read) << c.what;
    EXPECT_EQ(VisibleScreen(), before) << c.what;
  }
}

TEST_F(MessageBoxTest, LongTextIsCutToTheScreen) {
  const std::string wide(200, 'w');
  std::string many;
  for (int i = 0; i < 40; ++i) many += "line|";
  Run(" Wide ", wide, {Key(KeyEnter)});
  for (int c = 1; c <= ScreenCols - 2; ++c) EXPECT_NE(during.at(c, 12), before.at(c, 12)) << c;
  Run(" Tall ", many, {Key(KeyEnter)});
  // Forty lines cannot fit, and the changed cell in row 0 shows that the box then reaches the top
  // of the screen.
  EXPECT_NE(during.at(40, 0), before.at(40, 0));
  EXPECT_EQ(VisibleScreen(), before);
}

TEST_F(MessageBoxTest, RestoresTheCursor) {
  ShowCursorAt(10, 5);
  Run(" T ", "text", {Key(KeyEnter)});
  const CursorPlace place = CurrentCursor();
  EXPECT_TRUE(place.shown);
  EXPECT_EQ(place.col, 10);
  EXPECT_EQ(place.row, 5);
  // The fixture's TearDown resets just the input source, so the cursor has to be hidden here.
  HideCursor();
}

}  // namespace
}  // namespace screen
