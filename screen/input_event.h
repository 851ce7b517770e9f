// What the kit's input hands out: key codes and mouse events. Depends on nothing, so the
// pure menu and prompt models can name them without the terminal layer.
#pragma once

namespace screen {

// Key codes above the byte range, for input events.
enum Key : int {
  KeyBackspace = 8,
  KeyTab = 9,
  KeyEnter = 13,
  KeyEsc = 27,
  KeyCtrlE = 5,
  KeyUp = 0x101,
  KeyDown,
  KeyLeft,
  KeyRight,
  KeyHome,
  KeyEnd,
  KeyPgUp,
  KeyPgDn,
  KeyIns,
  KeyDel,
  KeyShiftTab,
  KeyF1 = 0x201,  // KeyF1 + n - 1 for Fn, n = 1..12
  KeyAltF1 = 0x221,  // KeyAltF1 + n - 1
  KeyAltA = 0x301,  // KeyAltA + letter - 'a' for Alt+letter
  KeyMouse = 0x400,
  KeyOther = 0x401,  // a key the kit has no use for
};

// The key code of Alt with a letter, 'a' to 'z'.
constexpr int KeyAlt(char letter) { return KeyAltA + (letter - 'a'); }

struct MouseInfo {
  int col = 0;  // 0-based screen position
  int row = 0;
  bool leftPress = false;
  bool leftRelease = false;
  bool leftClick = false;
  bool leftDoubleClick = false;
};

struct InputEvent {
  int key = KeyOther;  // a byte 1-255, a Key, or KeyMouse
  MouseInfo mouse;     // valid when key == KeyMouse
  // Part of a bracketed paste, not typed: only the amount field takes such characters.
  bool pasted = false;
};

}  // namespace screen
