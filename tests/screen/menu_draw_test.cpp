/*
 * Checks the menu's geometry, its drawing and the interactive DisplayMenu call against a screen
 * worked out by hand. MainMenuSettings supplies the record, ComputeMenuLayout turns it into
 * positions, DrawMenu paints a CellGrid, and Differences compares that grid with the one
 * ExpectedMainMenu builds. Layout positions and the expected picture count from 1, while grids and
 * mouse positions count from 0, so conversions appear where the two meet. The DisplayMenuRun tests
 * go through the shared screen and input queue instead, so each starts from a repainted background
 * and queues its input before opening the menu.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "screen/kit.h"
#include "screen/menu.h"
#include "screen/menu_model.h"
#include "screen/terminal.h"

namespace screen {
namespace {

// The empty sixth pick takes up a row but can't be highlighted or clicked. ExpectedMainMenu and
// the layout numbers below are derived from these texts and flags, so a change here means
// reworking them.
MenuRecord MainMenuSettings() {
  MenuRecord menu;
  InitMenu(menu);
  menu.heading1 = "RemoteAccess UserCredit Utility";
  menu.heading2 = "TALLIVOX Version 1.0";
  const char* texts[] = {"About this program", "Fix Zero Credits", "Add Credits",
                         "Subtract Credits",   "Limit Credits",    "",
                         "Exit Program"};
  for (int i = 0; i < 7; ++i) menu.picks[i] = texts[i];
  menu.pickCount = 7;
  menu.picksPerLine = 1;
  menu.labels = LabelStyle::FunctionKeys;
  menu.topBar = true;
  menu.headingRule = true;
  menu.shadow = true;
  menu.escEnds = false;
  return menu;
}

// The frame's background: light shade in bright white on blue.
constexpr Cell Background{176, 0x1F};

// 1-based screen position into a 0-based grid.
Cell& At(CellGrid& grid, int col, int row) { return grid.at(col - 1, row - 1); }

void Put(CellGrid& grid, int col, int row, const std::string& text, Attr attr) {
  for (std::size_t i = 0; i < text.size(); ++i)
    At(grid, col + static_cast<int>(i), row) = Cell{static_cast<std::uint8_t>(text[i]), attr};
}

// marks says whether the highlighted pick gets a character at each end of its bar. Monochrome
// needs them: its text and highlight attributes are both 0x0F, whereas in colour the text goes
// from 0x1F to 0x3F.
struct Scheme {
  Attr box, frame, text, label, highlight, highlightLabel;
  bool marks;
};
constexpr Scheme ColourScheme{0x1E, 0x1C, 0x1F, 0x1E, 0x3F, 0x3E, false};
constexpr Scheme MonoScheme{0x07, 0x07, 0x0F, 0x07, 0x0F, 0x0F, true};

// What the main menu must look like over the frame background, written out cell by cell from
// its description, independently of the layout code.
CellGrid ExpectedMainMenu(int highlight, const Scheme& s) {
  CellGrid g(80, 25, Background);
  // The fill goes first because the later steps overwrite parts of it. The 34 columns are one edge
  // column, a margin of 5, 23 columns of pick and another margin of 5.
  for (int row = 6; row <= 18; ++row)
    for (int col = 23; col <= 56; ++col) At(g, col, row) = Cell{' ', s.box};
  for (int col = 23; col <= 56; ++col) {
    At(g, col, 6) = Cell{223, s.frame};
    At(g, col, 9) = Cell{196, s.frame};
  }
  // Centred over columns 24-56: the span of the margins and the picks.
  Put(g, 25, 7, "RemoteAccess UserCredit Utility", s.text);
  // The span is 33 columns. The first heading has 31 characters, leaving (33 - 31) / 2 = 1 column
  // before it, hence 25; this one has 20, leaving 6, hence 30.
  Put(g, 30, 8, "TALLIVOX Version 1.0", s.text);
  const char* labels[] = {"F1", "F2", "F3", "F4", "F5", "", "F7"};
  const char* texts[] = {"About this program", "Fix Zero Credits", "Add Credits",
                         "Subtract Credits",   "Limit Credits",    "",
                         "Exit Program"};
  for (int pick = 1; pick <= 7; ++pick) {
    // The blank pick keeps its row, 16, but shows just the box fill.
    if (pick == 6) continue;
    const int row = 10 + pick;
    const bool lit = pick == highlight;
    const Attr label = lit ? s.highlightLabel : s.label;
    const Attr text = lit ? s.highlight : s.text;
    Put(g, 29, row, " ", label);
    Put(g, 30, row, labels[pick - 1], label);
    std::string padded = std::string(" ") + texts[pick - 1];
    // Twenty characters, columns 32 to 51, so each bar ends at the same column: "Exit Program" has
    // 12 letters and gets 7 trailing blanks.
    padded.resize(1 + 18 + 1, ' ');  // blank, text padded to the widest pick, blank
    Put(g, 32, row, padded, text);
    if (lit && s.marks) {
      // Replaces the characters but keeps the attributes, so it has to follow the Put calls above.
      At(g, 29, row).ch = 16;
      At(g, 51, row).ch = 17;
    }
  }
  // The shadow changes attributes and leaves characters alone. This part is two columns wide,
  // starts one row below the box's top and includes the corner on row 19; the next loop does the
  // rest of that row.
  for (int row = 7; row <= 19; ++row) {
    At(g, 57, row).attr = 0x07;
    At(g, 58, row).attr = 0x07;
  }
  for (int col = 25; col <= 56; ++col) At(g, col, 19).attr = 0x07;
  return g;
}

// Lists the cells where two grids differ, 1-based, so a failure shows where to look.
std::string Differences(const CellGrid& got, const CellGrid& want) {
  std::ostringstream out;
  int shown = 0;
  int total = 0;
  // The walk follows want's size, so got must be at least as large; further cells in got are not
  // looked at.
  for (int row = 0; row < want.rows(); ++row)
    for (int col = 0; col < want.cols(); ++col) {
      const Cell& a = got.at(col, row);
      const Cell& b = want.at(col, row);
      if (a == b) continue;
      ++total;
      // Details stop after twelve cells while total goes on counting. The closing std::dec matters
      // because std::hex sticks to the stream and would turn the next column and row hexadecimal.
      if (shown++ < 12)
        out << " (col " << col + 1 << ", row " << row + 1 << "): got ch " << int{a.ch}
            << " attr 0x" << std::hex << int{a.attr} << ", want ch " << std::dec << int{b.ch}
            << " attr 0x" << std::hex << int{b.attr} << std::dec << ";";
    }
  if (total == 0) return {};
  return std::to_string(total) + " cells differ:" + out.str();
}

// The shadow is centred along with the box: 34 + 2 columns give left = (80 - 36) / 2 + 1 = 23, and
// 13 + 1 rows give top = (25 - 14) / 2 + 1 = 6.
TEST(MenuLayoutOfTheMainMenu, NumbersComeOutOfTheSettings) {
  const MenuLayout l = ComputeMenuLayout(MainMenuSettings());
  EXPECT_EQ(l.left, 23);
  EXPECT_EQ(l.right, 56);
  EXPECT_EQ(l.top, 6);
  EXPECT_EQ(l.bottom, 18);
  EXPECT_EQ(l.headingRows[0], 7);
  EXPECT_EQ(l.headingRows[1], 8);
  EXPECT_EQ(l.ruleRow, 9);
  EXPECT_EQ(l.firstPickRow, 11);
  EXPECT_EQ(l.firstPickCol, 29);
  EXPECT_EQ(l.firstPickCol + l.columnWidth - 1, 51) << "the highlight bar ends at column 51";
}

TEST(MenuDrawing, MainMenuInColourCellByCell) {
  const MenuRecord menu = MainMenuSettings();
  const MenuLayout layout = ComputeMenuLayout(menu);
  for (int highlight : {1, 3, 7}) {
    CellGrid grid(80, 25, Background);
    DrawMenu(grid, menu, layout, highlight, ColourMode::Colour16);
    EXPECT_EQ(Differences(grid, ExpectedMainMenu(highlight, ColourScheme)), "")
        << "highlight " << highlight;
  }
}

TEST(MenuDrawing, EightColourTerminalDrawsTheSameCells) {
  const MenuRecord menu = MainMenuSettings();
  CellGrid grid(80, 25, Background);
  DrawMenu(grid, menu, ComputeMenuLayout(menu), 2, ColourMode::Colour8);
  EXPECT_EQ(Differences(grid, ExpectedMainMenu(2, ColourScheme)), "");
}

TEST(MenuDrawing, MainMenuInMonochromeCellByCell) {
  const MenuRecord menu = MainMenuSettings();
  const MenuLayout layout = ComputeMenuLayout(menu);
  for (int highlight : {1, 5, 7}) {
    CellGrid grid(80, 25, Background);
    DrawMenu(grid, menu, layout, highlight, ColourMode::Mono);
    EXPECT_EQ(Differences(grid, ExpectedMainMenu(highlight, MonoScheme)), "")
        << "highlight " << highlight;
  }
}

// DrawMenuPicks has to undo the old highlight as well as paint the new one. In monochrome that
// includes putting blanks back over pick 1's marks at columns 29 and 51.
TEST(MenuDrawing, MovingTheHighlightRedrawsOnlyThePicks) {
  const MenuRecord menu = MainMenuSettings();
  const MenuLayout layout = ComputeMenuLayout(menu);
  for (ColourMode mode : {ColourMode::Colour16, ColourMode::Mono}) {
    CellGrid grid(80, 25, Background);
    DrawMenu(grid, menu, layout, 1, mode);
    DrawMenuPicks(grid, menu, layout, 7, mode);
    CellGrid fresh(80, 25, Background);
    DrawMenu(fresh, menu, layout, 7, mode);
    EXPECT_EQ(Differences(grid, fresh), "") << "mode " << static_cast<int>(mode);
  }
}

TEST(MenuDrawing, RedrawingOverItselfLeavesTheShadowAsItWas) {
  const MenuRecord menu = MainMenuSettings();
  const MenuLayout layout = ComputeMenuLayout(menu);
  CellGrid grid(80, 25, Background);
  DrawMenu(grid, menu, layout, 3, ColourMode::Colour16);
  DrawMenu(grid, menu, layout, 3, ColourMode::Colour16);
  EXPECT_EQ(Differences(grid, ExpectedMainMenu(3, ColourScheme)), "");
}

TEST(MenuDrawing, ShadowKeepsTheCharactersBeneath) {
  const MenuRecord menu = MainMenuSettings();
  CellGrid grid(80, 25, Background);
  Put(grid, 57, 10, "AB", 0x4E);
  Put(grid, 30, 19, "xyz", 0x2A);
  DrawMenu(grid, menu, ComputeMenuLayout(menu), 1, ColourMode::Colour16);
  EXPECT_EQ(At(grid, 57, 10), (Cell{'A', 0x07}));
  EXPECT_EQ(At(grid, 58, 10), (Cell{'B', 0x07}));
  EXPECT_EQ(At(grid, 31, 19), (Cell{'y', 0x07}));
  EXPECT_EQ(At(grid, 59, 10), Background) << "the shadow is two columns wide";
  EXPECT_EQ(At(grid, 24, 19), Background) << "the bottom shadow starts two columns in";
}

// The clickable span differs from the drawn bar: it runs from the box edge, column 23, to the last
// text column, 50, while the bar covers 29 to 51. Zero means no pick, as on the blank pick's row
// 16.
TEST(MenuMouseTargets, LiveColumnsAndRowsOfThePicks) {
  const MenuRecord menu = MainMenuSettings();
  const MenuLayout layout = ComputeMenuLayout(menu);
  const struct {
    int col, row, pick;  // 1-based
  } cases[] = {
      {23, 11, 1}, {29, 11, 1}, {50, 11, 1}, {51, 11, 0}, {22, 11, 0}, {56, 11, 0},
      {40, 13, 3}, {23, 17, 7}, {50, 17, 7}, {40, 16, 0}, {40, 10, 0}, {40, 18, 0},
      {40, 7, 0},  {40, 15, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PickAtPosition(menu, layout, c.col - 1, c.row - 1), c.pick)
        << "column " << c.col << ", row " << c.row;
}

// The record is changed step by step and laid out again, so later numbers build on earlier
// settings. The first box is 13 by 4, giving left 34 and top 11, with halves rounded down.
TEST(MenuLayoutInGeneral, CentredWithShadowAndPlacedWhenAsked) {
  MenuRecord menu;
  InitMenu(menu);
  menu.picks[0] = "One";
  menu.picks[1] = "Twelve";
  menu.pickCount = 2;
  menu.margin = 2;
  // No labels: blank, text, blank. Box: edge column, margins and picks; no headings, so a
  // top row, the picks and a bottom row.
  MenuLayout l = ComputeMenuLayout(menu);
  EXPECT_EQ(l.columnWidth, 8);
  EXPECT_EQ(l.right - l.left + 1, 1 + 2 + 8 + 2);
  EXPECT_EQ(l.bottom - l.top + 1, 4);
  EXPECT_EQ(l.left, (80 - 13) / 2 + 1);
  EXPECT_EQ(l.top, (25 - 4) / 2 + 1);
  EXPECT_EQ(l.firstPickCol, l.left + 3);
  EXPECT_EQ(l.firstPickRow, l.top + 1);

  // Counting the shadow moves left from 34 to 33, but top stays 11, since 21 / 2 and 20 / 2 both
  // give 10.
  menu.shadow = true;
  l = ComputeMenuLayout(menu);
  EXPECT_EQ(l.left, (80 - 15) / 2 + 1) << "the shadow is centred with the box";
  EXPECT_EQ(l.top, (25 - 5) / 2 + 1);

  menu.heading1 = "A heading wider than the picks";
  l = ComputeMenuLayout(menu);
  EXPECT_EQ(l.right - l.left + 1, 1 + 30 + 2) << "a wide heading widens the box";
  EXPECT_EQ(l.headingRows[0], l.top + 1);
  // Zero stands for a row that is absent, here the second heading and the rule.
  EXPECT_EQ(l.headingRows[1], 0);
  EXPECT_EQ(l.ruleRow, 0);
  EXPECT_EQ(l.firstPickRow, l.top + 3) << "top row, heading, blank";
  EXPECT_EQ(l.firstPickCol, l.left + 1 + (32 - 8) / 2) << "picks centred under it";

  menu.left = 3;
  menu.top = 4;
  l = ComputeMenuLayout(menu);
  EXPECT_EQ(l.left, 3);
  EXPECT_EQ(l.top, 4);
}

// Picks run across before they run down: 1 2 / 3 4 / 5. So five picks need three lines, and pick 4
// is the second on the second line.
TEST(MenuLayoutInGeneral, PicksSeveralToALine) {
  MenuRecord menu;
  InitMenu(menu);
  for (int i = 0; i < 5; ++i) menu.picks[i] = "Pick" + std::to_string(i + 1);
  menu.pickCount = 5;
  menu.picksPerLine = 2;
  menu.labels = LabelStyle::Digits;
  const MenuLayout l = ComputeMenuLayout(menu);
  EXPECT_EQ(l.columnWidth, 1 + 1 + 1 + 5 + 1);
  EXPECT_EQ(l.bottom - l.top + 1, 1 + 3 + 1) << "three lines of picks";
  const PickPlace fourth = PickPosition(l, 4);
  EXPECT_EQ(fourth.col, l.firstPickCol + l.columnWidth);
  EXPECT_EQ(fourth.row, l.firstPickRow + 1);
  EXPECT_EQ(PickAtPosition(menu, l, fourth.col - 1 + 2, fourth.row - 1), 4);
  // In 0-based terms pick 4 starts at fourth.col - 1. One column before that is pick 3's closing
  // blank, and two before, fourth.col - 3, is the last character of its text.
  EXPECT_EQ(PickAtPosition(menu, l, fourth.col - 3, fourth.row - 1), 3)
      << "the first column of picks reaches its last text column";
}

TEST(MenuDrawing, LongTextsAreCutAndAWideMenuStaysOnTheGrid) {
  MenuRecord menu;
  InitMenu(menu);
  menu.picks[0] = std::string(60, 'x');
  menu.pickCount = 1;
  menu.picksPerLine = 3;
  menu.left = 70;
  const MenuLayout l = ComputeMenuLayout(menu);
  EXPECT_EQ(l.textWidth, MaxPickLength);
  CellGrid grid(80, 25, Background);
  DrawMenu(grid, menu, l, 1, ColourMode::Colour16);  // must not write past the grid
  EXPECT_EQ(At(grid, 72 + 1, l.firstPickRow).ch, ' ');
}

}  // namespace
}  // namespace screen

namespace screen {
namespace {

// The hook is a free function that can't reach the fixture, so its records live at namespace scope
// and SetUp must clear them between tests.
std::vector<int> displayHookCalls;
bool cursorShownInHook = false;
void RecordDisplayHook(int pick, int& /*code*/) {
  displayHookCalls.push_back(pick);
  cursorShownInHook = cursorShownInHook || CurrentCursor().shown;
}

