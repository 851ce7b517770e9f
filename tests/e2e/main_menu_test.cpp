// The main screen as the operator sees it: the frame, the menu and its hint line, every key
// and mouse action of the menu, the about box, the ways out, the monochrome and 8-colour
// looks and a terminal that is too small.
#include <signal.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <variant>

#include "harness.h"

namespace e2e {
namespace {

// --- what the screen should hold ------------------------------------------------------------

constexpr int BoxLeft = 23, BoxRight = 56, BoxTop = 6, BoxBottom = 18;
constexpr int PickCol = 29, LabelCol = 30, TextCol = 33, TextEnd = 50, BarEnd = 51;
constexpr int FirstPickRow = 11;

const char* const Heading1 = "RemoteAccess UserCredit Utility";
const char* const Heading2 = "TALLIVOX Version 1.0";

struct PickInfo {
  const char* label;
  const char* text;
  const char* hint;
};
const std::array<PickInfo, 8> Picks = {{
    {"", "", ""},
    {"F1", "About this program", PickHint(1).data()},
    {"F2", "Fix Zero Credits", PickHint(2).data()},
    {"F3", "Add Credits", PickHint(3).data()},
    {"F4", "Subtract Credits", PickHint(4).data()},
    {"F5", "Limit Credits", PickHint(5).data()},
    {"", "", ""},
    {"F7", "Exit Program", PickHint(7).data()},
}};

int PickRow(int pick) { return FirstPickRow + pick - 1; }

// What a cell is for; each has its colour attribute and its monochrome look.
enum class Role { Bar, Notice, Shade, BoxFill, TopBar, Heading, Rule, Label, Text, HiText, HiLabel, Shadow };

int ColourAttr(Role role) {
  switch (role) {
    case Role::Bar: return 0x1F;
    case Role::Notice: return 0x17;
    case Role::Shade: return 0x1F;
    case Role::BoxFill: return 0x1E;
    case Role::TopBar: return 0x1C;
    case Role::Heading: return 0x1F;
    case Role::Rule: return 0x1C;
    case Role::Label: return 0x1E;
    case Role::Text: return 0x1F;
    case Role::HiText: return 0x3F;
    case Role::HiLabel: return 0x3E;
    case Role::Shadow: return 0x07;
  }
  return -1;
}

// Monochrome: intensity (bold) for the pick texts, the headings and the whole highlighted
// pick, which the triangles mark; normal for the labels, the box, its bar and rule, and the
// shadow. The screen frame keeps its own attributes, whose monochrome rendering is the
// attribute table's business, so only its characters and the absence of colour are checked.
bool MonoChecked(Role role) {
  return role != Role::Bar && role != Role::Shade && role != Role::Notice;
}
bool MonoBold(Role role) {
  return role == Role::Heading || role == Role::Text || role == Role::HiText ||
         role == Role::HiLabel;
}

enum class Look { Colour, Mono };

struct Expected {
  char32_t ch = U' ';
  Role role = Role::Bar;
};

std::u32string Decode(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : c & static_cast<char32_t>(0x3F >> extra);
    for (std::size_t k = 1; k <= static_cast<std::size_t>(extra) && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (utf8[i + k] & 0x3F);
    out += cp;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string Encode(char32_t c) {
  Cell cell;
  cell.chars = std::u32string(1, c);
  return cell.Utf8();
}

// The column where WriteCentred puts a text of len characters on an 80-column row.
int CentredCol(int len) { return len >= 79 ? 1 : (80 - len) / 2 + 1; }

class Layout {
 public:
  // The frame and the menu with `highlighted` as the highlighted pick. heading1_col is where
  // the program centred heading 1: a 31-character heading in the 34-column box has two
  // equally centred places, and either is right.
  Layout(Look look, int highlighted, int heading1_col) {
    for (int row = 1; row <= 25; ++row) {
      bool bar = row <= 2 || row >= 23;
      for (int col = 1; col <= 80; ++col) Set(row, col, bar ? U' ' : U'░', bar ? Role::Bar : Role::Shade);
    }
    const std::string& hint = Picks[static_cast<std::size_t>(highlighted)].hint;
    Put(24, CentredCol(static_cast<int>(Decode(hint).size())), hint, Role::Bar);

    for (int row = BoxTop; row <= BoxBottom; ++row) {
      for (int col = BoxLeft; col <= BoxRight; ++col) Set(row, col, U' ', Role::BoxFill);
    }
    for (int col = BoxLeft; col <= BoxRight; ++col) {
      Set(BoxTop, col, U'▀', Role::TopBar);
      Set(9, col, U'─', Role::Rule);
    }
    Put(7, heading1_col, Heading1, Role::Heading);
    Put(8, BoxLeft + (34 - 20) / 2, Heading2, Role::Heading);
    for (int pick = 1; pick <= 7; ++pick) {
      if (pick == 6) continue;
      int row = PickRow(pick);
      bool hi = pick == highlighted;
      Role text = hi ? Role::HiText : Role::Text;
      for (int col = PickCol; col <= BarEnd; ++col) Set(row, col, U' ', text);
      Put(row, LabelCol, Picks[static_cast<std::size_t>(pick)].label, hi ? Role::HiLabel : Role::Label);
      Put(row, TextCol, Picks[static_cast<std::size_t>(pick)].text, text);
      if (hi && look == Look::Mono) {
        Set(row, PickCol, U'►', text);
        Set(row, BarEnd, U'◄', text);
      }
    }
    // The shadow darkens what lies beneath it and keeps its characters.
    for (int row = BoxTop + 1; row <= BoxBottom + 1; ++row) {
      for (int col = BoxRight + 1; col <= BoxRight + 2; ++col) At(row, col).role = Role::Shadow;
    }
    for (int col = BoxLeft + 2; col <= BoxRight; ++col) At(BoxBottom + 1, col).role = Role::Shadow;
  }

  Expected& At(int row, int col) { return cells_[static_cast<std::size_t>((row - 1) * 80 + (col - 1))]; }

 private:
  void Set(int row, int col, char32_t ch, Role role) { At(row, col) = {ch, role}; }
  void Put(int row, int col, std::string_view text, Role role) {
    for (char32_t c : Decode(text)) Set(row, col++, c, role);
  }
  std::array<Expected, 80 * 25> cells_;
};

// Compares what is seen. A blank shows only its background, so for a blank only the
// background (in monochrome: reverse or not) is compared; any other cell must match its
// character and its whole attribute.
void CompareCell(const Terminal& t, Look look, int row, int col, const Expected& want,
                 std::vector<std::string>& problems) {
  Cell got = t.CellAt(row, col);
  std::ostringstream why;
  if (got.ch() != want.ch) {
    why << "'" << got.Utf8() << "' instead of '" << Encode(want.ch) << "'";
  } else if (look == Look::Colour) {
    int attr = DosAttr(got);
    int wanted = ColourAttr(want.role);
    bool blank = want.ch == U' ';
    if (blank ? (attr >> 4) != (wanted >> 4) : attr != wanted) {
      why << std::hex << std::uppercase << "attribute " << attr << " instead of " << wanted
          << (blank ? " (background)" : "");
    }
  } else {
    if (got.fg != DefaultColour || got.bg != DefaultColour) why << "has a colour";
    if (got.reverse) why << "reverse";
    if (want.ch != U' ' && MonoChecked(want.role) && got.bold != MonoBold(want.role)) {
      why << (got.bold ? "bold" : "not bold");
    }
  }
  if (!why.str().empty()) {
    problems.push_back("row " + std::to_string(row) + " col " + std::to_string(col) + ": " +
                       why.str());
  }
}

// The notice on row 1: a short text centred with one blank at each end; the rest of the
// row is the blank bar.
void CompareNotice(const Terminal& t, Look look, std::vector<std::string>& problems) {
  std::u32string row = Decode(t.Row(1, true));
  std::size_t first = row.find_first_not_of(U' ');
  std::size_t last = row.find_last_not_of(U' ');
  if (first == std::u32string::npos) {
    problems.push_back("row 1: no notice");
    return;
  }
  int len = static_cast<int>(last - first + 1) + 2;
  int start = CentredCol(len);
  if (static_cast<int>(first) + 1 != start + 1) {
    problems.push_back("row 1: notice starts at col " + std::to_string(first + 1) +
                       ", centred it would start at col " + std::to_string(start + 1));
  }
  for (int col = 1; col <= 80; ++col) {
    bool text = col >= static_cast<int>(first) + 1 && col <= static_cast<int>(last) + 1;
    Expected want{row[static_cast<std::size_t>(col - 1)], text ? Role::Notice : Role::Bar};
    CompareCell(t, look, 1, col, want, problems);
  }
}

int Heading1Col(const Terminal& t) {
  int col = t.ColumnOf(7, Heading1);
  int len = static_cast<int>(std::string_view(Heading1).size());
  int low = BoxLeft + (34 - len) / 2;
  return col == low || col == low + 1 ? col : low;
}

// Every cell of the 80 x 25 screen against the frame and the menu; an empty list when all
// match.
std::vector<std::string> MenuScreenProblems(const Terminal& t, Look look, int highlighted) {
  std::vector<std::string> problems;
  Layout layout(look, highlighted, Heading1Col(t));
  CompareNotice(t, look, problems);
  for (int row = 2; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) CompareCell(t, look, row, col, layout.At(row, col), problems);
  }
  return problems;
}

std::string Join(const std::vector<std::string>& lines, std::size_t max = 30) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < max; ++i) out += lines[i] + "\n";
  if (lines.size() > max) out += "... " + std::to_string(lines.size() - max) + " more\n";
  return out;
}

// The highlighted pick as seen: the pick row whose text cell is on the cyan highlight bar,
// or in monochrome the row marked by the triangle. 0 when none is, -1 when several are.
int HighlightedPick(const Terminal& t) {
  int found = 0;
  for (int pick = 1; pick <= 7; ++pick) {
    Cell cell = t.CellAt(PickRow(pick), TextCol);
    bool hi = (DosAttr(cell) >> 4) == 3 || t.CellAt(PickRow(pick), PickCol).ch() == U'►';
    if (hi) found = found ? -1 : pick;
  }
  return found;
}

std::string HintRow(int pick) {
  std::string hint = Picks[static_cast<std::size_t>(pick)].hint;
  std::string row(static_cast<std::size_t>(CentredCol(static_cast<int>(hint.size())) - 1), ' ');
  row += hint;
  return row;
}

// --- running the program --------------------------------------------------------------------

class MainMenuTest : public testing::Test {
 protected:
  Options ProgramOptions() const {
    Options options;
    options.argv = {USERCREDIT_BINARY};
    if (bbs_.Ok()) options.Set("RA", bbs_.Ra());
    return options;
  }

