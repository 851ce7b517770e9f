// Opening a located USERS.BBS for a walk: read and write (only read for a dry run), never
// created or truncated, a file its owner may not write refused, and the file's lock taken for
// the pass, waiting a while for another program to let go of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/bbs/bbs_config.h"
#include "app/bbs/file_system.h"

namespace app {

// Asked while a pass waits or walks; true ends it there (between blocks, for a walk).
using StopPredicate = std::function<bool()>;

// How long a pass waits for another program to let go of the file's lock.
inline constexpr std::chrono::milliseconds LockPatience{2000};

// Opens a located USERS.BBS for reading and writing (only for reading for a dry run: then
// readOnly), never creating or truncating it, and takes its lock for the pass (a shared one
// when read-only); a file system that keeps no locks is used without one.
struct UsersFileOpen {
  UniqueFd fd;
  std::string error;    // empty on success: otherwise a text naming the file and the reason
  std::string file;     // on failure, the part of error that names the file
  std::string reason;   // the rest: the system's reason (empty when error says it all)
  bool inUse = false;   // another program holds the lock: error is UsersFileInUseText
  bool stopped = false;  // stop() ended the wait for the lock
  bool ok() const { return error.empty(); }
};
UsersFileOpen OpenUsersFile(const UsersFileLocation& location,
                            const StopPredicate& stop = {},
                            std::chrono::milliseconds lockPatience = LockPatience,
                            bool readOnly = false);

}  // namespace app
