// The kit's terminal layer (curses lives behind this header's implementation, never in it):
// the base screen and modal layers (layers.cpp), showing them (curses_display.cpp), and
// reading input (tty_input.cpp, through key_decoder.cpp).
#pragma once

#include <functional>
#include <memory>

#include "screen/attributes.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "screen/input_event.h"

namespace screen {

// The 80 x 25 screen every plain kit write and the console go to. Console output may be held
// back inside the console (see Console::settle); this call settles it first, so fetch the grid
// again after console output rather than keeping the reference across it.
CellGrid& BaseScreen();
// The console that the kit's console calls drive, over BaseScreen().
Console& TheConsole();

// A modal window: a panel over the screen at a 0-based rectangle, optionally with a DOS
// shadow (two columns right, one row below, characters kept, attribute 0x07) taken from what
// lies beneath when it opens. Closing it (destruction) restores every cell beneath exactly.
class ModalLayer {
 public:
  ModalLayer(int col, int row, int cols, int rows, bool shadow);
  ~ModalLayer();
  ModalLayer(const ModalLayer&) = delete;
  ModalLayer& operator=(const ModalLayer&) = delete;
  CellGrid& grid();  // the window's own cells, (0,0) its top-left; excludes the shadow
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// What the operator would see: the base screen with every open modal layer (and its shadow)
// over it.
CellGrid VisibleScreen();

// Shows everything drawn so far now. PresentSoon shows it only if the last showing is some
// tens of milliseconds old, so a stream of console output costs per frame, not per line.
void Present();
void PresentSoon();
// For tests that watch what the terminal would get: called on every showing, also with no
// terminal, where PresentSoon then keeps the same interval. An empty function ends it.
void SetPresentObserver(std::function<void()> observer);

// Acts on what arrived by signal: ends the program on a stop request, redraws the screen after a
// resize. Waits that read no input (a pause) call it every few milliseconds.
void ServiceTerminal();

// The hardware cursor: hidden, or shown at a 0-based screen position.
void HideCursor();
void ShowCursorAt(int col, int row);
struct CursorPlace {
  bool shown = false;
  int col = 0;
  int row = 0;
};
CursorPlace CurrentCursor();
void RestoreCursor(const CursorPlace& place);

// How attributes reach this terminal, chosen once when the session starts (Colour16 when no
// session is running).
ColourMode CurrentColourMode();

// Shows what is drawn, then waits for the next key or mouse event. Resizes are handled
// inside (the screen is redrawn; while the terminal is too small a notice is shown and
// nothing is returned: Esc or F7 there ends the program, exit 0), and so is Ctrl-L, which paints the whole screen again from the grids
// (after line noise or a message written over it) and is never handed out. A stop request
// (Ctrl-C, SIGTERM, SIGHUP, or a terminal that is gone) ends the program here. Pasted text
// is handed out, flagged, only to a caller that asks for it; anyone else never sees it.
enum class Pasted { Ignore, Deliver };
InputEvent ReadInput(Pasted pasted = Pasted::Ignore);

// Events that ReadInput hands out, in order, before it reads the terminal. Lets tests drive a
// modal loop without a terminal; with no session and nothing queued, ReadInput aborts rather
// than let a test hang.
void QueueInput(const InputEvent& event);
// For tests that look at the screen while a modal loop runs: while a source is set, ReadInput
// takes every event from it (it may inspect VisibleScreen() first) instead of the queue and
// the terminal. An empty function puts things back.
void SetInputSource(std::function<InputEvent()> source);

// The error beep: two tones on a DOS speaker; a terminal has only its bell.
void ErrorBeep();
void ShortBeep();

}  // namespace screen
