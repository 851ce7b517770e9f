#include "app/bbs/file_system.h"

#include "app/bbs/path_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace app {

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close fails (EINTR included), so no retry.
  if (::close(fd) != 0) return errno;
  return 0;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::string SystemErrorText(int err) { return std::strerror(err); }

namespace {

OpenResult OpenExisting(const std::string& path, int access) {
  return OpenWalkedFile(WalkPath(path), access);
}

}  // namespace

OpenResult OpenExistingReadOnly(const std::string& path) { return OpenExisting(path, O_RDONLY); }

OpenResult OpenExistingReadWrite(const std::string& path) { return OpenExisting(path, O_RDWR); }

namespace {

enum class Attempt { Held, Busy, Unsupported };

Attempt TryRecordLock(int fd, bool shared) {
  for (;;) {
    struct flock lock {};
    lock.l_type = shared ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end of the file, however long it grows
    lock.l_pid = 0;  // required for open file description locks
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return Attempt::Held;
    if (errno == EINTR) continue;
    // EINVAL, ENOLCK: a file system (some network ones) that keeps no such locks. Nothing
    // else can be said to fail here, so anything else is taken the same way.
    return errno == EAGAIN || errno == EACCES ? Attempt::Busy : Attempt::Unsupported;
  }
}

void ReleaseRecordLock(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLK, &lock);
}

Attempt TryFileLock(int fd, bool shared) {
  for (;;) {
    if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return Attempt::Held;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Attempt::Busy : Attempt::Unsupported;
  }
}

// What flock(2) is on fd's file system. Native on every local file system: the kernel's own
// lock, apart from record locks. NFS (unless mounted local_lock=flock or all), SMB/CIFS and 9p
// emulate flock with a byte-range lock over the whole file on the server. There, another
// client's or process's flock already conflicts with the record lock, so the record lock alone
// holds off both kinds; and a flock of the program's own would be a second byte-range lock on
// the server, which a server that treats locks per open (SMB) refuses against the program's
// own record lock, and which NFS would refuse against it from a second open of the file: the
// program would wait for itself. So there it takes no flock. A file system that cannot be
// asked gets no flock either: a missed flock holder is the lesser fault.
enum class FlockKind { Native, Emulated, Unknown };

FlockKind FlockKindOf(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return FlockKind::Unknown;
  constexpr unsigned long Nfs = 0x6969, Smb = 0x517B, Cifs = 0xFF534D42, Smb2 = 0xFE534D42,
                          V9fs = 0x01021997;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case Nfs:
    case Smb:
    case Cifs:
    case Smb2:
    case V9fs: return FlockKind::Emulated;
    default: return FlockKind::Native;
  }
}

// The parent of process pid, from /proc; 0 when it cannot be told.
pid_t ParentOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  char buffer[512];
  const ReadResult got = ReadFully(fd.get(), buffer, sizeof buffer - 1);
  const std::string_view stat(buffer, got.bytes);
  // "pid (name) state ppid ...": the name may hold blanks and parentheses, so from the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::strtol(std::string(stat.substr(close + 4)).c_str(), nullptr, 10));
}

