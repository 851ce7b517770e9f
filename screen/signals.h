// The terminal layer's signal handling: stop requests and resizes only raise flags, and a
// crash puts the terminal back before the process dies. No curses here: the crash handler
// may only use what is already in memory, so the session hands over the bytes it must write.
#pragma once

#include <string_view>

namespace screen::signals {

// Installs the handlers, keeping the ones they replace for Restore. They must be in place
// before newterm(): ncurses only takes signals that are still at their default, so it leaves
// these alone and the kit notices resizes itself.
void Install();
void Restore();

// The terminal a crash must put back: outFd is where the reset bytes go, and the shell's
// terminal modes are read from inFd now, before the session changes them.
void AttachTerminal(int outFd, int inFd);
// The bytes that undo the session's terminal modes (attributes, cursor, mouse reporting,
// keypad mode, alternate screen); cut at a fixed size.
void SetResetBytes(std::string_view bytes);
void DetachTerminal();

// Ctrl-C, Ctrl-\, SIGTERM and SIGHUP. RaiseStop sets the same flag for a terminal that is
// gone without a signal saying so.
bool StopRaised();
void RaiseStop();
// SIGWINCH.
bool ResizePending();
void ClearResize();
// Both flags down, as a new session starts.
void ClearFlags();

}  // namespace screen::signals
