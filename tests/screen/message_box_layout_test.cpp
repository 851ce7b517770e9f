// The message box without a terminal: its mark-up, its geometry and what it draws.
#include "screen/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace screen {
namespace {

// A line's highlight flags as text: '#' highlighted, '.' not.
std::string Mask(const MessageLine& line) {
  std::string mask;
  for (const bool high : line.highlighted) mask += high ? '#' : '.';
  return mask;
}

TEST(MessageBoxMarkup, LinesCentringAndHighlight) {
  struct Line {
    const char* text;
    const char* mask;
    bool centred;
  };
  const struct {
    const char* markup;
    std::vector<Line> lines;
  } cases[] = {
      {"", {{"", "", false}}},
      {"One line", {{"One line", "........", false}}},
      {"a||b", {{"a", ".", false}, {"", "", false}, {"b", ".", false}}},
      {"|", {{"", "", false}, {"", "", false}}},
      {"^Mid|Left", {{"Mid", "...", true}, {"Left", "....", false}}},
      {"a^b", {{"a^b", "...", false}}},  // only a leading "^" centres
      {"x~yz~w", {{"xyzw", ".##.", false}}},
      // A highlight left open ends with its line: the next starts plain.
      {"~open|shut", {{"open", "####", false}, {"shut", "....", false}}},
      {"^~^~", {{"^", "#", true}}},
      {"~~", {{"", "", false}}},
  };
  for (const auto& c : cases) {
    const std::vector<MessageLine> lines = ParseMessageMarkup(c.markup);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.markup;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.lines[i].text) << c.markup << " line " << i;
      EXPECT_EQ(Mask(lines[i]), c.lines[i].mask) << c.markup << " line " << i;
      EXPECT_EQ(lines[i].centred, c.lines[i].centred) << c.markup << " line " << i;
    }
  }
}

TEST(MessageBoxLayout, SizeAndPlaceOnTheScreen) {
  const std::string longTitle(30, 't');
  const std::string tooLongTitle(100, 't');
  const std::string wide(200, 'w');
  const std::string wideCentred = "^" + wide;
  std::string tall;
  for (int i = 0; i < 40; ++i) tall += "line|";
  const struct {
    const char* what;
    std::string title, markup;
    int left, top, cols, rows;
    std::size_t lines;
    int titleCol, buttonCol, buttonRow;
    std::vector<int> lineCols, lineLengths;  // of the first lines
  } cases[] = {
      // Widest line 15: 15 + 4 + 4 columns, three lines + 6 rows, centred on 80 x 25.
      {"three lines", " Tallivox ", "^Line one||Plain ~high~ text", 28, 8, 23, 9, 3, 6, 8, 6,
       {7, 4, 4}, {8, 0, 15}},
      // The button and its margins set the least width: 6 + 2 + 8.
      {"a short text", " T ", "a", 32, 9, 16, 7, 1, 6, 5, 4, {4}, {1}},
      {"an empty text", " T ", "", 32, 9, 16, 7, 1, 6, 5, 4, {4}, {0}},
      // A title needs four columns more than itself, less the two indents.
      {"a long title", longTitle, "x", 23, 9, 34, 7, 1, 2, 14, 4, {4}, {1}},
      // At most 78 columns, for the shadow; the line cut at the right frame's inside.
      {"a wide line", " Wide ", wide, 1, 9, 78, 7, 1, 36, 36, 4, {4}, {73}},
      {"a wide centred line", " Wide ", wideCentred, 1, 9, 78, 7, 1, 36, 36, 4, {2}, {73}},
      {"a title too long", tooLongTitle, "x", 1, 9, 78, 7, 1, 1, 36, 4, {4}, {1}},
      // At most 18 lines: the box and its shadow row fit the screen.
      {"too many lines", " Tall ", tall, 32, 0, 16, 24, 18, 5, 5, 21, {4, 4}, {4, 4}},
  };
  for (const auto& c : cases) {
    const MessageBoxLayout l = ComputeMessageBoxLayout(c.title, c.markup);
    EXPECT_EQ(l.left, c.left) << c.what;
    EXPECT_EQ(l.top, c.top) << c.what;
    EXPECT_EQ(l.cols, c.cols) << c.what;
    EXPECT_EQ(l.rows, c.rows) << c.what;
    EXPECT_EQ(l.lines.size(), c.lines) << c.what;
    EXPECT_EQ(l.titleCol, c.titleCol) << c.what;
    EXPECT_EQ(l.title, c.title.substr(0, static_cast<std::size_t>(c.cols - 2))) << c.what;
    EXPECT_EQ(l.buttonCol, c.buttonCol) << c.what;
    EXPECT_EQ(l.buttonRow, c.buttonRow) << c.what;
    EXPECT_EQ(l.buttonCols, 6) << c.what;
    ASSERT_GE(l.lineCols.size(), c.lineCols.size()) << c.what;
    for (std::size_t i = 0; i < c.lineCols.size(); ++i) {
      EXPECT_EQ(l.lineCols[i], c.lineCols[i]) << c.what << " line " << i;
      EXPECT_EQ(l.lineLengths[i], c.lineLengths[i]) << c.what << " line " << i;
    }
  }
}

