// The one table from DOS attribute bytes to terminal colours. Pure: no curses.
#pragma once

#include "screen/attr.h"

namespace screen {

enum class ColourMode {
  Colour16,  // the terminal has 16 colours or more: every attribute exactly
  Colour8,   // 8 colours: a bright foreground becomes bold, a bright background its dark colour
  Mono,      // no colours, or NO_COLOR set: DOS monochrome rules (intensity, reverse)
};

// What a terminal cell is drawn with. fg and bg are ANSI colour numbers (0 black, 1 red,
// 2 green, 3 yellow/brown, 4 blue, 5 magenta, 6 cyan, 7 white, +8 bright), or -1 for the
// terminal's default in Mono mode.
struct TermStyle {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool reverse = false;
  bool invisible = false;
  bool operator==(const TermStyle&) const = default;
};

TermStyle MapAttribute(Attr attr, ColourMode mode);

// colours: the terminal's colour count (0 when it has none). noColor: the value of NO_COLOR,
// or nullptr when unset; any non-empty value asks for monochrome.
ColourMode ChooseColourMode(int colours, const char* noColor);

}  // namespace screen
