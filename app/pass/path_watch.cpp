#include "app/pass/path_watch.h"

#include "app/bbs/file_system.h"

namespace app {

namespace {

// How often, at most, the walk checks that the watched path still names the open file: about
// as often as the screen is presented.
constexpr std::chrono::milliseconds WatchInterval{30};

}  // namespace

PathWatch::PathWatch(const std::string& path, int fd)
    : path_(path), fd_(fd), next_(std::chrono::steady_clock::now() + WatchInterval) {}

bool PathWatch::ReplacedNow() {
  if (path_.empty()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return false;
  next_ = now + WatchInterval;
  return PathStillNames(path_, fd_) == PathCheck::Replaced;
}

bool PathWatch::ReplacedAtEnd() const {
  return !path_.empty() && PathStillNames(path_, fd_) == PathCheck::Replaced;
}

}  // namespace app