// The whole of a small file of /proc; what could be read of it when a read fails.
std::string ReadProcText(const std::string& path) {
  std::string text;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[4096];
  for (;;) {
    const ReadResult got = ReadFully(fd.get(), buffer, sizeof buffer);
    text.append(buffer, got.bytes);
    if (!got.ok() || got.bytes < sizeof buffer) break;
  }
  return text;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The flocks on st's file held by the open file descriptions of the descriptors this process
// was started with: a description the program was handed already locked. In
// `( flock 9; usercredit -q add 5 ) 9<USERS.BBS` flock(1) locks the description of the
// shell's descriptor 9 and exits before the program starts with it: /proc/locks names
// flock(1)'s process, gone and no ancestor, but the lock is the description's, and the
// program holds that open. /proc/self/fdinfo lists the locks of each descriptor's description.
// A descriptor handed over at exec has no close-on-exec flag, and every one the program opens
// has it: so a lock the program holds on an open of its own (a menu's earlier pass, a test
// standing in for another program) is never taken for a wrapper's.
std::vector<FileLockHolder> InheritedDescriptorsFlocks(int fd, const struct stat& st) {
  std::vector<FileLockHolder> held;
  const std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc/self/fd"));
  if (!dir) return held;
  while (const dirent* entry = ::readdir(dir.get())) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number == fd || number == ::dirfd(dir.get())) {
      continue;
    }
    const int flags = ::fcntl(static_cast<int>(number), F_GETFD);
    struct stat other {};
    if (flags < 0 || (flags & FD_CLOEXEC) != 0 ||
        ::fstat(static_cast<int>(number), &other) != 0 || other.st_dev != st.st_dev ||
        other.st_ino != st.st_ino) {
      continue;
    }
    const std::vector<FileLockHolder> locks =
        FlockHolders(ReadProcText("/proc/self/fdinfo/" + std::to_string(number)),
                     major(st.st_dev), minor(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    held.insert(held.end(), locks.begin(), locks.end());
  }
  return held;
}

// Whether every flock on fd's file that conflicts with the one wanted is the wrapper's the
// program runs under, as in `flock USERS.BBS usercredit add 100` or a script that locks the
// file and then runs the program: held by one of this process's ancestors, or by the
// description of a descriptor the program was started with (InheritedDescriptorsFlocks).
// That wrapper holds everybody else off for the program, which would otherwise wait for its
// own lock until its patience ran out. With wrapperExclusive, only an exclusive flock will
// do: where flock is emulated with record locks, it is the one lock on the file that the
// server lets anybody hold, so it alone can be what refused the record lock. A description
// of the program's own is told from others in /proc/locks by the process that locked it and
// the kind of lock: only someone who took shared flocks on two opens of the file, and handed
// the program one of them, could pass for the program's wrapper with the other.
bool FlockHeldByWrapper(int fd, bool shared, bool wrapperExclusive) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const std::string text = ReadProcText("/proc/locks");
  if (text.empty()) return false;
  // Up to the first process (a container's may be the wrapper itself).
  std::vector<pid_t> ancestors;
  for (pid_t pid = ::getppid(); pid > 0 && ancestors.size() < 64;
       pid = pid == 1 ? 0 : ParentOf(pid)) {
    ancestors.push_back(pid);
  }
  std::optional<std::vector<FileLockHolder>> own;  // read only when no ancestor holds it
  bool any = false;
  for (const FileLockHolder& holder : FlockHolders(text, major(st.st_dev), minor(st.st_dev),
                                                   static_cast<std::uint64_t>(st.st_ino))) {
    if (shared && !holder.exclusive) continue;  // readers share
    if (std::find(ancestors.begin(), ancestors.end(), holder.pid) == ancestors.end()) {
      if (!own) own = InheritedDescriptorsFlocks(fd, st);
      const auto same = [&holder](const FileLockHolder& mine) {
        return mine.pid == holder.pid && mine.exclusive == holder.exclusive;
      };
      if (std::none_of(own->begin(), own->end(), same)) return false;
    }
    any = any || holder.exclusive || !wrapperExclusive;
  }
  return any;
}

}  // namespace

