// The text-mode kit and text console: everything the credit utility draws or reads goes
// through here. This is the only header of screen/ that app/ includes; it names no curses
// type, so app/ never sees curses.
//
// Model: an 80 x 25 screen of cells, counted from 1, each holding a code page 437 byte and a
// DOS attribute byte (background in the high nibble, foreground in the low one). Every text
// passed in is code page 437 bytes; the kit maps each byte through one table at the output
// edge, so no byte from a data file ever reaches the terminal raw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace screen {

inline constexpr int ScreenCols = 80;
inline constexpr int ScreenRows = 25;

using Attr = std::uint8_t;
// Given to FillScreen, ClearRow or WriteCentred: write characters only, keep each cell's
// attribute.
inline constexpr Attr KeepAttr = 0;

// ---------------------------------------------------------------------------------------------
// Session: initialises the terminal, keyboard and mouse on construction and restores the
// terminal on destruction. Exactly one exists, for the life of main().

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// Ctrl-C, Ctrl-\ (SIGQUIT), SIGTERM and SIGHUP only set a flag; the kit acts on it while it
// waits for input, and long work (a credit pass) asks between steps. EndOnStopRequest
// restores the terminal and ends the process with exit code 255.
bool StopRequested();
[[noreturn]] void EndOnStopRequest();
inline void HonourStopRequest() {
  if (StopRequested()) EndOnStopRequest();
}
// A line for standard error that EndOnStopRequest writes once the terminal is restored, so
// the shell learns how far interrupted work got. Plain text without a line break; an empty
// line (the default) writes nothing.
void SetStopReport(std::string line);

// Makes what has been drawn visible now. Kit operations that wait for the operator flush by
// themselves; console output is shown at most every few tens of milliseconds otherwise.
void Flush();

// ---------------------------------------------------------------------------------------------
// Screen writes, straight into the cells.

void FillScreen(Attr attr, std::uint8_t ch);
void ClearRow(int row, Attr attr);
void WriteCentred(int row, Attr attr, std::string_view text);

// Modal, centred box with one "OK" button. Mark-up: "|" splits lines ("||" an empty line),
// a line starting with "^" is centred, "~" toggles the highlight colour. Returns once
// dismissed; the screen beneath is restored exactly.
void MessageBox(std::string_view title, std::string_view text);

// ---------------------------------------------------------------------------------------------
// Pick menu.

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

void InitMenu(MenuRecord& menu);

// Draws the menu straight onto the screen (popup false) and runs it until a pick is chosen
// or a hook ends it. pick is the initial highlight on entry (1 if out of range or empty) and
// the chosen pick on return; code is the hook's code, 0 when a pick was chosen. The menu
// stays on screen afterwards.
void DisplayMenu(MenuRecord& menu, bool popup, std::int16_t& pick, int& code);

// ---------------------------------------------------------------------------------------------
// Number prompt: a modal window with its top-left corner at col, row. Returns the accepted
// number (0 for an empty field), or def when cancelled; nullopt only when the prompt could
// not be shown at all. The screen is restored exactly when it closes.
std::optional<std::int32_t> PromptNumber(int col, int row, std::string_view label,
                                         std::string_view title, std::int32_t def,
                                         std::int32_t min, std::int32_t max);

// ---------------------------------------------------------------------------------------------
// Keys.

// Waits for a key whose code is 13 to 255 (Enter, Esc or a character key) and returns it;
// other keys, mouse events and resizes are absorbed.
int GetKey();

// Shows or hides the mouse pointer: switches the terminal's mouse reporting on or off.
void MouseCursor(bool on);

// ---------------------------------------------------------------------------------------------
// Text console. Text goes to the current output window in the console attribute (light grey
// on black, 0x07); it wraps past the window's last column and scrolls the window up below its
// last row.

// Columns x1-x2, rows y1-y2, inclusive; ignored unless 1 <= x1 <= x2 <= 80 and
// 1 <= y1 <= y2 <= 25. Moves the cursor to the window's top-left.
void OutputWindow(int x1, int y1, int x2, int y2);
void ClearOutputWindow();
void Write(std::string_view text);
void WriteLine(std::string_view text = {});
void Pause(int milliseconds);

// Converts text from the environment (UTF-8 on a sane Linux host) to code page 437 bytes for
// display; characters that code page 437 lacks become '?'.
std::string Cp437FromUtf8(std::string_view utf8);

// The other way, for output that is not the screen (a listing on standard output): every
// code page 437 byte as the UTF-8 of its glyph, control bytes included (1 becomes a smiley,
// 9 a circle), so no byte of a data file ever reaches a terminal as a control code. Byte 0 is
// a blank.
std::string Utf8FromCp437(std::string_view cp437);

// The number prompt's own check of a typed number, for a face that takes the number as text:
// the value when the text is a whole decimal number (an optional minus sign, then digits)
// within min..max. An empty text is 0, as in the prompt's field.
struct NumberCheck {
  enum Kind { Accepted, NotWhole, OutOfRange } kind = Accepted;
  std::int32_t value = 0;  // when Accepted
};
NumberCheck CheckNumber(std::string_view text, std::int32_t min, std::int32_t max);

}  // namespace screen
