/*
 * Thin wrappers over the calls that reserve, write and flush a journal, repeating the reservation
 * and the folder flush when a signal interrupts them.
 */
#include "app/journal/journal_io.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "app/bbs/file_system.h"

namespace app {

int JournalIo::Allocate(int fd, std::uint64_t length) {
  int err = 0;
  do {
    // posix_fallocate returns its error number and does not set errno, so the retry tests the
    // result.
    err = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
  } while (err == EINTR);
  return err;
}

int JournalIo::WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
  return WriteAllAt(fd, buffer, size, offset);
}

int JournalIo::Sync(int fd) { return FlushFileData(fd); }

int JournalIo::SyncFolder(int folderFd) {
  int err = 0;
  do {
    err = ::fsync(folderFd) == 0 ? 0 : errno;
  } while (err == EINTR);
  return err;
}

}  // namespace app
