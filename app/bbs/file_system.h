// Thin POSIX file helpers: an owning file descriptor and opening existing files. Errors are
// values carrying the system's own text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "app/bbs/dos_path.h"

namespace app {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports close's own failure (errno), which a write-back must not ignore.
  int close();
  void reset();

 private:
  int fd_ = -1;
};

struct OpenResult {
  UniqueFd fd;
  std::string error;  // empty on success: otherwise the system's reason (strerror)
  int errorNumber = 0;  // the open's errno when the system refused it, else 0
  bool ok() const { return error.empty(); }
};

// Opens an existing regular file: never creates or truncates. Anything else is refused by
// its kind, and never opened: a directory with the system's EISDIR text, a FIFO, a device or
// a socket by name. The path is walked one name at a time on descriptors (app/bbs/path_walk.h)
// with no account rule: the program's own files of the BBS are opened with OpenBbsFile
// (app/bbs/account_rights.h).
OpenResult OpenExistingReadOnly(const std::string& path);
OpenResult OpenExistingReadWrite(const std::string& path);

// The locks over the whole of an open file (exclusive, or shared for a reader), held by its
// open file description: they last until the file is closed. Two kinds, as programs take
// either: an fcntl record lock (an open file description lock), which conflicts with the fcntl
// record locks of every other open of the file, in this process or another (a DOS emulator
// maps a DOS program's file and record locks onto those); and a flock(2) lock, which
// conflicts with every other open's flock (flock(1), which sysops wrap scripts in). Where the
// system emulates flock with record locks (NFS, SMB/CIFS, 9p) the record lock alone does both
// and no flock is taken, so the program never waits for its own lock. A flock held only by an
// ancestor of this process (`flock USERS.BBS usercredit ...`), or by the open file description
// of a descriptor of the file this process was started with (flock(1)'s descriptor form,
// `( flock 9; usercredit ... ) 9<USERS.BBS`), is the wrapper the program runs under, and
// counts as its own. Programs that take no lock are not hindered.
enum class LockOutcome {
  Locked,
  Unsupported,  // the file system keeps no such locks (EINVAL, ENOLCK): nothing is held
  Busy,         // someone else held a conflicting lock for the whole of the patience
  Stopped,      // stop() said so while waiting
};
// Tries at once, then again every few milliseconds while another holder has the file, until
// patience has passed or stop() returns true; while it waits it holds neither lock. shared
// takes read locks, which a file open only for reading can hold: it waits for a writer but
// not for other readers.
LockOutcome LockWholeFile(int fd, std::chrono::milliseconds patience,
                          const std::function<bool()>& stop = {}, bool shared = false);

// The flock holders of one file (device major:minor, inode) in the text of /proc/locks, or of
// a descriptor's /proc/PID/fdinfo/FD (its description's locks); a process waiting for a flock
// holds none. Pure.
struct FileLockHolder {
  pid_t pid = 0;
  bool exclusive = false;
};
std::vector<FileLockHolder> FlockHolders(std::string_view procLocks, unsigned devMajor,
                                         unsigned devMinor, std::uint64_t inode);

// Whether path still names the file open as fd (the same device and inode).
enum class PathCheck {
  Same,
  Replaced,  // path names another file now, or none at all
  Unknown,   // the system could not say (a failed stat other than a missing file)
};
PathCheck PathStillNames(const std::string& path, int fd);

// The system's text for an errno value.
std::string SystemErrorText(int err);

// Reads until size bytes have arrived or the file ends (retrying interrupted reads). bytes is
// what was read, also when error is set.
struct ReadResult {
  std::size_t bytes = 0;
  std::string error;
  bool ok() const { return error.empty(); }
};
ReadResult ReadFully(int fd, void* buffer, std::size_t size);

// fdatasync, retried when interrupted: 0 or an errno value.
int FlushFileData(int fd);
// pread until size bytes have arrived or the file ends, retrying interrupted reads; got is
// what was read, also on an error. 0 or an errno value.
int ReadAllAt(int fd, void* buffer, std::size_t size, std::uint64_t offset, std::size_t& got);
// pwrite of all size bytes at offset, finishing short and interrupted writes: 0 or an errno
// value (EIO for a write that moves nothing).
int WriteAllAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset);

// The process's current directory; "." when the system cannot name it.
std::string CurrentDirectory();

// The names in the folder open as folderFd (O_RDONLY|O_DIRECTORY), without "." and "..";
// nullopt when it cannot be read. Takes the descriptor, and closes it.
std::optional<std::vector<std::string>> NamesInFolder(int folderFd);

// The real directory tree by path, with no rule: the run's own mapping looks through the walk
// and the account rule instead (app/bbs/walking_lister.h).
class PosixDirectoryLister final : public DirectoryLister {
 public:
  std::optional<std::vector<std::string>> List(const std::string& dir) override;
  bool Exists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
};

}  // namespace app
