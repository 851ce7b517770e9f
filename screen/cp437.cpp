#include "screen/cp437.h"
#include "screen/utf8.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace screen {

namespace {

// What the IBM PC's character ROM drew for each byte. The control range 1-31 and 127 are the
// ROM's glyphs, not control functions: a user name holding ESC shows an arrow and does nothing.
// 0 and 255 draw as blanks (255 is the no-break space).
constexpr std::array<char32_t, 256> Glyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',  U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0',  U'1', U'2', U'3', U'4', U'5', U'6', U'7',  U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@',  U'A', U'B', U'C', U'D', U'E', U'F', U'G',  U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P',  U'Q', U'R', U'S', U'T', U'U', U'V', U'W',  U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`',  U'a', U'b', U'c', U'd', U'e', U'f', U'g',  U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p',  U'q', U'r', U's', U't', U'u', U'v', U'w',  U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U' ',
};

// Plain ASCII stand-ins, for a locale that cannot show the glyphs: accented letters lose their
// accents, lines become - | +, blocks and shades #, arrows and triangles point with < > ^ v.
constexpr char AsciiHigh[129] =
    "CueaaaaceeeiiiAA"  // 0x80
    "EaAooouuyOUcLYPf"  // 0x90
    "aiounNao?--?" "?!<>"  // 0xA0
    "###|++++++|+++++"  // 0xB0
    "++++-++++++++=++"  // 0xC0
    "+++++++++++#####"  // 0xD0
    "aBGpSsmtFTOdifeU"  // 0xE0
    "=+><||/~o..vn2# ";  // 0xF0

constexpr char AsciiLow[33] =
    " oo*****#o#mf!!*"  // 0x00
    "><|!PS-|^v><L-^v";  // 0x10

// The DOS glyphs that the VT100 line-drawing set can stand in for, as the letters of the
// ACS_ names. The double lines have no VT100 form and fall back to single ones.
constexpr std::pair<std::uint8_t, char> AcsPairs[] = {
    {4, '`'},    {7, '~'},    {24, '-'},   {25, '.'},   {26, '+'},   {27, ','},
    {156, '}'},  {176, 'a'},  {177, 'a'},  {178, 'a'},  {179, 'x'},  {180, 'u'},
    {181, 'u'},  {182, 'u'},  {183, 'k'},  {184, 'k'},  {185, 'u'},  {186, 'x'},
    {187, 'k'},  {188, 'j'},  {189, 'j'},  {190, 'j'},  {191, 'k'},  {192, 'm'},
    {193, 'v'},  {194, 'w'},  {195, 't'},  {196, 'q'},  {197, 'n'},  {198, 't'},
    {199, 't'},  {200, 'm'},  {201, 'l'},  {202, 'v'},  {203, 'w'},  {204, 't'},
    {205, 'q'},  {206, 'n'},  {207, 'v'},  {208, 'v'},  {209, 'w'},  {210, 'w'},
    {211, 'm'},  {212, 'm'},  {213, 'l'},  {214, 'l'},  {215, 'n'},  {216, 'n'},
    {217, 'j'},  {218, 'l'},  {227, '{'},  {241, 'g'},  {242, 'z'},  {243, 'y'},
    {248, 'f'},  {249, '~'},  {250, '~'},
};

struct Reverse {
  char32_t ch;
  std::uint8_t byte;
};

constexpr std::array<Reverse, 256> MakeReverse() {
  std::array<Reverse, 256> table{};
  for (std::size_t i = 0; i < 256; ++i) table[i] = {Glyphs[i], static_cast<std::uint8_t>(i)};
  // The glyph table draws 0 and 255 as blanks; what they stand for is the control character
  // and the no-break space.
  table[0].ch = U'\0';
  table[255].ch = U'\u00A0';
  // Sorted by code point for a binary search.
  for (std::size_t i = 1; i < 256; ++i) {
    for (std::size_t j = i; j > 0 && table[j].ch < table[j - 1].ch; --j) {
      Reverse t = table[j];
      table[j] = table[j - 1];
      table[j - 1] = t;
    }
  }
  return table;
}

constexpr std::array<Reverse, 256> ReverseTable = MakeReverse();

// Each glyph's UTF-8, worked out once.
constexpr std::array<Utf8Glyph, 256> MakeUtf8Glyphs() {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t i = 0; i < 256; ++i) {
    const char32_t cp = Glyphs[i];
    Utf8Glyph& g = table[i];
    if (cp < 0x80) {
      g.bytes[0] = static_cast<char>(cp);
      g.length = 1;
    } else if (cp < 0x800) {
      g.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      g.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      g.length = 2;
    } else {
      g.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      g.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      g.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      g.length = 3;
    }
  }
  return table;
}

constexpr std::array<Utf8Glyph, 256> Utf8Glyphs = MakeUtf8Glyphs();

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t byte) { return Glyphs[byte]; }

char Cp437ToAscii(std::uint8_t byte) {
  if (byte < 32) return AsciiLow[byte];
  if (byte < 127) return static_cast<char>(byte);
  if (byte == 127) return '^';
  return AsciiHigh[byte - 128];
}

char Cp437ToAcs(std::uint8_t byte) {
  for (const auto& [b, letter] : AcsPairs) {
    if (b == byte) return letter;
  }
  return 0;
}

int Cp437FromUnicode(char32_t ch) {
  if (ch < 128) return static_cast<int>(ch);
  auto it = std::lower_bound(ReverseTable.begin(), ReverseTable.end(), ch,
                             [](const Reverse& r, char32_t c) { return r.ch < c; });
  if (it != ReverseTable.end() && it->ch == ch) return it->byte;
  return -1;
}

std::string Cp437FromUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8::Decoded ch = utf8::DecodeAt(utf8, i);
    const int byte = ch.valid ? Cp437FromUnicode(ch.cp) : -1;
    out += byte < 0 ? '?' : static_cast<char>(byte);
    i += ch.length;
  }
  return out;
}

const Utf8Glyph& Utf8GlyphOf(std::uint8_t byte) { return Utf8Glyphs[byte]; }

std::string Utf8FromCp437(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char byte : cp437) {
    const Utf8Glyph& glyph = Utf8GlyphOf(static_cast<std::uint8_t>(byte));
    out.append(glyph.bytes, glyph.length);
  }
  return out;
}

}  // namespace screen
