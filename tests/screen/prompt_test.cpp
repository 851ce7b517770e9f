/*
 * Tests the number prompt in layers, from its geometry through its picture and its reactions to
 * keys and mouse up to a whole run over a painted screen. ComputePromptLayout's result feeds both
 * DrawPrompt and PromptDialog, so the first three layers need no input source or terminal;
 * PromptNumber is then run as a whole on queued events. Layout positions are 1-based screen
 * columns and rows, while grids, MouseInfo and the dialog's cursor are 0-based, and the helpers
 * here convert between them.
 */
#include "screen/prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/kit.h"
#include "screen/terminal.h"

namespace screen {
namespace {

constexpr const char* AddLabel = "ADD TO ALL USERS CREDIT";
constexpr const char* SubtractLabel = "LOWER ALL USER CREDITS";
constexpr const char* LimitLabel = "LIMIT USER CREDITS TO SET AMOUNT";

PromptLayout AddLayout() { return ComputePromptLayout(20, 10, AddLabel, "AMOUNT", 5); }

// For these labels the right edge is 34 plus the label's length: 23 characters end at 57, 22 at 56
// and 32 at 66. The first window's 38 columns hold 23 of label, one blank, five field cells and 9
// of margin and frame.
TEST(PromptLayoutOfTheCreditPrompts, WindowEdgesAndRows) {
  const struct {
    const char* label;
    const char* title;
    int right;
  } cases[] = {{AddLabel, "AMOUNT", 57}, {SubtractLabel, "AMOUNT", 56},
               {LimitLabel, "MAX CREDITS", 66}};
  for (const auto& c : cases) {
    const PromptLayout l =
        ComputePromptLayout(20, 10, c.label, c.title, NumberFieldWidth(0, 99999, 100));
    EXPECT_EQ(l.left, 20) << c.label;
    EXPECT_EQ(l.top, 10) << c.label;
    EXPECT_EQ(l.right, c.right) << c.label;
    EXPECT_EQ(l.bottom, 16) << c.label;
    EXPECT_EQ(l.fieldRow, 12) << c.label;
    EXPECT_EQ(l.fieldWidth, 5) << c.label;
    EXPECT_EQ(l.fieldCol, l.labelCol + static_cast<int>(std::string(c.label).size()) + 1)
        << c.label << ": one blank between label and field";
    EXPECT_EQ(l.buttonRow, 14) << c.label;
    // The frame lines run at left + 1 and right - 1, inside an outer blank column, so content has
    // to stay strictly between these two.
    EXPECT_LT(l.left + 1, l.labelCol) << c.label << ": label inside the frame";
    EXPECT_LT(l.fieldCol + l.fieldWidth - 1, l.right - 1) << c.label << ": field inside the frame";
    EXPECT_GT(l.okCol, l.left + 1) << c.label;
    EXPECT_LT(l.cancelCol + l.buttonWidth, l.right - 1) << c.label << ": Cancel and its shadow";
    EXPECT_TRUE(PromptFits(l)) << c.label;
  }
}

TEST(PromptLayoutInGeneral, ShortLabelStillFitsButtonsAndTitle) {
  // The one-letter label is narrower than the two buttons and the 26-character title, so they have
  // to set the width here. closeCol + 2 is the last cell of the close mark, titleCol - 1 and
  // titleCol + 26 the cells either side of the title.
  const PromptLayout l = ComputePromptLayout(1, 1, "N", "A RATHER LONG WINDOW TITLE", 3);
  EXPECT_GT(l.okCol, l.left + 1);
  EXPECT_LT(l.cancelCol + l.buttonWidth, l.right - 1);
  EXPECT_GT(l.titleCol - 1, l.closeCol + 2) << "the title keeps clear of the close mark";
  EXPECT_LT(l.titleCol + 26, l.right - 1);
  // Each of these breaks one edge. By the spacing seen above the first would end at column 60 + 32
  // + 14 = 106, the second at row 26, and the third starts left of column 1.
  EXPECT_FALSE(PromptFits(ComputePromptLayout(60, 10, LimitLabel, "X", 5))) << "past column 80";
  EXPECT_FALSE(PromptFits(ComputePromptLayout(20, 20, AddLabel, "X", 5))) << "past row 25";
  EXPECT_FALSE(PromptFits(ComputePromptLayout(0, 10, AddLabel, "X", 5)));
}

// The window drawn on its own grid, read back in 1-based screen positions.
class PromptPicture : public ::testing::Test {
 protected:
  // `layout` is declared before `dialog`, so it is already built when it is passed to the dialog's
  // constructor; the 1 by 1 grid is replaced at the first Draw.
  PromptPicture() : layout(AddLayout()), dialog(layout, 100, 0, 99999), grid(1, 1) {}
  void Draw(ColourMode mode = ColourMode::Colour16) {
    // Starting from '?' in 0x99, which no check expects, makes a cell that DrawPrompt skips show
    // up as a mismatch instead of passing by luck.
    grid = CellGrid(layout.width(), layout.height(), Cell{'?', 0x99});
    DrawPrompt(grid, layout, dialog, mode);
  }
  // Subtracting the window's corner turns a screen position into a grid index, so (20, 10) is cell
  // (0, 0).
  const Cell& At(int col, int row) const { return grid.at(col - layout.left, row - layout.top); }
  std::string Text(int col, int row, int length) const {
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>(At(col + i, row).ch);
    return s;
  }
  PromptLayout layout;
  PromptDialog dialog;
  CellGrid grid;
};

TEST_F(PromptPicture, FrameBodyTitleAndCloseMark) {
  Draw();
  for (int row = 10; row <= 16; ++row) {
    EXPECT_EQ(At(20, row), (Cell{' ', 0x30})) << "left edge, row " << row;
    EXPECT_EQ(At(57, row), (Cell{' ', 0x30})) << "right edge, row " << row;
  }
  // The frame has two tones: 0x3F along the top and left, 0x30 along the right and bottom. The
  // corners at top right and bottom left follow the top and bottom edges.
  EXPECT_EQ(At(21, 10), (Cell{218, 0x3F}));
  EXPECT_EQ(At(56, 10), (Cell{191, 0x3F}));
  EXPECT_EQ(At(21, 16), (Cell{192, 0x30}));
  EXPECT_EQ(At(56, 16), (Cell{217, 0x30}));
  for (int row = 11; row <= 15; ++row) {
    EXPECT_EQ(At(21, row), (Cell{179, 0x3F})) << "left line, row " << row;
    EXPECT_EQ(At(56, row), (Cell{179, 0x30})) << "right line, row " << row;
  }
  for (int col = 22; col <= 55; ++col) EXPECT_EQ(At(col, 16), (Cell{196, 0x30})) << "col " << col;

  // Top edge: corner, a line, the close mark, line up to the title, the title, line.
  EXPECT_EQ(Text(layout.closeCol, 10, 3), "[\xFE]");
  EXPECT_LT(layout.closeCol, 26) << "the close mark is at the left end";
  EXPECT_EQ(Text(layout.titleCol, 10, 6), "AMOUNT");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(At(layout.titleCol + i, 10).attr, 0x4F);
  // Of the 38 columns the title takes 6 and leaves 32, an even number, so a difference of at most
  // 1 here means exactly 16 on each side and a title at column 36.
  const int before = layout.titleCol - 20;
  const int after = 57 - (layout.titleCol + 5);
  EXPECT_LE(std::abs(before - after), 1) << "title centred on the top edge";
  for (int col = 22; col <= 55; ++col) {
    if (col >= layout.closeCol && col < layout.closeCol + 3) continue;
    if (col >= layout.titleCol - 1 && col <= layout.titleCol + 6) continue;
    EXPECT_EQ(At(col, 10), (Cell{196, 0x3F})) << "top line, col " << col;
  }
  for (int row : {11, 13})
    for (int col = 22; col <= 55; ++col)
      EXPECT_EQ(At(col, row), (Cell{' ', 0x30})) << "col " << col << ", row " << row;
}

TEST_F(PromptPicture, LabelAndFieldWithThePreselectedDefault) {
  Draw();
  EXPECT_EQ(Text(layout.labelCol, 12, 23), AddLabel);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(At(layout.labelCol + i, 12).attr, 0x30);
  EXPECT_EQ(At(layout.fieldCol - 1, 12), (Cell{' ', 0x30})) << "one blank before the field";
  EXPECT_EQ(At(layout.fieldCol + 0, 12), (Cell{'1', 0x2F}));
  EXPECT_EQ(At(layout.fieldCol + 1, 12), (Cell{'0', 0x2F}));
  EXPECT_EQ(At(layout.fieldCol + 2, 12), (Cell{'0', 0x2F}));
  EXPECT_EQ(At(layout.fieldCol + 3, 12), (Cell{250, 0x1F}));
  EXPECT_EQ(At(layout.fieldCol + 4, 12), (Cell{250, 0x1F}));
  EXPECT_EQ(At(layout.fieldCol + 5, 12), (Cell{' ', 0x30})) << "five cells, no more";

  // The first digit replaces the whole selected default, so 0x2F must vanish from the three cells
  // it covered and the freed cells go back to 250.
  dialog.key('7');
  Draw();
  EXPECT_EQ(Text(layout.fieldCol, 12, 5), "7\xFA\xFA\xFA\xFA");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(At(layout.fieldCol + i, 12).attr, 0x1F) << "cell " << i;
  // The - 1 turns the 1-based field column into a 0-based one, and the + 1 steps over the typed
  // '7'.
  EXPECT_EQ(dialog.cursorCol0(), layout.fieldCol - 1 + 1);
  EXPECT_EQ(dialog.cursorRow0(), 11);
}

TEST_F(PromptPicture, ButtonsWithTheirShadows) {
  Draw();
  const struct {
    int col;
    const char* text;
  } buttons[] = {{layout.okCol, "OK"}, {layout.cancelCol, "Cancel"}};
  for (const auto& b : buttons) {
    const std::string face = Text(b.col, 14, layout.buttonWidth);
    EXPECT_NE(face.find(b.text), std::string::npos) << face;
    for (int i = 0; i < layout.buttonWidth; ++i)
      EXPECT_EQ(At(b.col + i, 14).attr >> 4, 0x2) << b.text << " face on green, cell " << i;
    EXPECT_EQ(At(b.col + layout.buttonWidth, 14), (Cell{220, 0x30})) << b.text << " side shadow";
    for (int i = 1; i <= layout.buttonWidth; ++i)
      EXPECT_EQ(At(b.col + i, 15), (Cell{223, 0x30})) << b.text << " shadow below, cell " << i;
    EXPECT_EQ(At(b.col, 15), (Cell{' ', 0x30})) << b.text << " shadow is offset by one";
  }
  // The focus starts in the field, so both buttons are drawn unfocused at first; one Tab moves it
  // to OK and Cancel must keep the same look.
  const Attr unfocused = At(layout.okCol, 14).attr;
  dialog.key(KeyTab);
  Draw();
  EXPECT_NE(At(layout.okCol, 14).attr, unfocused) << "the focused button looks different";
  EXPECT_EQ(At(layout.cancelCol, 14).attr, unfocused);
}

TEST_F(PromptPicture, MonochromeKeepsTheLayoutAndShowsTheSelection) {
  Draw(ColourMode::Mono);
  EXPECT_EQ(At(21, 10).ch, 218);
  EXPECT_EQ(Text(layout.labelCol, 12, 23), AddLabel);
  EXPECT_EQ(Text(layout.fieldCol, 12, 5), "100\xFA\xFA");
  EXPECT_NE(At(layout.fieldCol, 12).attr, At(layout.fieldCol + 3, 12).attr)
      << "the selected default stands out from the empty cells";
  for (int row = 10; row <= 16; ++row)
    for (int col = 20; col <= 57; ++col) {
      const Attr a = At(col, row).attr;
      EXPECT_TRUE(a == 0x07 || a == 0x0F || a == 0x70)
          << "attr 0x" << std::hex << int{a} << std::dec << " at col " << col << ", row " << row;
    }
}

// A step of a dialog script: keys, or characters typed.
std::vector<int> Keys(std::initializer_list<int> keys) { return keys; }
std::vector<int> Typed(const char* text) {
  std::vector<int> keys;
  // Control characters in the text pass through as key codes, which is how "\r" and "\x1B" stand
  // for Enter and Esc in the PromptRun scripts.
  for (const char* c = text; *c != '\0'; ++c) keys.push_back(static_cast<unsigned char>(*c));
  return keys;
}

constexpr int AltO = KeyAltA + ('o' - 'a');
constexpr int AltC = KeyAltA + ('c' - 'a');
constexpr int AltF3 = KeyAltF1 + 2;

struct DialogCase {
  const char* what;
  std::vector<std::vector<int>> script;
  PromptReaction::Kind last;  // the reaction to the script's last key
  std::int32_t value;         // for Accept
  const char* message;        // for ValidationError
};

// The field's results surface as reactions: a sixth digit in insert mode is Full and becomes
// FieldFull, overtype past the last cell is NoRoom and becomes ShortBeep, a refused character
// becomes ErrorBeep. Focus moves from field to OK to Cancel and round again; three Tabs therefore
// return to the field, unselected, where '9' makes 1009 out of 100.
TEST(PromptKeys, WhatEachScriptEndsIn) {
  const char* range = "Error value must be in the range 0 to 99999";
  const char* invalid = "Invalid number - make correction!";
  const DialogCase cases[] = {
      {"type 250, Enter", {Typed("250"), Keys({KeyEnter})}, PromptReaction::Accept, 250, ""},
      {"Enter on the default", {Keys({KeyEnter})}, PromptReaction::Accept, 100, ""},
      {"Alt+O", {Typed("7"), Keys({AltO})}, PromptReaction::Accept, 7, ""},
      {"emptied field is 0", {Keys({KeyBackspace, KeyEnter})}, PromptReaction::Accept, 0, ""},
      {"Ctrl+E then OK", {Typed("55"), Keys({KeyCtrlE, AltO})}, PromptReaction::Accept, 0, ""},
      {"Esc cancels", {Typed("250"), Keys({KeyEsc})}, PromptReaction::Cancel, 0, ""},
      {"Alt+C", {Typed("-"), Keys({AltC})}, PromptReaction::Cancel, 0, ""},
      {"Alt+F3", {Typed("1.5"), Keys({AltF3})}, PromptReaction::Cancel, 0, ""},
      {"Tab to OK, Enter", {Typed("42"), Keys({KeyTab, KeyEnter})}, PromptReaction::Accept, 42, ""},
      {"Tab to Cancel, Enter",
       {Typed("42"), Keys({KeyTab, KeyTab, KeyEnter})},
       PromptReaction::Cancel,
       0,
       ""},
      {"Tab three times is the field again",
       {Keys({KeyTab, KeyTab, KeyTab}), Typed("9"), Keys({KeyEnter})},
       PromptReaction::Accept,
       1009,
       ""},
      {"Shift+Tab from the field is Cancel",
       {Keys({KeyShiftTab, KeyEnter})},
       PromptReaction::Cancel,
       0,
       ""},
      {"Up is Shift+Tab", {Keys({KeyUp, KeyEnter})}, PromptReaction::Cancel, 0, ""},
      {"Down is Tab", {Keys({KeyDown, KeyEnter})}, PromptReaction::Accept, 100, ""},
      {"Space presses the focused button",
       {Keys({KeyTab, KeyTab, ' '})},
       PromptReaction::Cancel,
       0,
       ""},
      {"digits on a button do nothing",
       {Keys({KeyTab}), Typed("5"), Keys({KeyEnter})},
       PromptReaction::Accept,
       100,
       ""},
      {"-5 is out of range", {Typed("-5"), Keys({KeyEnter})}, PromptReaction::ValidationError, 0, range},
      {"100000 cannot be typed: the field is full",
       {Typed("10000"), Typed("0")},
       PromptReaction::FieldFull,
       0,
       ""},
      {"lone minus", {Typed("-"), Keys({KeyEnter})}, PromptReaction::ValidationError, 0, invalid},
      {"1.5", {Typed("1.5"), Keys({AltO})}, PromptReaction::ValidationError, 0, invalid},
      {"1E3 from the OK button",
       {Typed("1E3"), Keys({KeyTab, KeyEnter})},
       PromptReaction::ValidationError,
       0,
       invalid},
      {"refused character", {Typed("x")}, PromptReaction::ErrorBeep, 0, ""},
      {"overtype at the end of a full field",
       {Typed("12345"), Keys({KeyIns}), Typed("6")},
       PromptReaction::ShortBeep,
       0,
       ""},
  };
  for (const DialogCase& c : cases) {
    PromptDialog dialog(AddLayout(), 100, 0, 99999);
    PromptReaction reaction;
    for (const auto& step : c.script)
      for (int key : step) reaction = dialog.key(key);
    EXPECT_EQ(reaction.kind, c.last) << c.what;
    if (c.last == PromptReaction::Accept) {
      EXPECT_EQ(reaction.value, c.value) << c.what;
    }
    EXPECT_EQ(reaction.message, c.message) << c.what;
  }
}

// Enter is pressed on OK so that the return of the focus to the field can be seen. Home and Del
// then remove the minus sign, leaving "5", which is accepted.
TEST(PromptKeys, AfterAValidationErrorTheTextStaysAndTheFieldHasTheFocus) {
  PromptDialog dialog(AddLayout(), 100, 0, 99999);
  for (int key : Typed("-5")) dialog.key(key);
  dialog.key(KeyTab);
  EXPECT_EQ(dialog.key(KeyEnter).kind, PromptReaction::ValidationError);
  EXPECT_EQ(dialog.focus(), PromptFocus::Field);
  EXPECT_EQ(dialog.field().text(), "-5");
  EXPECT_FALSE(dialog.field().selected()) << "the next key must not wipe the text";
  dialog.key(KeyHome);
  dialog.key(KeyDel);
  EXPECT_EQ(dialog.key(KeyEnter).value, 5);
}

// If the selection survived the round trip, '5' would replace the text and give "5"; instead it is
// appended at the cursor, still after the last digit.
TEST(PromptKeys, LeavingTheFieldEndsThePreselection) {
  PromptDialog dialog(AddLayout(), 100, 0, 99999);
  dialog.key(KeyTab);
  dialog.key(KeyShiftTab);
  EXPECT_EQ(dialog.focus(), PromptFocus::Field);
  dialog.key('5');
  EXPECT_EQ(dialog.field().text(), "1005");
}

TEST(PromptMouse, ButtonsCloseMarkAndField) {
  const PromptLayout l = AddLayout();
  const auto click = [](int col, int row) {
    MouseInfo m;
    m.col = col - 1;
    m.row = row - 1;
    m.leftClick = true;
    return m;
  };
  {
    PromptDialog dialog(l, 100, 0, 99999);
    dialog.key('8');
    const PromptReaction r = dialog.mouse(click(l.okCol + 1, l.buttonRow));
    EXPECT_EQ(r.kind, PromptReaction::Accept);
    EXPECT_EQ(r.value, 8);
  }
  {
    PromptDialog dialog(l, 100, 0, 99999);
    dialog.key('8');
    EXPECT_EQ(dialog.mouse(click(l.cancelCol + l.buttonWidth - 1, l.buttonRow)).kind,
              PromptReaction::Cancel);
  }
  {
    PromptDialog dialog(l, 100, 0, 99999);
    dialog.key('8');
    EXPECT_EQ(dialog.mouse(click(l.closeCol + 1, l.top)).kind, PromptReaction::Cancel);
  }
  {
    PromptDialog dialog(l, 100, 0, 99999);
    // A press moves the focus to OK without acting; the later release on the button acts, even
    // though leftClick is never set in this sequence.
    MouseInfo press = click(l.okCol, l.buttonRow);
    press.leftClick = false;
    press.leftPress = true;
    EXPECT_EQ(dialog.mouse(press).kind, PromptReaction::None) << "a press alone does not act";
    EXPECT_EQ(dialog.focus(), PromptFocus::Ok);
    MouseInfo release = press;
    release.leftPress = false;
    release.leftRelease = true;
    EXPECT_EQ(dialog.mouse(release).kind, PromptReaction::Accept) << "a slow click acts";
  }
  {
    PromptDialog dialog(l, 100, 0, 99999);
    // Tab first moves the focus to OK, so the click has to bring it back. Cells count from 0: a
    // click on fieldCol + 1 puts the cursor at 1, and one on fieldCol + 4 lies past "100" and is
    // held at 3.
    dialog.key(KeyTab);
    EXPECT_EQ(dialog.mouse(click(l.fieldCol + 1, l.fieldRow)).kind, PromptReaction::None);
    EXPECT_EQ(dialog.focus(), PromptFocus::Field);
    EXPECT_EQ(dialog.field().cursor(), 1);
    dialog.mouse(click(l.fieldCol + 4, l.fieldRow));
    EXPECT_EQ(dialog.field().cursor(), 3) << "past the text the cursor goes after it";
  }
  {
    PromptDialog dialog(l, 100, 0, 99999);
    // The four points are the window's corner, the shadow row under OK, the first cell after the
    // five of the field and a place outside the window.
    for (const MouseInfo& m : {click(l.left, l.top), click(l.okCol + 1, l.buttonRow + 1),
                               click(l.fieldCol + 5, l.fieldRow), click(1, 1)})
      EXPECT_EQ(dialog.mouse(m).kind, PromptReaction::None)
          << "col " << m.col + 1 << ", row " << m.row + 1;
    EXPECT_TRUE(dialog.field().selected()) << "clicks beside everything change nothing";
  }
}

// PromptNumber itself, driven through queued input without a terminal.
class PromptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    FillScreen(0x1F, 176);
    // Row 12 is the prompt's field row, so this text is covered while the window is open and has
    // to come back afterwards.
    WriteCentred(12, 0x4E, "something under the prompt");
    before = VisibleScreen();
  }
  static void Queue(const std::vector<int>& keys) {
    for (int key : keys) QueueInput(InputEvent{key, {}});
  }
  void ExpectScreenRestored(const char* what) {
    EXPECT_TRUE(VisibleScreen() == before) << what;
    EXPECT_TRUE(BaseScreen() == before) << what;
  }
  CellGrid before{1, 1};
};

