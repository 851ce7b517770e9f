// Inside the terminal layer: the stop watchdog. A stop request is normally honoured by the
// main thread at its next safe point, but that thread can be stuck in a write to a terminal
// that nobody reads (a stalled ssh session), where no flag is ever looked at. The watchdog is
// a thread that the session starts; a stop request wakes it, and if the process still lives
// a moment later it ends the program itself: see EmergencyEnd in stop_watchdog.cpp.
#pragma once

#include <string_view>

namespace screen {

// Started and stopped by the session, on the main thread (the one it may have to halt).
void StartStopWatchdog();
void StopStopWatchdog();

// The line the watchdog leaves on standard error when it ends the program (how far the
// interrupted work got), without a line break; empty for none. Whoever sets the stop report
// that the orderly way out writes sets it here too.
void SetWatchdogReport(std::string_view line);

}  // namespace screen