  // Starts the program and waits until the menu is up with pick 1 highlighted.
  testing::AssertionResult Start(Options options) {
    if (!bbs_.Ok()) return testing::AssertionFailure() << bbs_.Error();
    if (!t.Start(options)) return testing::AssertionFailure() << t.Error();
    return WaitForMenu(1);
  }
  testing::AssertionResult Start() { return Start(ProgramOptions()); }

  // Waits until pick is the highlighted one and row 24 shows its hint, then (unless told
  // not to) until the program has finished drawing.
  testing::AssertionResult WaitForMenu(int pick, bool settle = true) {
    std::string hint = HintRow(pick);
    auto shown = t.WaitUntil(
        [&] { return HighlightedPick(t) == pick && t.Row(24) == hint; },
        "the menu with pick " + std::to_string(pick) + " highlighted and its hint on row 24");
    if (!shown || !settle) return shown;
    return t.WaitStable(100);
  }

  testing::AssertionResult ScreenIsMenu(Look look, int highlighted) {
    auto problems = MenuScreenProblems(t, look, highlighted);
    if (problems.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << Join(problems) << t.Dump();
  }

  // After the program has ended: the terminal is back as it was (cursor shown, normal
  // screen, mouse reporting off) and the screen is blank with the cursor top-left.
  testing::AssertionResult LeftTerminalRestored(bool blank_screen) {
    std::ostringstream why;
    if (!t.CursorVisible()) why << "the cursor is still hidden\n";
    if (t.AltScreen()) why << "the alternate screen is still on\n";
    if (t.MouseMode() != 0) why << "mouse reporting is still on\n";
    if (blank_screen) {
      for (int row = 1; row <= t.Rows(); ++row) {
        if (!t.Row(row).empty()) why << "row " << row << " is not blank\n";
      }
      if (t.Cursor() != std::make_pair(1, 1)) {
        why << "cursor at row " << t.Cursor().first << " col " << t.Cursor().second << "\n";
      }
    }
    if (why.str().empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << why.str() << t.Dump();
  }

  SampleBbs bbs_;
  Terminal t;
};

// --- the screen -----------------------------------------------------------------------------

TEST_F(MainMenuTest, FrameAndMenuCellByCell) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, 1));
  EXPECT_FALSE(t.CursorVisible()) << "the text cursor shows while the menu waits";
  EXPECT_TRUE(t.Running());
}

