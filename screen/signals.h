// The terminal layer's signal handling: stop requests and resizes only raise flags, a crash
// puts the terminal back before the process dies, a file-size limit only fails the write. No
// curses here: the handlers may only use what is already in memory, so the session hands
// over the bytes they must write.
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

// Writes the reset bytes and puts the shell's terminal modes back, without ever waiting on a
// terminal that is not being read: the bytes go through a non-blocking descriptor of the
// terminal's own. With abandonPending, whatever output the terminal has not taken yet is
// discarded first (the frame it belongs to will never be finished); otherwise it is only
// discarded when the reset bytes would not fit behind it. Async-signal-safe.
void PutTerminalBack(bool abandonPending);

// Stop requests: the signals the table in signals.cpp names. RaiseStop sets the same flag
// for a terminal that is gone without a signal saying so.
bool StopRaised();
void RaiseStop();
// Every stop request, by signal or RaiseStop, also writes one byte to this descriptor (a
// non-blocking pipe) so that a thread can wait for it; -1 for none.
void SetStopWake(int fd);
// SIGWINCH.
bool ResizePending();
void ClearResize();
// Both flags down, as a new session starts.
void ClearFlags();

}  // namespace screen::signals
