// The one way into the curses headers for the kit (and its tests).
//
// curses.h declares `struct screen` (behind SCREEN) at global scope, which collides with this
// project's namespace screen. The struct is only ever handled through SCREEN pointers, so it
// is renamed for the length of the include; ncurses' C functions link by name alone.
#pragma once

#define screen ncurses_screen_struct
#include <curses.h>
#include <panel.h>
// For tputs() alone: term.h declares it too, but with a macro for every capability name
// (lines, columns, bell ...), which would take over ordinary words in the code.
#include <termcap.h>
#undef screen