TEST_F(MainMenuTest, SixteenColoursNeedNoBold) {
  // With 16 colours a bright foreground is a colour of its own, not bold text.
  ASSERT_TRUE(Start());
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      ASSERT_FALSE(t.CellAt(row, col).bold) << "row " << row << " col " << col << "\n" << t.Dump();
    }
  }
  EXPECT_EQ(t.CellAt(7, t.ColumnOf(7, Heading1)).fg, 15) << t.Dump();
}

TEST_F(MainMenuTest, EightColourTerminal) {
  // TERM=xterm has 8 colours: bright foregrounds come out bold, and the screen looks the same.
  ASSERT_TRUE(Start(ProgramOptions().Set("TERM", "xterm")));
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, 1));
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      Cell cell = t.CellAt(row, col);
      ASSERT_TRUE(cell.fg < 8 && cell.bg < 8)
          << "row " << row << " col " << col << " uses colour " << cell.fg << "/" << cell.bg
          << " beyond 8\n"
          << t.Dump();
    }
  }
  t.Press(Key::Down);
  ASSERT_TRUE(WaitForMenu(2));
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, 2));
}

TEST_F(MainMenuTest, MonochromeWithNoColor) {
  ASSERT_TRUE(Start(ProgramOptions().Set("NO_COLOR", "1")));
  EXPECT_TRUE(ScreenIsMenu(Look::Mono, 1));
  t.Press(Key::Down);
  ASSERT_TRUE(WaitForMenu(2));
  EXPECT_TRUE(ScreenIsMenu(Look::Mono, 2)) << "the triangles follow the highlight";
}