// In the last script the sixth digit brings up a message, the first Enter closes it and the second
// accepts 12345, showing that the refused digit left the text alone.
TEST_F(PromptRun, AcceptsCancelsAndRestoresTheScreen) {
  using Outcome = PromptAnswer::Outcome;
  const struct {
    const char* what;
    std::vector<int> keys;
    Outcome outcome;
    std::int32_t value;  // when accepted
  } cases[] = {
      {"250 Enter", Typed("250\r"), Outcome::Accepted, 250},
      {"Enter on the default", Typed("\r"), Outcome::Accepted, 100},
      {"Esc", Keys({KeyEsc}), Outcome::Cancelled, 0},
      {"Alt+F3 after typing", {'7', AltF3}, Outcome::Cancelled, 0},
      {"empty field", Keys({KeyDel, KeyEnter}), Outcome::Accepted, 0},
      // The message box that follows a refused value is closed with Enter, then Esc.
      {"-5, the range message, Esc", Typed("-5\r\r\x1B"), Outcome::Cancelled, 0},
      {"full field, its message, Enter", Typed("12345" "6" "\r" "\r"), Outcome::Accepted, 12345},
  };
  for (const auto& c : cases) {
    Queue(c.keys);
    const PromptAnswer got = PromptNumber(20, 10, AddLabel, "AMOUNT", 100, 0, 99999);
    EXPECT_EQ(got.outcome, c.outcome) << c.what;
    EXPECT_EQ(got.accepted(), c.outcome == Outcome::Accepted) << c.what;
    if (c.outcome == Outcome::Accepted) {
      EXPECT_EQ(got.value, c.value) << c.what;
    }
    ExpectScreenRestored(c.what);
    // This presumes a hidden cursor when the case starts, since the fixture does not set one.
    EXPECT_FALSE(CurrentCursor().shown) << c.what << ": the cursor is put back as it was";
  }
}

TEST_F(PromptRun, WindowOffTheScreenCannotBeShown) {
  // No input is queued, so the call has to give up before it waits for a key. With this label the
  // window would run past column 80.
  EXPECT_EQ(PromptNumber(60, 10, LimitLabel, "MAX CREDITS", 20000, 0, 99999).outcome,
            PromptAnswer::Outcome::NotShown);
  ExpectScreenRestored("nothing drawn");
}

}  // namespace
}  // namespace screen
