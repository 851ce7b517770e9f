// Whether the path a users file was opened by still names the open file, checked on a clock:
// another program that replaces USERS.BBS (a restore, an editor saving a new copy) leaves the
// walk writing to a file no one will read again, so the walk stops once it sees that.
#pragma once

#include <chrono>
#include <string>

namespace app {

class PathWatch {
 public:
  // path empty: nothing is watched.
  PathWatch(const std::string& path, int fd);
  // True once the path names another file (or none); checks only when the interval passed.
  bool ReplacedNow();
  // The last check, before the file is let go.
  bool ReplacedAtEnd() const;

 private:
  const std::string& path_;
  int fd_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace app