TEST_F(MainMenuTest, LargerTerminalHoldsTheScreenTopLeft) {
  Options options = ProgramOptions();
  options.cols = 100;
  options.rows = 30;
  ASSERT_TRUE(Start(options));
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, 1));
}

// --- keys -----------------------------------------------------------------------------------

using Input = std::variant<Key, std::string>;  // a named key, or raw bytes

struct KeyCase {
  const char* name;
  int start;
  std::vector<Input> inputs;
  int expected;
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c) {
  return out << c.name << " (from pick " << c.start << ", expecting pick " << c.expected << ")";
}

class MenuKeyTest : public MainMenuTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(MenuKeyTest, MovesTheHighlightAndTheHint) {
  const KeyCase& c = GetParam();
  ASSERT_TRUE(Start());
  // Reach the start pick with Down, which skips the empty pick.
  for (int pick = 1; pick != c.start;) {
    t.Press(Key::Down);
    pick = pick == 5 ? 7 : pick + 1;
    ASSERT_TRUE(WaitForMenu(pick, pick == c.start)) << "reaching the start pick " << c.start;
  }
  for (const Input& input : c.inputs) {
    if (const Key* key = std::get_if<Key>(&input)) {
      t.Press(*key);
    } else {
      t.Send(std::get<std::string>(input));
    }
  }
  ASSERT_TRUE(WaitForMenu(c.expected)) << c;
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, c.expected)) << c;
  EXPECT_TRUE(t.Running()) << c;
}

const KeyCase KeyCases[] = {
    {"DownMovesOn", 1, {Key::Down}, 2},
    {"RightMovesOn", 2, {Key::Right}, 3},
    {"SpaceMovesOn", 3, {Key::Space}, 4},
    {"DownSkipsTheEmptyPick", 5, {Key::Down}, 7},
    {"RightSkipsTheEmptyPick", 5, {Key::Right}, 7},
    {"SpaceSkipsTheEmptyPick", 5, {Key::Space}, 7},
    {"DownWrapsToTheFirst", 7, {Key::Down}, 1},
    {"SpaceWrapsToTheFirst", 7, {Key::Space}, 1},
    {"UpMovesBack", 3, {Key::Up}, 2},
    {"LeftMovesBack", 2, {Key::Left}, 1},
    {"UpSkipsTheEmptyPick", 7, {Key::Up}, 5},
    {"LeftSkipsTheEmptyPick", 7, {Key::Left}, 5},
    {"UpWrapsToTheLast", 1, {Key::Up}, 7},
    {"LeftWrapsToTheLast", 1, {Key::Left}, 7},
    {"HomeGoesToTheFirst", 4, {Key::Home}, 1},
    {"HomeOnTheFirstStays", 1, {Key::Home}, 1},
    {"EndGoesToTheLast", 2, {Key::End}, 7},
    {"EndOnTheLastStays", 7, {Key::End}, 7},
    // What a terminal that ignores the keypad mode sends.
    {"DownInNormalCursorMode", 1, {KeyBytes(Key::Down)}, 2},
    {"UpInNormalCursorMode", 1, {KeyBytes(Key::Up)}, 7},
    {"HomeInNormalCursorMode", 4, {KeyBytes(Key::Home)}, 1},
    {"EndInNormalCursorMode", 2, {KeyBytes(Key::End)}, 7},
    {"HomeAsTmuxSendsIt", 4, {std::string("\033[1~")}, 1},
    {"EndAsTmuxSendsIt", 2, {std::string("\033[4~")}, 7},
    {"EscGoesToExit", 3, {Key::Esc}, 7},
    {"EscTwiceStaysOnExit", 3, {Key::Esc, Key::Esc}, 7},
    {"EscThenUp", 1, {Key::Esc, Key::Up}, 5},
    {"F6IsIgnored", 3, {Key::F6}, 3},
    {"DigitSixIsIgnored", 3, {std::string("6")}, 3},
    {"OtherDigitsAreIgnored", 3, {std::string("0"), std::string("8"), std::string("9")}, 3},
    {"LettersAreIgnored", 3, {std::string("a"), std::string("X"), std::string("q")}, 3},
    {"PageKeysAreIgnored", 3, {Key::PgUp, Key::PgDn}, 3},
    {"OtherFunctionKeysAreIgnored", 3, {Key::F8, Key::F9, Key::F10, Key::F12}, 3},
    {"EditingKeysAreIgnored", 3, {Key::Ins, Key::Del, Key::Backspace, Key::Tab, Key::BackTab}, 3},
    {"AltLetterIsNotEsc", 3, {std::string("\033x")}, 3},
    {"StrayEscapeSequencesAreIgnored", 3, {std::string("\033[99~"), std::string("\033[1;5Q")}, 3},
    {"ShiftedArrowsAreIgnored", 3, {std::string("\033[1;2B"), std::string("\033[1;2A")}, 3},
    {"LaterKeysStillWork", 3, {Key::F6, std::string("\033[99~"), Key::Down}, 4},
};