// DisplayMenu itself, driven through queued input without a terminal.
class DisplayMenuRun : public ::testing::Test {
 protected:
  void SetUp() override {
    displayHookCalls.clear();
    cursorShownInHook = false;
    // The same character and attribute as Background, so BaseScreen can be compared with
    // ExpectedMainMenu directly.
    FillScreen(0x1F, 176);
    menu = MainMenuSettings();
    menu.pickHook = RecordDisplayHook;
  }
  static void Queue(std::initializer_list<int> keys) {
    for (int key : keys) QueueInput(InputEvent{key, {}});
  }
  MenuRecord menu;
};

// The hook hears pick 1 on opening, 2 and 3 after the Down keys, and 3 again for Enter. The cursor
// is shown and code set to -1 beforehand, so that the values checked must come from DisplayMenu.
TEST_F(DisplayMenuRun, LeavesTheMenuDrawnWithTheChosenPickHighlighted) {
  Queue({KeyDown, KeyDown, KeyEnter});
  ShowCursorAt(3, 3);
  std::int16_t pick = 1;
  int code = -1;
  DisplayMenu(menu, false, pick, code);
  EXPECT_EQ(pick, 3);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(displayHookCalls, (std::vector<int>{1, 2, 3, 3}));
  EXPECT_FALSE(cursorShownInHook) << "the cursor is hidden while the menu waits";
  EXPECT_EQ(Differences(BaseScreen(), ExpectedMainMenu(3, ColourScheme)), "");
}

