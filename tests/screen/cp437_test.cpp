/*
 * Pins the conversions between code page 437 bytes and Unicode, ASCII and line-drawing letters,
 * using hand-picked tables plus loops over whole byte ranges. The loops state general rules such
 * as no control characters and no repeated glyphs, while the tables fix individual results. The
 * reverse direction is checked against the forward one by a round trip, so a changed glyph has to
 * agree in both. UTF-8 decoding is tested last, on malformed input as well as on valid text.
 */
#include "screen/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace screen {
namespace {

// Names a code point in failure messages, where the raw character could be invisible. Four digits
// is a minimum width: 0x41 gives U+0041, 0x1F600 gives U+1F600.
std::string Hex(char32_t ch) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(ch));
  return text;
}

TEST(Cp437ToUnicode, KnownGlyphs) {
  struct Case {
    int byte;
    char32_t expected;
  } cases[] = {
      {0, U' '},        {1, U'\u263A'},   {2, U'\u263B'},   {7, U'\u2022'},   {13, U'\u266A'},
      {16, U'\u25BA'},  {17, U'\u25C4'},  {27, U'\u2190'},  {31, U'\u25BC'},  {32, U' '},
      {65, U'A'},       {126, U'~'},      {127, U'\u2302'}, {0x80, U'\u00C7'}, {0x81, U'\u00FC'},
      {0x8E, U'\u00C4'}, {0x9A, U'\u00DC'}, {0xA5, U'\u00D1'}, {176, U'\u2591'}, {177, U'\u2592'},
      {178, U'\u2593'}, {179, U'\u2502'}, {196, U'\u2500'}, {205, U'\u2550'}, {201, U'\u2554'},
      {219, U'\u2588'}, {220, U'\u2584'}, {223, U'\u2580'}, {225, U'\u00DF'}, {250, U'\u00B7'},
      {254, U'\u25A0'}, {255, U' '},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Cp437ToUnicode(static_cast<std::uint8_t>(c.byte))), Hex(c.expected))
        << "byte " << c.byte;
  }
}

TEST(Cp437ToUnicode, PrintableAsciiIsItself) {
  for (int b = 32; b < 127; ++b) {
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(b)), static_cast<char32_t>(b)) << "byte " << b;
  }
}

// Nothing that reaches the terminal may be a control character, in either form.
TEST(Cp437ToUnicode, NeverAControlCharacterAndNeverTheSameGlyphTwice) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t ch = Cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_FALSE(ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) << "byte " << b << " gives " << Hex(ch);
    // Bytes 0 and 255 show as a space, just as 32 does, so they would count as repeats; leaving
    // them out lets 32 insert the space once.
    if (b != 0 && b != 255) {
      EXPECT_TRUE(seen.insert(ch).second) << "byte " << b << " repeats " << Hex(ch);
    }
  }
}

TEST(Cp437ToAscii, AlwaysPrintable) {
  for (int b = 0; b < 256; ++b) {
    const char c = Cp437ToAscii(static_cast<std::uint8_t>(b));
    // Holds whether char is signed or not: a result of 0x80 or above is either negative or beyond
    // 0x7E, and fails both ways.
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << b << " gives " << static_cast<int>(c);
  }
}

TEST(Cp437ToAscii, StandIns) {
  struct Case {
    int byte;
    char expected;
  } cases[] = {{0, ' '},   {16, '>'},  {17, '<'},  {27, '<'},  {65, 'A'},  {0x81, 'u'},
               {0x9A, 'U'}, {176, '#'}, {178, '#'}, {179, '|'}, {196, '-'}, {218, '+'},
               {219, '#'}, {223, '#'}, {250, '.'}, {255, ' '}};
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToAscii(static_cast<std::uint8_t>(c.byte)), c.expected) << "byte " << c.byte;
  }
}

TEST(Cp437ToAcs, LineDrawingLetters) {
  struct Case {
    int byte;
    // Zero means the byte has no line-drawing letter.
    char expected;
  } cases[] = {{176, 'a'}, {177, 'a'}, {178, 'a'}, {196, 'q'}, {205, 'q'}, {179, 'x'},
               {218, 'l'}, {191, 'k'}, {192, 'm'}, {217, 'j'}, {197, 'n'}, {250, '~'},
               {65, 0},    {223, 0},   {16, 0},    {0x81, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToAcs(static_cast<std::uint8_t>(c.byte)), c.expected) << "byte " << c.byte;
  }
}

TEST(Cp437FromUnicode, RoundTripsEveryGlyph) {
  for (int b = 1; b < 255; ++b) {
    // Bytes 0, 32 and 255 share the space glyph, so the way back cannot tell them apart; the
    // checks after the loop settle each one.
    if (b == 32) continue;
    EXPECT_EQ(Cp437FromUnicode(Cp437ToUnicode(static_cast<std::uint8_t>(b))), b) << "byte " << b;
  }
  EXPECT_EQ(Cp437FromUnicode(U' '), 32);
  EXPECT_EQ(Cp437FromUnicode(U'\u00A0'), 255);
  EXPECT_EQ(Cp437FromUnicode(U'\0'), 0);
}

TEST(Cp437FromUnicode, AsciiIdentityAndMissingCharacters) {
  // Control codes keep their own value although their bytes draw glyphs: both U+0007 and U+2022
  // come back as 7.
  for (char32_t c = 0; c < 128; ++c) EXPECT_EQ(Cp437FromUnicode(c), static_cast<int>(c)) << Hex(c);
  // A missing character gives -1 rather than 0, because 0 is the valid answer for U+0000.
  for (char32_t c : {U'\u20AC', U'\u00E3', U'\u4E2D', U'\U0001F600', U'\u0080', U'\u00FE'}) {
    EXPECT_EQ(Cp437FromUnicode(c), -1) << Hex(c);
  }
}

// The number of question marks shows how much input each error uses up: the three bytes of a
// surrogate give one, the two of an overlong slash give two, and a lead byte without its
// continuation leaves the next character to be read normally.
TEST(Cp437FromUtf8, MapsWhatCodePage437HasAndMarksTheRest) {
  struct Case {
    const char* utf8;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"C:\\RA\\MSGBASE\\", "C:\\RA\\MSGBASE\\"},
      {"J\xC3\xBCrgen", "J\x81rgen"},
      {"\xE2\x96\x91\xE2\x94\x80\xC2\xB7", "\xB0\xC4\xFA"},
      {"\xE2\x82\xAC", "?"},                       // the euro sign: not in code page 437
      {"\xF0\x9F\x98\x80!", "?!"},                 // beyond the BMP
      {"a\xFF" "b", "a?b"},                         // not UTF-8 at all
      {"\xC3", "?"},                                // cut short
      {"\xC3\x28", "?("},                           // a lead byte without its continuation
      {"\xC0\xAF", "??"},                           // an overlong slash
      {"\xED\xA0\x80", "?"},                        // a surrogate
      {"\xC2\xA0", "\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437FromUtf8(c.utf8), c.expected) << "input \"" << c.utf8 << "\"";
  }
}

}  // namespace
}  // namespace screen