TEST(MessageBoxLayout, TheButtonIsWhereTheBoxDrawsIt) {
  const MessageBoxLayout l = ComputeMessageBoxLayout(" Tallivox ", "^Line one||Plain ~high~ text");
  // Screen columns 36-41 (0-based) of row 14.
  EXPECT_TRUE(l.onButton(36, 14));
  EXPECT_TRUE(l.onButton(41, 14));
  EXPECT_FALSE(l.onButton(35, 14));
  EXPECT_FALSE(l.onButton(42, 14));  // the button's shadow
  EXPECT_FALSE(l.onButton(38, 13));
  EXPECT_FALSE(l.onButton(38, 15));
}

// The box as drawn: a picture of its bytes and one of its attributes, one string per row.
// Picture: A B C D the double corners, = and ! the double lines, _ and ^ the lower and upper
// half blocks. Attributes: b body, f frame, t title, h highlight, k button, s button shadow.
std::uint8_t PictureByte(char c) {
  switch (c) {
    case 'A': return 201;
    case 'B': return 187;
    case 'C': return 200;
    case 'D': return 188;
    case '=': return 205;
    case '!': return 186;
    case '_': return 220;
    case '^': return 223;
    default: return static_cast<std::uint8_t>(c);
  }
}

TEST(MessageBoxDraw, EveryCellInColourAndInMonochrome) {
  const std::vector<std::string> picture = {
      "A===== T ======B",
      "!              !",
      "!      Hi      !",
      "!   abc        !",
      "!              !",
      "!      OK  _   !",
      "!     ^^^^^^   !",
      "C==============D",
  };
  const std::vector<std::string> attrs = {
      "fffffftttfffffff",
      "fbbbbbbbbbbbbbbf",
      "fbbbbbbbbbbbbbbf",
      "fbbbbhbbbbbbbbbf",
      "fbbbbbbbbbbbbbbf",
      "fbbbbkkkkkksbbbf",
      "fbbbbbssssssbbbf",
      "ffffffffffffffff",
  };
  const struct {
    ColourMode mode;
    Attr body, frame, title, highlight, button, shadow;
  } looks[] = {
      {ColourMode::Colour16, 0x70, 0x7F, 0x7F, 0x71, 0x2F, 0x70},
      {ColourMode::Colour8, 0x70, 0x7F, 0x7F, 0x71, 0x2F, 0x70},
      {ColourMode::Mono, 0x07, 0x0F, 0x0F, 0x0F, 0x70, 0x07},
  };
  const MessageBoxLayout layout = ComputeMessageBoxLayout(" T ", "^Hi|a~b~c");
  ASSERT_EQ(layout.cols, 16);
  ASSERT_EQ(layout.rows, 8);
  for (const auto& look : looks) {
    CellGrid grid(layout.cols, layout.rows, Cell{'?', 0x4E});
    DrawMessageBox(grid, layout, look.mode);
    for (int y = 0; y < layout.rows; ++y) {
      for (int x = 0; x < layout.cols; ++x) {
        const char a = attrs[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        const Attr attr = a == 'f'   ? look.frame
                          : a == 't' ? look.title
                          : a == 'h' ? look.highlight
                          : a == 'k' ? look.button
                          : a == 's' ? look.shadow
                                     : look.body;
        const Cell want{PictureByte(picture[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]),
                        attr};
        EXPECT_EQ(grid.at(x, y), want) << "mode " << static_cast<int>(look.mode) << ", column "
                                       << x << ", row " << y;
      }
    }
  }
}

}  // namespace
}  // namespace screen
