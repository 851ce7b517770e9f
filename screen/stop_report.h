// The line EndOnStopRequest leaves on standard error: set by whoever knows how far the
// interrupted work got (kit.h's SetStopReport), written once the terminal is back to normal.
#pragma once

namespace screen {

// Writes the report set last, with a line break, to standard error; nothing when none is set.
// Only write(2): it runs on the way out of a process that a signal is ending.
void WriteStopReport();

}  // namespace screen
