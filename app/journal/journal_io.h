#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

// The system calls of a journal, as one seam that tests replace to make them fail.
class JournalIo {
 public:
  virtual ~JournalIo() = default;
  // posix_fallocate(fd, 0, length): 0 or an errno value.
  virtual int Allocate(int fd, std::uint64_t length);
  // pwrite of all size bytes (finishing short writes): 0 or an errno value.
  virtual int WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset);
  // fdatasync: 0 or an errno value.
  virtual int Sync(int fd);
  // fsync of an open folder, so that the names in it are on disk: 0 or an errno value.
  virtual int SyncFolder(int folderFd);
};

}  // namespace app
