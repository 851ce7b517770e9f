/*
 * Answers the mapping's questions by one route: Walk opens the path, and List, Exists and
 * IsDirectory judge its result. Folders reached, the check's first refusal and the first denial
 * outlast a call, so earlier look-ups shape later ones.
 */
#include "app/bbs/walking_lister.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "app/bbs/file_system.h"

namespace app {

// Only the first denial is kept. Other errors, such as ENOENT, leave no note.
void WalkingLister::NoteDenied(const std::string& path, int err, const std::string& folder) {
  if (denied_ || (err != EACCES && err != EPERM)) return;
  denied_ = Denied{path, folder, SystemErrorText(err)};
}

WalkedPath WalkingLister::Walk(const std::string& path) {
  if (!refusal_.empty()) {
    WalkedPath stopped;
    stopped.error = refusal_;
    stopped.refused = true;
    return stopped;
  }
  // From the nearest folder an earlier look-up reached, the mapping's paths being plain
  // (no "." or "..": it takes those itself).
  const FolderTrail* from = nullptr;
  std::string at = path;
  for (;;) {
    // With /a/b kept, /a/b/c/d is cut to /a/b/c, then /a/b, and the walk goes on with "/c/d". A
    // path that is kept itself leaves an empty rest.
    if (const auto it = folders_.find(at); it != folders_.end()) {
      from = &it->second;
      break;
    }
    const std::string up = ParentDirectory(at);
    if (up == at || up == ".") break;
    at = std::move(up);
  }
  WalkedPath walked = from != nullptr ? WalkPathFrom(*from, path.substr(at.size()), check_)
                                      : WalkPath(path, check_);
  if (walked.refused) {
    refusal_ = walked.error;
  } else if (!walked.ok()) {
    NoteDenied(path, walked.err, walked.blockedIn);
  } else if (S_ISDIR(walked.st.st_mode) && folders_.count(path) == 0) {
    // Only folders are kept, each under the path as asked for, which is the key the search above
    // tries.
    folders_.emplace(path, walked.trail);
  }
  return walked;
}

std::optional<std::vector<std::string>> WalkingLister::List(const std::string& dir) {
  const WalkedPath walked = Walk(dir);
  if (!walked.ok() || !S_ISDIR(walked.st.st_mode)) return std::nullopt;
  // The folder the walk opened, read with the rights the process has now.
  const int fd = ::openat(walked.object.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A folder can be reached and still not be readable, so this denial is noted apart from Walk's
    // own.
    NoteDenied(dir, errno, walked.resolved);
    return std::nullopt;
  }
  return NamesInFolder(fd);
}

bool WalkingLister::Exists(const std::string& path) { return Walk(path).ok(); }

bool WalkingLister::IsDirectory(const std::string& path) {
  const WalkedPath walked = Walk(path);
  return walked.ok() && S_ISDIR(walked.st.st_mode);
}

}  // namespace app
