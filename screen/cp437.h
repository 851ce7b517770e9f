// Code page 437: the one table from stored bytes to what the terminal shows. Pure: no curses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace screen {

// The bytes the kit draws its boxes, bars and marks with, named once.
namespace glyph {
inline constexpr std::uint8_t RightTriangle = 16;  // the monochrome menu's highlight marks
inline constexpr std::uint8_t LeftTriangle = 17;
inline constexpr std::uint8_t LightShade = 176;    // the screen background
inline constexpr std::uint8_t VerticalLine = 179;
inline constexpr std::uint8_t TopRightCorner = 191;
inline constexpr std::uint8_t BottomLeftCorner = 192;
inline constexpr std::uint8_t HorizontalLine = 196;
inline constexpr std::uint8_t DoubleTopRight = 187;
inline constexpr std::uint8_t DoubleBottomRight = 188;
inline constexpr std::uint8_t DoubleVertical = 186;
inline constexpr std::uint8_t DoubleBottomLeft = 200;
inline constexpr std::uint8_t DoubleTopLeft = 201;
inline constexpr std::uint8_t DoubleHorizontal = 205;
inline constexpr std::uint8_t BottomRightCorner = 217;
inline constexpr std::uint8_t TopLeftCorner = 218;
inline constexpr std::uint8_t LowerHalfBlock = 220;
inline constexpr std::uint8_t UpperHalfBlock = 223;
inline constexpr std::uint8_t MiddleDot = 250;
inline constexpr std::uint8_t SmallSquare = 254;
}  // namespace glyph

// The glyph a DOS screen showed for each byte, control bytes included (1 is a smiley, 27 the
// left arrow, 127 a house); byte 0 shows as a blank.
char32_t Cp437ToUnicode(std::uint8_t byte);

// For a terminal whose locale cannot show Unicode: a printable ASCII stand-in for every byte
// (for example '#' for the shade blocks, '-' for horizontal lines, '>' and '<' for the
// triangles, '.' for the middle dot, '?' where nothing fits). Never a control character.
char Cp437ToAscii(std::uint8_t byte);

// Which curses alternate-character-set glyph stands in for a byte in a non-UTF-8 locale, as
// the letter of its ACS_ name in the VT100 set ('a' checkerboard, 'q' horizontal line, ...),
// or 0 when the byte has none and Cp437ToAscii is used instead.
char Cp437ToAcs(std::uint8_t byte);

// The byte whose glyph is this character, or -1 when code page 437 lacks it.
int Cp437FromUnicode(char32_t ch);

// Converts text from the environment (UTF-8 on a sane Linux host) to code page 437 bytes for
// display; characters that code page 437 lacks, and bytes that are not UTF-8, become '?'.
std::string Cp437FromUtf8(std::string_view utf8);

}  // namespace screen
