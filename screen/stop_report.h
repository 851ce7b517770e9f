// The line EndOnStopRequest leaves on standard error: set by whoever knows how far the
// interrupted work got (kit.h's SetStopReport), written once the terminal is back to normal.
#pragma once

namespace screen {

// Writes the report set last, with a line break, to standard error; nothing when none is set.
// Runs on the main thread on the orderly way out of a stop, not in a signal handler, so it may
// allocate; a write that a signal interrupts is taken up again.
void WriteStopReport();

}  // namespace screen