// pick is both input and output: the first call leaves 3 in it and the second opens there. With
// escEnds false, the first Esc moves to pick 7 and the second changes nothing, yet both reach the
// hook.
TEST_F(DisplayMenuRun, ReopensOnThePickPassedInAndRepaintsOverWhatLayThere) {
  std::int16_t pick = 3;
  int code = 0;
  Queue({KeyEnter});
  DisplayMenu(menu, false, pick, code);
  FillScreen(0x1F, 176);  // what an action leaves: the frame painted again
  WriteCentred(12, 0x4E, "listing left over");
  Queue({KeyEsc, KeyEsc, KeyEnter});
  DisplayMenu(menu, false, pick, code);
  EXPECT_EQ(pick, 7);
  EXPECT_EQ(displayHookCalls, (std::vector<int>{3, 3, 3, 7, 7, 7}));
  EXPECT_EQ(Differences(BaseScreen(), ExpectedMainMenu(7, ColourScheme)), "");
}

// Pick rows start at 11, so row 14 is pick 4 and row 15 is pick 5. The double click moves and
// chooses in one event, so the hook gets 5 once.
TEST_F(DisplayMenuRun, MouseDoubleClickOnAPickChoosesIt) {
  InputEvent press{KeyMouse, {}};
  press.mouse = MouseInfo{24 - 1, 14 - 1, true, false, false, false};  // pick 4's row
  InputEvent doubleClick{KeyMouse, {}};
  doubleClick.mouse = MouseInfo{50 - 1, 15 - 1, false, false, false, true};  // pick 5's row
  QueueInput(press);
  QueueInput(doubleClick);
  std::int16_t pick = 1;
  int code = 0;
  DisplayMenu(menu, false, pick, code);
  EXPECT_EQ(pick, 5);
  EXPECT_EQ(displayHookCalls, (std::vector<int>{1, 4, 5}));
}

// KeyF1 + 4 is F5, which chooses pick 5 directly. Unlike the plain menu, which stays drawn on the
// base screen, a pop-up must leave both screens as they were.
TEST_F(DisplayMenuRun, PopUpGoesAwayAndRestoresTheScreen) {
  const CellGrid before = VisibleScreen();
  Queue({KeyF1 + 4});
  std::int16_t pick = 1;
  int code = 0;
  DisplayMenu(menu, true, pick, code);
  EXPECT_EQ(pick, 5);
  EXPECT_TRUE(VisibleScreen() == before);
  EXPECT_TRUE(BaseScreen() == before);
}

}  // namespace
}  // namespace screen
