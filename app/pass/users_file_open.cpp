#include "app/pass/users_file_open.h"

#include <sys/stat.h>

#include "app/bbs/account_rights.h"
#include "app/pass/pass_text.h"
#include "app/pass/size_check.h"

namespace app {

UsersFileOpen OpenUsersFile(const UsersFileLocation& location, const StopPredicate& stop,
                            std::chrono::milliseconds lockPatience, bool readOnly) {
  UsersFileOpen opened;
  if (!location.ok()) {
    opened.error = opened.file = location.error;
    return opened;
  }
  OpenResult result = OpenBbsFile(location.path, !readOnly);
  if (!result.ok()) {
    opened.file = UsersFileName(location);
    opened.reason = result.error;
    opened.error = opened.file + ": " + opened.reason;
    return opened;
  }
  // A file its owner may not write is one the sysop protected (chmod 444): root's access
  // ignores the mode bits, so the mode itself is asked, whoever runs the program. A reader
  // (a dry run) is not writing and is let through.
  if (!readOnly) {
    struct stat st {};
    if (::fstat(result.fd.get(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
      opened.file = UsersFileName(location);
      opened.reason = ReadOnlyModeText(st.st_mode);
      opened.error = opened.file + ": " + opened.reason;
      return opened;
    }
  }
  // Before the first read, and held until the file is closed: a second pass over the same
  // file (another copy of this program, one from cron) waits here instead of losing updates.
  switch (LockWholeFile(result.fd.get(), lockPatience, stop, readOnly)) {
    case LockOutcome::Locked:
    case LockOutcome::Unsupported: break;  // such a file system cannot be guarded: as before
    case LockOutcome::Busy:
      opened.file = UsersFileName(location);
      opened.error = UsersFileInUseText(opened.file);
      opened.inUse = true;
      return opened;
    case LockOutcome::Stopped:
      opened.file = UsersFileName(location);
      opened.error = opened.file + ": not opened, the program was told to stop";
      opened.stopped = true;
      return opened;
  }
  opened.fd = std::move(result.fd);
  return opened;
}

}  // namespace app