std::vector<FileLockHolder> FlockHolders(std::string_view procLocks, unsigned devMajor,
                                         unsigned devMinor, std::uint64_t inode) {
  std::vector<FileLockHolder> holders;
  std::size_t at = 0;
  while (at < procLocks.size()) {
    std::size_t end = procLocks.find('\n', at);
    if (end == std::string_view::npos) end = procLocks.size();
    std::vector<std::string_view> fields;
    std::string_view line = procLocks.substr(at, end - at);
    at = end + 1;
    // A descriptor's own locks, in /proc/PID/fdinfo/FD, are the same lines after "lock:\t";
    // its other lines ("pos:\t0") are no locks.
    constexpr std::string_view FdinfoLock = "lock:\t";
    if (line.substr(0, FdinfoLock.size()) == FdinfoLock) line.remove_prefix(FdinfoLock.size());
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t blank = line.find(' ', i);
      const std::size_t stop = blank == std::string_view::npos ? line.size() : blank;
      if (stop > i) fields.push_back(line.substr(i, stop - i));
      i = stop + 1;
    }
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the
    // number and holds nothing.
    if (fields.size() < 6 || fields[1] != "FLOCK") continue;
    const std::string id(fields[5]);
    unsigned long major = 0, minor = 0;
    unsigned long long ino = 0;
    if (std::sscanf(id.c_str(), "%lx:%lx:%llu", &major, &minor, &ino) != 3) continue;
    if (major != devMajor || minor != devMinor || ino != inode) continue;
    const long pid = std::strtol(std::string(fields[4]).c_str(), nullptr, 10);
    holders.push_back({static_cast<pid_t>(pid), fields[3] == "WRITE"});
  }
  return holders;
}

LockOutcome LockWholeFile(int fd, std::chrono::milliseconds patience,
                          const std::function<bool()>& stop, bool shared) {
  constexpr auto RetryInterval = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const FlockKind kind = FlockKindOf(fd);
  const bool takeFlock = kind == FlockKind::Native;
  for (;;) {
    const Attempt record = TryRecordLock(fd, shared);
    // Where flock is a record lock, a wrapper's flock is what refuses this one.
    if (record == Attempt::Busy && kind == FlockKind::Emulated &&
        FlockHeldByWrapper(fd, shared, true)) {
      return LockOutcome::Locked;
    }
    Attempt file = Attempt::Unsupported;
    if (record != Attempt::Busy && takeFlock) {
      file = TryFileLock(fd, shared);
      if (file == Attempt::Busy && FlockHeldByWrapper(fd, shared, false)) file = Attempt::Held;
      // Both or neither: while it waits the program holds no lock, so a program that takes
      // the two the other way round never waits on it meanwhile.
      if (file == Attempt::Busy && record == Attempt::Held) ReleaseRecordLock(fd);
    }
    if (record != Attempt::Busy && file != Attempt::Busy) {
      return record == Attempt::Held || file == Attempt::Held ? LockOutcome::Locked
                                                               : LockOutcome::Unsupported;
    }
    if (std::chrono::steady_clock::now() >= deadline) return LockOutcome::Busy;
    if (stop && stop()) return LockOutcome::Stopped;
    std::this_thread::sleep_for(RetryInterval);
  }
}

PathCheck PathStillNames(const std::string& path, int fd) {
  struct stat open {};
  if (::fstat(fd, &open) != 0) return PathCheck::Unknown;
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? PathCheck::Replaced : PathCheck::Unknown;
  }
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino ? PathCheck::Same
                                                                    : PathCheck::Replaced;
}

ReadResult ReadFully(int fd, void* buffer, std::size_t size) {
  ReadResult result;
  auto* out = static_cast<unsigned char*>(buffer);
  while (result.bytes < size) {
    const ssize_t n = ::read(fd, out + result.bytes, size - result.bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = SystemErrorText(errno);
      break;
    }
    if (n == 0) break;
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

int FlushFileData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int ReadAllAt(int fd, void* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int WriteAllAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::string CurrentDirectory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return ".";
  return cwd.get();
}

std::optional<std::vector<std::string>> NamesInFolder(int folderFd) {
  const std::unique_ptr<DIR, DirCloser> handle(::fdopendir(folderFd));  // closedir closes it
  if (!handle) {
    ::close(folderFd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

std::optional<std::vector<std::string>> PosixDirectoryLister::List(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return NamesInFolder(fd);
}

bool PosixDirectoryLister::Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool PosixDirectoryLister::IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace app
