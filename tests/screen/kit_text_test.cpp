// The kit's pure text services for other faces than the screen.
#include <string>

#include <gtest/gtest.h>

#include "screen/kit.h"

namespace {

TEST(Utf8FromCp437, EveryByteBecomesItsGlyphAndTheWayBackIsExact) {
  EXPECT_EQ(screen::Utf8FromCp437("Sysop"), "Sysop");
  EXPECT_EQ(screen::Utf8FromCp437("\x81\x94\xE1"), "\xC3\xBC\xC3\xB6\xC3\x9F");  // üöß
  EXPECT_EQ(screen::Utf8FromCp437(std::string("\0\x01\x1b\x7f", 4)),
            " \xE2\x98\xBA\xE2\x86\x90\xE2\x8C\x82");  // blank, smiley, left arrow, house
  // Every byte from 1 to 254 (0 and 255 both show a blank) comes back through the other
  // direction, so the glyphs are the table's own.
  std::string all;
  for (int b = 1; b < 255; ++b) all += static_cast<char>(b);
  const std::string utf8 = screen::Utf8FromCp437(all);
  EXPECT_EQ(utf8.find_first_of(std::string("\x1b\x07\x09\x0a\x0d\x7f", 6)), std::string::npos);
  EXPECT_EQ(screen::Cp437FromUtf8(utf8), all);
}

TEST(CheckNumber, TheNumberPromptsOwnRules) {
  const struct {
    const char* text;
    screen::NumberCheck::Kind kind;
    std::int32_t value;
  } cases[] = {
      {"250", screen::NumberCheck::Accepted, 250},
      {"0", screen::NumberCheck::Accepted, 0},
      {"", screen::NumberCheck::Accepted, 0},
      {"99999", screen::NumberCheck::Accepted, 99999},
      {"100000", screen::NumberCheck::OutOfRange, 0},
      {"-5", screen::NumberCheck::OutOfRange, 0},
      {"1.5", screen::NumberCheck::NotWhole, 0},
      {"1E3", screen::NumberCheck::NotWhole, 0},
      {"-", screen::NumberCheck::NotWhole, 0},
  };
  for (const auto& c : cases) {
    const screen::NumberCheck check = screen::CheckNumber(c.text, 0, 99999);
    EXPECT_EQ(check.kind, c.kind) << c.text;
    EXPECT_EQ(check.value, c.value) << c.text;
  }
}

}  // namespace