INSTANTIATE_TEST_SUITE_P(Keys, MenuKeyTest, testing::ValuesIn(KeyCases),
                         [](const testing::TestParamInfo<KeyCase>& p) { return p.param.name; });

// --- mouse ----------------------------------------------------------------------------------

struct ClickCase {
  const char* name;
  int col, row;
  int expected;  // the highlighted pick after a click that started on pick 1
};

std::ostream& operator<<(std::ostream& out, const ClickCase& c) {
  return out << c.name << " (col " << c.col << " row " << c.row << ")";
}

class MenuClickTest : public MainMenuTest, public testing::WithParamInterface<ClickCase> {};

TEST_P(MenuClickTest, PressMovesTheHighlight) {
  const ClickCase& c = GetParam();
  ASSERT_TRUE(Start());
  ASSERT_NE(t.MouseMode(), 0) << "the program did not switch mouse reporting on";
  t.MouseClick(c.col, c.row);
  ASSERT_TRUE(WaitForMenu(c.expected)) << c;
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, c.expected)) << c;
  EXPECT_TRUE(t.Running()) << c << ": a single click must not choose the pick";
}

const ClickCase ClickCases[] = {
    {"OnPickText", 40, PickRow(3), 3},
    {"OnPickLabel", 31, PickRow(4), 4},
    {"BoxLeftEdge", 23, PickRow(2), 2},
    {"LastColumnOfPickArea", 50, PickRow(7), 7},
    {"OnExit", 35, PickRow(7), 7},
    {"OnEmptyPickRow", 40, PickRow(6), 1},
    {"LeftOfTheBox", 22, PickRow(3), 1},
    {"OnHeadings", 40, 7, 1},
    {"BlankRowAbovePicks", 40, 10, 1},
    {"BlankRowBelowPicks", 40, 18, 1},
    {"OnTheFrame", 5, 3, 1},
    {"OnTheHintLine", 40, 24, 1},
};

INSTANTIATE_TEST_SUITE_P(Mouse, MenuClickTest, testing::ValuesIn(ClickCases),
                         [](const testing::TestParamInfo<ClickCase>& p) { return p.param.name; });

TEST_F(MainMenuTest, ClicksThenKeysKeepWorking) {
  ASSERT_TRUE(Start());
  t.MouseClick(40, PickRow(5));
  ASSERT_TRUE(WaitForMenu(5));
  t.Press(Key::Down);
  ASSERT_TRUE(WaitForMenu(7));
  t.MouseClick(40, PickRow(2));
  ASSERT_TRUE(WaitForMenu(2));
  t.Press(Key::Up);
  ASSERT_TRUE(WaitForMenu(1));
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, 1));
}

TEST_F(MainMenuTest, DoubleClickOnEmptyRowChoosesNothing) {
  ASSERT_TRUE(Start());
  t.MouseDoubleClick(40, PickRow(6));
  ASSERT_TRUE(t.WaitStable(300));
  EXPECT_TRUE(WaitForMenu(1));
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, 1));
  EXPECT_TRUE(t.Running());
}

// --- the about box --------------------------------------------------------------------------

bool AboutBoxShown(const Terminal& t) {
  return t.ScreenContains("Tallivox") && t.ScreenContains("Support BBS") &&
         t.ScreenContains("OK");
}

enum class Close { Enter, Esc, AltO, ClickOk };

