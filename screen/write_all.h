// One write-all loop for the paths that must not go through stdio or the heap: the signal
// handlers, the stop watchdog and the ways out.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstddef>

namespace screen {

// Writes all of bytes, taking up again after a write a signal interrupted (the handlers are
// installed without SA_RESTART); gives up at any other failure, a full non-blocking descriptor
// among them. True when everything went. It waits only as long as the descriptor makes a
// write wait: a path that must never wait writes through a non-blocking descriptor, or polls
// for room first. Async-signal-safe; errno is left as the last write set it.
inline bool WriteAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

}  // namespace screen
