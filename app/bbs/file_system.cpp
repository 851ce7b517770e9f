#include "app/bbs/file_system.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// Why a file of this type is refused, or empty for a regular file. Each kind is named, so
// the operator sees what stands where the data file belongs.
std::string RefusalOfType(mode_t mode) {
  if (S_ISREG(mode)) return {};
  // Read-only opens of a directory succeed on Linux; refuse it the way a write open would.
  if (S_ISDIR(mode)) return SystemErrorText(EISDIR);
  if (S_ISFIFO(mode)) return "Is a FIFO (named pipe), not a regular file";
  if (S_ISCHR(mode)) return "Is a character device, not a regular file";
  if (S_ISBLK(mode)) return "Is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
  return "Not a regular file";
}

OpenResult OpenExisting(const std::string& path, int access) {
  OpenResult result;
  // Look before opening: opening a FIFO can block or wake a writer waiting on it, and opening
  // a device can act on the device (a tape rewinds). What is not a regular file is refused
  // without being opened at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    result.error = SystemErrorText(errno);
    return result;
  }
  if (std::string refusal = RefusalOfType(st.st_mode); !refusal.empty()) {
    result.error = std::move(refusal);
    return result;
  }
  // The entry may be swapped between the look and the open, so the open itself cannot hang
  // either: O_NONBLOCK until fstat has confirmed a regular file, then cleared. No O_CREAT, no
  // O_TRUNC.
  UniqueFd fd(::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    result.error = SystemErrorText(errno);
    return result;
  }
  if (::fstat(fd.get(), &st) != 0) {
    result.error = SystemErrorText(errno);
    return result;
  }
  if (std::string refusal = RefusalOfType(st.st_mode); !refusal.empty()) {
    result.error = std::move(refusal);
    return result;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    result.error = SystemErrorText(errno);
    return result;
  }
  result.fd = std::move(fd);
  return result;
}

}  // namespace

OpenResult OpenExistingReadOnly(const std::string& path) { return OpenExisting(path, O_RDONLY); }

OpenResult OpenExistingReadWrite(const std::string& path) { return OpenExisting(path, O_RDWR); }

LockOutcome LockWholeFile(int fd, std::chrono::milliseconds patience,
                          const std::function<bool()>& stop, bool shared) {
  constexpr auto RetryInterval = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    struct flock lock {};
    lock.l_type = shared ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end of the file, however long it grows
    lock.l_pid = 0;  // required for open file description locks
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockOutcome::Locked;
    if (errno == EINTR) continue;
    // EINVAL, ENOLCK: a file system (some network ones) that keeps no such locks. Nothing
    // else can be said to fail here, so anything else is taken the same way.
    if (errno != EAGAIN && errno != EACCES) return LockOutcome::Unsupported;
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

std::optional<std::vector<std::string>> PosixDirectoryLister::List(const std::string& dir) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> handle(::opendir(dir.c_str()));
  if (!handle) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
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