struct AboutCase {
  const char* name;
  Input open;  // a key, or raw bytes; an empty string means a double-click on pick 1
  Close close;
};

std::ostream& operator<<(std::ostream& out, const AboutCase& c) { return out << c.name; }

class AboutBoxTest : public MainMenuTest, public testing::WithParamInterface<AboutCase> {};

TEST_P(AboutBoxTest, OpensAndRestoresTheScreenExactly) {
  const AboutCase& c = GetParam();
  ASSERT_TRUE(Start());
  Snapshot before = t.Snap();

  if (const Key* key = std::get_if<Key>(&c.open)) {
    t.Press(*key);
  } else if (std::get<std::string>(c.open).empty()) {
    t.MouseDoubleClick(40, PickRow(1));
  } else {
    t.Send(std::get<std::string>(c.open));
  }
  ASSERT_TRUE(t.WaitUntil([&] { return AboutBoxShown(t); }, "the about box")) << c.name;
  ASSERT_TRUE(t.WaitStable(100));
  EXPECT_EQ(t.Row(24), HintRow(1)) << "the hint names the chosen pick\n" << t.Dump();
  // The title sits centred on the box's top edge, and the box is centred on the screen.
  int title_row = 0;
  for (int row = 1; row <= 25 && !title_row; ++row) {
    if (t.ColumnOf(row, " Tallivox ")) title_row = row;
  }
  ASSERT_NE(title_row, 0) << "no \" Tallivox \" title\n" << t.Dump();
  int left = 1, right = 80;
  while (left < 80 && t.CellAt(title_row, left).ch() == U'░') ++left;
  while (right > 1 && t.CellAt(title_row, right).ch() == U'░') --right;
  int title = t.ColumnOf(title_row, " Tallivox ");
  EXPECT_LE(std::abs((left + right) - (80 + 1)), 2) << "box not centred\n" << t.Dump();
  EXPECT_LE(std::abs((title + title + 9) - (left + right)), 1) << "title not centred\n" << t.Dump();
  for (int row = title_row + 1; row <= 25; ++row) {
    if (int col = t.ColumnOf(row, "Support BBS")) {
      EXPECT_LE(std::abs((col + col + 10) - (left + right)), 1) << "not centred\n" << t.Dump();
    }
  }

  // Keys that do not close the box leave it, and the menu under it, alone.
  t.Press(Key::Down);
  t.Send("x");
  ASSERT_TRUE(t.WaitStable(100));
  ASSERT_TRUE(AboutBoxShown(t)) << "the box closed on a key that does not close it\n" << t.Dump();

  switch (c.close) {
    case Close::Enter: t.Press(Key::Enter); break;
    case Close::Esc: t.Press(Key::Esc); break;
    case Close::AltO: t.PressAlt('o'); break;
    case Close::ClickOk: {
      int row = 25;
      while (row > title_row && !t.ColumnOf(row, "OK")) --row;
      ASSERT_GT(row, title_row) << "no OK button\n" << t.Dump();
      t.MouseClick(t.ColumnOf(row, "OK"), row);
      break;
    }
  }
  ASSERT_TRUE(t.WaitUntil([&] { return !t.ScreenContains("Support BBS"); }, "the box to close"))
      << c.name;
  ASSERT_TRUE(WaitForMenu(1));
  std::string diff = DiffSnapshots(before, t.Snap());
  EXPECT_EQ(diff, "") << c.name << ": the screen differs from before the box opened\n" << t.Dump();
  EXPECT_FALSE(t.CursorVisible());
  EXPECT_TRUE(t.Running());
}

const AboutCase AboutCases[] = {
    {"F1ThenEnter", Key::F1, Close::Enter},
    {"DigitOneThenEsc", std::string("1"), Close::Esc},
    {"EnterOnAboutThenAltO", Key::Enter, Close::AltO},
    {"DoubleClickThenClickOk", std::string(), Close::ClickOk},
};

INSTANTIATE_TEST_SUITE_P(About, AboutBoxTest, testing::ValuesIn(AboutCases),
                         [](const testing::TestParamInfo<AboutCase>& p) { return p.param.name; });

TEST_F(MainMenuTest, AboutBoxFromAnotherPickReturnsToAbout) {
  ASSERT_TRUE(Start());
  t.Press(Key::End);
  ASSERT_TRUE(WaitForMenu(7));
  t.Press(Key::F1);
  ASSERT_TRUE(t.WaitUntil([&] { return AboutBoxShown(t); }, "the about box"));
  ASSERT_TRUE(t.WaitStable(100));
  EXPECT_EQ(t.Row(24), HintRow(1)) << "the key that chooses a pick updates the hint too\n"
                                   << t.Dump();
  t.Press(Key::Enter);
  ASSERT_TRUE(WaitForMenu(1)) << "the menu reopens on the pick chosen last";
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, 1));
}

