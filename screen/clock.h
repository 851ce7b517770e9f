// The monotonic clock in milliseconds, for waits and deadlines. Async-signal-safe: the stop
// watchdog reads it too.
#pragma once

#include <time.h>

namespace screen {

inline long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

}  // namespace screen
