// Inside the terminal layer: what the display (curses_display.cpp) tells the rest of it.
// No curses types here.
#pragma once

namespace screen {

// Whether a session runs.
bool SessionRunning();
// Whether the terminal is too small to show the screen (the notice is up instead); nothing
// typed then can be meant for what is not visible, except the way out the notice names.
bool ScreenTooSmall();
// The way out of the too-small notice (Esc or F7): the program ends as it does from the main
// menu, the terminal restored and exit status 0. Only ever asked while waiting for a key, when
// no pass runs and nothing is half written.
[[noreturn]] void LeaveFromTooSmallNotice();
// Paints the whole terminal again from the grids, as if it showed nothing (Ctrl-L).
void RepaintScreen();

}  // namespace screen