// --- the ways out ---------------------------------------------------------------------------

struct ExitCase {
  const char* name;
  std::vector<Input> inputs;  // an empty string: a double-click on Exit Program
};

std::ostream& operator<<(std::ostream& out, const ExitCase& c) { return out << c.name; }

class ExitTest : public MainMenuTest, public testing::WithParamInterface<ExitCase> {};

TEST_P(ExitTest, EndsWithCodeZeroAndABlankScreen) {
  const ExitCase& c = GetParam();
  ASSERT_TRUE(Start());
  for (const Input& input : c.inputs) {
    if (const Key* key = std::get_if<Key>(&input)) {
      t.Press(*key);
    } else if (std::get<std::string>(input).empty()) {
      t.MouseDoubleClick(40, PickRow(7));
    } else {
      t.Send(std::get<std::string>(input));
    }
  }
  auto status = t.WaitExit();
  ASSERT_TRUE(status) << c.name << ": the program did not end\n" << t.Dump();
  EXPECT_TRUE(status->exited && status->code == 0) << c.name << ": " << status->ToString();
  EXPECT_TRUE(LeftTerminalRestored(true)) << c.name;
}

const ExitCase ExitCases[] = {
    {"F7", {Key::F7}},
    {"DigitSeven", {std::string("7")}},
    {"EnterOnExit", {Key::End, Key::Enter}},
    {"EscThenEnter", {Key::Esc, Key::Enter}},
    {"DoubleClickOnExit", {std::string()}},
};

INSTANTIATE_TEST_SUITE_P(Exit, ExitTest, testing::ValuesIn(ExitCases),
                         [](const testing::TestParamInfo<ExitCase>& p) { return p.param.name; });

TEST_F(MainMenuTest, CtrlCEndsWith255) {
  ASSERT_TRUE(Start());
  t.PressCtrl('c');
  auto status = t.WaitExit();
  ASSERT_TRUE(status) << "the program did not end\n" << t.Dump();
  EXPECT_TRUE(status->exited && status->code == 255) << status->ToString();
  EXPECT_TRUE(LeftTerminalRestored(false));
}

TEST_F(MainMenuTest, TermHangUpAndQuitEndLikeCtrlC) {
  // SIGQUIT is what Ctrl-\\ sends: it must not dump core with the terminal left raw.
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    Terminal other;
    ASSERT_TRUE(bbs_.Ok()) << bbs_.Error();
    ASSERT_TRUE(StartOnMenu(other, ProgramOptions())) << "signal " << sig;
    ASSERT_TRUE(other.Signal(sig));
    auto status = other.WaitExit();
    ASSERT_TRUE(status) << "signal " << sig << ": the program did not end\n" << other.Dump();
    EXPECT_TRUE(status->exited && status->code == 255)
        << "signal " << sig << ": " << status->ToString();
    EXPECT_TRUE(other.CursorVisible() && !other.AltScreen() && other.MouseMode() == 0)
        << "signal " << sig << ": the terminal was not restored\n"
        << other.Dump();
  }
}

// Ctrl-S must not freeze the screen (software flow control is off while the program runs).
TEST_F(MainMenuTest, CtrlSDoesNotFreezeTheScreen) {
  ASSERT_TRUE(Start());
  t.PressCtrl('s');
  t.Press(Key::Down);
  EXPECT_TRUE(t.WaitForRow(24, Picks[2].hint, 2000)) << "the screen froze after Ctrl-S";
}

// --- terminal size --------------------------------------------------------------------------

