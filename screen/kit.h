// The text-mode kit and text console: everything the credit utility draws or reads goes
// through here. This is the only header of screen/ that the menu face (app/menu/) and main.cpp
// include; it names no curses type, so app/ never sees curses. The rest of app/ reaches only
// the pure text pieces that live beside it in the curses-free uc_text library: cp437.h, utf8.h
// and number_field.h.
//
// Model: an 80 x 25 screen of cells, counted from 1, each holding a code page 437 byte and a
// DOS attribute byte (background in the high nibble, foreground in the low one). Every text
// passed in is code page 437 bytes; the kit maps each byte through one table at the output
// edge, so no byte from a data file ever reaches the terminal raw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/attr.h"         // Attr, KeepAttr
#include "screen/cp437.h"        // Cp437FromUtf8, Utf8FromCp437
#include "screen/menu_record.h"  // MenuRecord and its hooks
#include "screen/utf8.h"         // the rules of well-formed UTF-8

namespace screen {

inline constexpr int ScreenCols = 80;
inline constexpr int ScreenRows = 25;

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

// Ctrl-C, Ctrl-\ (SIGQUIT), SIGTERM, SIGHUP and the other signals that ask a program to end
// only set a flag; the kit acts on it while it waits for input, and long work (a credit pass)
// asks between steps. EndOnStopRequest restores the terminal and ends the process with exit
// code 255.
bool StopRequested();
[[noreturn]] void EndOnStopRequest();
// A line for standard error that EndOnStopRequest writes once the terminal is restored, so
// the shell learns how far interrupted work got. Plain text without a line break; an empty
// line (the default) writes nothing.
void SetStopReport(std::string line);
// The files that long work is writing (a pass's undo journal, then its USERS.BBS), -1 for
// none. When a stop request cannot be honoured in order (the program is stuck writing to a
// terminal nobody reads), the program is ended within about a second regardless, and these
// are flushed to storage first, in this order. Set them once the files are open; clear them
// (-1, -1) before either descriptor is closed.
void SetStopFlushFiles(int first, int second);

// Makes what has been drawn visible now. Kit operations that wait for the operator flush by
// themselves; console output is shown at most every few tens of milliseconds otherwise.
void Flush();
// For long work that may write nothing for a while: shows what was drawn and not yet shown
// once the last showing is a few tens of milliseconds old. Costs a clock reading otherwise,
// so it may be called often.
void KeepScreenFresh();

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
// Pick menu (MenuRecord: menu_record.h).

void InitMenu(MenuRecord& menu);

// Draws the menu straight onto the screen (popup false) and runs it until a pick is chosen
// or a hook ends it. pick is the initial highlight on entry (1 if out of range or empty) and
// the chosen pick on return; code is the hook's code, 0 when a pick was chosen. The menu
// stays on screen afterwards.
void DisplayMenu(MenuRecord& menu, bool popup, std::int16_t& pick, int& code);

// ---------------------------------------------------------------------------------------------
// Number prompt: a modal window with its top-left corner at col, row, showing def. The
// screen is restored exactly when it closes.
struct PromptAnswer {
  enum class Outcome {
    Accepted,   // value holds the accepted number (0 for an empty field)
    Cancelled,  // Esc, Cancel, Alt+F3 or the close mark: there is no number
    NotShown,   // the window does not fit or its memory could not be had: nothing was asked
  };
  Outcome outcome = Outcome::NotShown;
  std::int32_t value = 0;  // only meaningful when accepted
  bool accepted() const { return outcome == Outcome::Accepted; }
};
PromptAnswer PromptNumber(int col, int row, std::string_view label, std::string_view title,
                          std::int32_t def, std::int32_t min, std::int32_t max);

// ---------------------------------------------------------------------------------------------
// Keys.

// Waits for a key whose code is 13 to 255 (Enter, Esc or a character key) and returns it;
// other keys, mouse events, pastes and resizes are absorbed. Type-ahead is left alone: the
// caller drops it (DiscardTypeAhead) before it draws what the wait is for, since dropping it
// here could lose a key pressed just after that text was shown.
int GetKey();

// Discards what the terminal has sent and nothing has read yet (keys typed during a pass),
// so that what is shown next stays until a key pressed after it appeared.
void DiscardTypeAhead();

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
// WriteLine that leaves the showing to the next Flush or KeepScreenFresh: for output that is
// shown only once it is whole (a pass's listing, a block at a time).
void WriteLineHeld(std::string_view text);
void Pause(int milliseconds);

}  // namespace screen
