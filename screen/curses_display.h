// Inside the terminal layer: what the display (curses_display.cpp) tells the rest of it.
// No curses types here.
#pragma once

namespace screen {

// Whether a session runs.
bool SessionRunning();
// Whether the terminal is too small to show the screen (the notice is up instead); nothing
// typed then can be meant for what is not visible.
bool ScreenTooSmall();
// Paints the whole terminal again from the grids, as if it showed nothing (Ctrl-L).
void RepaintScreen();

}  // namespace screen