// The too-small notice, whole: the size needed and the terminal's present size, its text
// ending on the last word of the notice rather than cut off at the right edge, then on a row
// of its own the way out. rows_used: how many rows the sizes take.
testing::AssertionResult ShowsTooSmallNotice(const Terminal& t, int rows_used = 1) {
  int lines = 0;
  std::string text;
  std::string wayOut;
  for (int row = 1; row <= t.Rows(); ++row) {
    std::string line = t.Row(row);
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    line.erase(line.find_last_not_of(' ') + 1);
    if (!wayOut.empty()) text += (text.empty() ? "" : " ") + wayOut, ++lines;
    wayOut = line;
  }
  const bool namesWayOut = wayOut == "Press Esc or F7 to leave" || wayOut == "Esc or F7 leaves" ||
                           wayOut == "Esc: leave";
  if (!namesWayOut) {
    return testing::AssertionFailure() << "no way out on the notice's last row\n" << t.Dump();
  }
  const std::string now = std::to_string(t.Cols()) + "x" + std::to_string(t.Rows());
  const auto ends_with = [&](const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (lines == rows_used && text.find("80x25") != std::string::npos &&
      text.find(now) != std::string::npos && (ends_with(now) || ends_with(now + " now"))) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "expected a whole notice over " << rows_used
                                     << " row(s) naming 80x25 and " << now << "\n"
                                     << t.Dump();
}

TEST_F(MainMenuTest, TooSmallTerminalThenResizes) {
  Options options = ProgramOptions();
  options.cols = 60;
  options.rows = 20;
  ASSERT_TRUE(bbs_.Ok()) << bbs_.Error();
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.WaitUntil([&] { return bool(ShowsTooSmallNotice(t)); }, "the too-small notice"));
  // Past the start-up pause the notice still stands and the program still waits.
  t.Pump(1200);
  EXPECT_TRUE(ShowsTooSmallNotice(t));
  EXPECT_TRUE(t.Running());

  t.Resize(80, 25);
  ASSERT_TRUE(WaitForMenu(1));
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, 1));
  t.Press(Key::Down);
  ASSERT_TRUE(WaitForMenu(2));
  Snapshot before = t.Snap();

  t.Resize(79, 25);
  ASSERT_TRUE(t.WaitUntil([&] { return bool(ShowsTooSmallNotice(t)); }, "the notice at 79x25"));
  t.Resize(80, 24);
  ASSERT_TRUE(t.WaitUntil([&] { return bool(ShowsTooSmallNotice(t)); }, "the notice at 80x24"));
  // Narrower than the shortest wording: it wraps rather than lose its end.
  t.Resize(16, 8);
  ASSERT_TRUE(t.WaitUntil([&] { return bool(ShowsTooSmallNotice(t, 2)); }, "the notice at 16x8"));
  t.Resize(80, 25);
  ASSERT_TRUE(WaitForMenu(2));
  EXPECT_EQ(DiffSnapshots(before, t.Snap()), "") << t.Dump();

  // Keys work after the resizes, and a larger terminal keeps the screen at the top-left.
  t.Press(Key::Down);
  ASSERT_TRUE(WaitForMenu(3));
  t.Resize(100, 30);
  ASSERT_TRUE(t.WaitStable(150));
  EXPECT_TRUE(ScreenIsMenu(Look::Colour, 3));
  t.Press(Key::F7);
  auto status = t.WaitExit();
  ASSERT_TRUE(status) << t.Dump();
  EXPECT_EQ(status->code, 0) << status->ToString();
}

// xterm's and PuTTY's default size, one row short: the notice names the way out, and Esc and
// F7 each take it, exit 0 with the terminal restored, as from the menu. Other keys still
// do nothing there, nor do an Esc and an F7 inside a bracketed paste.
TEST_F(MainMenuTest, TooSmallNoticeIsLeftWithEscOrF7) {
  for (const Key key : {Key::Esc, Key::F7}) {
    SCOPED_TRACE(key == Key::Esc ? "Esc" : "F7");
    Terminal small;
    Options options = ProgramOptions();
    options.cols = 80;
    options.rows = 24;
    ASSERT_TRUE(bbs_.Ok()) << bbs_.Error();
    ASSERT_TRUE(small.Start(options));
    ASSERT_TRUE(small.WaitUntil([&] { return bool(ShowsTooSmallNotice(small)); },
                                "the too-small notice"));
    EXPECT_EQ(small.Row(1).rfind("usercredit needs a terminal of at least 80x25; this one is "
                                 "80x24", 0), 0u) << small.Dump();
    EXPECT_EQ(small.Row(2).rfind("Press Esc or F7 to leave", 0), 0u) << small.Dump();
    // Past the start-up pause (a second, begun before the notice showed), when keys are read.
    small.Pump(test_support::ScaledMs(1200));
    small.Press(Key::Enter);
    small.Press(Key::Down);
    // Esc and F7 pasted (text that holds their bytes) are no way out: nothing was pressed.
    small.Send("\033[200~\033 \033[18~\033[201~");
    small.Pump(test_support::ScaledMs(300));
    EXPECT_TRUE(small.Running()) << "a key other than the way out, or a paste, ended the program";
    small.Press(key);
    auto status = small.WaitExit();
    ASSERT_TRUE(status) << small.Dump();
    EXPECT_EQ(status->code, 0) << status->ToString();
    EXPECT_TRUE(small.CursorVisible() && !small.AltScreen() && small.MouseMode() == 0)
        << "the terminal was not restored\n" << small.Dump();
  }
}

}  // namespace
}  // namespace e2e
