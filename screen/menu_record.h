// The pick menu's record: what a caller fills in before DisplayMenu. Depends only on the
// attribute byte, so the pure menu model and drawing can name it without the front header.
#pragma once

#include <array>
#include <string>

#include "screen/attr.h"

namespace screen {

enum class LabelStyle { None, Digits, Letters, FunctionKeys, FirstCapital };

// Pick hook: called with the highlighted pick and a code preset to 0; a hook that sets the
// code ends the menu with it.
using PickHook = void (*)(int pick, int& code);
// Key hook: called with every key the menu reads before the menu acts on it; a hook that
// sets the code ends the menu with it.
using KeyHook = void (*)(int key, int& code);

inline constexpr int MaxPicks = 30;
inline constexpr int MaxPickLength = 40;

struct MenuColours {
  Attr box = 0x1E;        // box body and pick labels
  Attr frame = 0x1C;      // top bar and heading rule
  Attr text = 0x1F;       // headings and pick texts
  Attr highlight = 0x3F;  // highlighted pick text
  Attr highlightLabel = 0x3E;
};

struct MenuRecord {
  std::string heading1;
  std::string heading2;
  std::array<std::string, MaxPicks> picks;  // empty text: a blank row that cannot be chosen
  int pickCount = 0;
  int picksPerLine = 1;
  LabelStyle labels = LabelStyle::None;
  int left = 0;  // 0 = centred
  int top = 0;   // 0 = centred
  bool topBar = false;
  bool headingRule = false;
  bool shadow = false;
  MenuColours colours;
  int margin = 5;
  bool escEnds = true;  // false: Esc moves the highlight to the last pick
  KeyHook keyHook = nullptr;
  PickHook pickHook = nullptr;
};

}  // namespace screen
