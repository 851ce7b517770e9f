/*
 * Pins down how a DOS attribute byte becomes a terminal style in sixteen-colour, eight-colour and
 * monochrome modes, and how one of these modes is chosen. The three mapping tables run through one
 * helper, which compares styles as text so that a failure reads plainly. A sweep over all 256
 * attributes then bounds the colour numbers in the two colour modes, catching values the tables
 * leave out.
 */
#include "screen/attributes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace screen {
namespace {

// Only the fields printed here take part in the comparisons. The longest text, two
// eleven-character numbers and all three words, is 52 characters, so the buffer never cuts it
// short.
std::string Show(const TermStyle& s) {
  char text[96];
  std::snprintf(text, sizeof text, "fg %d bg %d%s%s%s", s.fg, s.bg, s.bold ? " bold" : "",
                s.reverse ? " reverse" : "", s.invisible ? " invisible" : "");
  return text;
}

struct Row {
  int attr;
  TermStyle expected;
};

void ExpectTable(ColourMode mode, std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(Show(MapAttribute(static_cast<Attr>(row.attr), mode)), Show(row.expected))
        << "attribute 0x" << std::hex << row.attr;
  }
}

// ANSI numbers: 0 black, 1 red, 2 green, 3 brown/yellow, 4 blue, 5 magenta, 6 cyan, 7 grey.
TEST(MapAttribute, SixteenColoursAreExact) {
  // DOS and ANSI swap the red and blue bits: 0x1E is foreground 14, brown 6 plus 8, giving ANSI 3
  // + 8 = 11, on DOS blue 1, ANSI 4. Hidden cells get foreground 0, or 7 on black, so the two
  // numbers still differ.
  ExpectTable(ColourMode::Colour16, {
      {0x1F, {15, 4}},  // bright white on blue: the frame
      {0x17, {7, 4}},
      {0x1E, {11, 4}},  // DOS yellow (brown + bright)
      {0x1C, {9, 4}},   // DOS light red
      {0x3F, {15, 6}},
      {0x3E, {11, 6}},
      {0x07, {7, 0}},
      {0x0F, {15, 0}},
      {0x70, {0, 7}},
      {0x4F, {15, 1}},
      {0x30, {0, 6}},
      {0x2F, {15, 2}},
      {0x52, {2, 5}},
      {0x08, {8, 0}},   // dark grey is not black
      {0x9F, {15, 12}}, // the top bit brightens the background; nothing blinks
      {0x00, {7, 0, false, false, true}},  // a colour on itself: a blank
      {0x66, {0, 3, false, false, true}},
      {0xFF, {0, 15, false, false, true}},
      {0x77, {0, 7, false, false, true}},
  });
}

TEST(MapAttribute, EightColoursTurnBrightIntoBold) {
  // Whether a cell is hidden is decided after brightness is dropped from the background: 0xF7
  // becomes 7 on 7 and is hidden, while 0x7F stays visible because its foreground is bold.
  ExpectTable(ColourMode::Colour8, {
      {0x1F, {7, 4, true}},
      {0x17, {7, 4}},
      {0x1E, {3, 4, true}},
      {0x1C, {1, 4, true}},
      {0x3F, {7, 6, true}},
      {0x3E, {3, 6, true}},
      {0x07, {7, 0}},
      {0x0F, {7, 0, true}},
      {0x70, {0, 7}},
      {0x4F, {7, 1, true}},
      {0x30, {0, 6}},
      {0x9F, {7, 4, true}},  // a bright background becomes its dark colour
      {0xF0, {0, 7}},
      {0x08, {0, 0, true}},  // dark grey on black still shows, as bold black
      {0x7F, {7, 7, true}},
      {0x00, {7, 0, false, false, true}},
      {0x80, {7, 0, false, false, true}},
      {0xF7, {0, 7, false, false, true}},
  });
}

TEST(MapAttribute, MonochromeFollowsTheMonochromeAdapter) {
  // Colours stay at -1, the terminal's defaults. 0x30 is black on cyan yet not reversed; the
  // foreground's bright bit alone gives 0x1F its bold.
  ExpectTable(ColourMode::Mono, {
      {0x07, {-1, -1}},
      {0x0F, {-1, -1, true}},
      {0x70, {-1, -1, false, true}},
      {0x78, {-1, -1, true, true}},
      {0xF0, {-1, -1, false, true}},
      {0x00, {-1, -1, false, false, true}},
      {0x08, {-1, -1, false, false, true}},
      {0x80, {-1, -1, false, false, true}},
      {0x1F, {-1, -1, true}},
      {0x17, {-1, -1}},
      {0x1E, {-1, -1, true}},
      {0x3F, {-1, -1, true}},
      {0x30, {-1, -1}},
      {0x4F, {-1, -1, true}},
      {0x01, {-1, -1}},
  });
}

TEST(MapAttribute, ColourModesNeverUseTheDefaultColours) {
  for (ColourMode mode : {ColourMode::Colour16, ColourMode::Colour8}) {
    // Eight-colour mode must carry brightness as bold, so a number above 7 is wrong there.
    const int top = mode == ColourMode::Colour16 ? 15 : 7;
    for (int a = 0; a < 256; ++a) {
      const TermStyle s = MapAttribute(static_cast<Attr>(a), mode);
      EXPECT_TRUE(s.fg >= 0 && s.fg <= top && s.bg >= 0 && s.bg <= top && !s.reverse)
          << "attribute 0x" << std::hex << a << ": " << Show(s);
    }
  }
}

// A null noColor stands for an unset variable, and an empty one counts the same; other text forces
// monochrome whatever the colour count. The pair 15 and 16 fixes the edge between the colour
// modes.
TEST(ChooseColourMode, ByColourCountAndNoColor) {
  struct Case {
    int colours;
    const char* noColor;
    ColourMode expected;
  } cases[] = {
      {256, nullptr, ColourMode::Colour16}, {16, nullptr, ColourMode::Colour16},
      {88, nullptr, ColourMode::Colour16},  {8, nullptr, ColourMode::Colour8},
      {15, nullptr, ColourMode::Colour8},   {2, nullptr, ColourMode::Mono},
      {0, nullptr, ColourMode::Mono},       {-1, nullptr, ColourMode::Mono},
      {256, "", ColourMode::Colour16},      {8, "", ColourMode::Colour8},
      {256, "1", ColourMode::Mono},         {8, "yes", ColourMode::Mono},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseColourMode(c.colours, c.noColor), c.expected)
        << c.colours << " colours, NO_COLOR " << (c.noColor ? c.noColor : "unset");
  }
}

}  // namespace
}  // namespace screen
