// Code page 437: the one table from stored bytes to what the terminal shows. Pure: no curses.
#pragma once

#include <cstdint>

namespace screen {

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

}  // namespace screen
