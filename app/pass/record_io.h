// The system calls of a walk over USERS.BBS, behind a seam a test overrides to make one fail
// where it wants, and the loops that complete them: a read of many records that stops early
// only at the end of the file (or, record by record, at the first that cannot be read), and a
// write that the system cut short finished.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/bbs/file_system.h"

namespace app {

// The result of one system call: bytes moved (for a read or write), or error, an errno value.
// Below the seam errors stay errno values, which the fault texts turn into words at the end.
struct IoOutcome {
  std::size_t bytes = 0;
  int error = 0;
  bool ok() const { return error == 0; }
};

// The system calls of a walk. The defaults are the real ones.
class RecordIo {
 public:
  virtual ~RecordIo() = default;
  // One pread / pwrite call. The walk retries interrupted calls and completes short ones.
  virtual IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
  virtual IoOutcome WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset);
  // fdatasync, retried when interrupted.
  virtual IoOutcome SyncData(int fd);
  // The size of the file now (fstat): asked once per window, after the journal's flush and
  // before the window's first write, so that a file cut short under the walk is never written
  // past its end (app/pass/size_check.h). 0 or an errno value.
  virtual int FileSize(int fd, std::uint64_t& size);
  virtual IoOutcome Close(UniqueFd& file);
};

struct Transfer {
  std::size_t bytes = 0;
  int error = 0;
};

// Reads up to size bytes at offset, stopping early only at the end of the file (or an error,
// with bytes what arrived before it).
Transfer ReadFully(RecordIo& io, int fd, std::uint8_t* buffer, std::size_t size,
                   std::uint64_t offset);

// One pwrite carries the whole span; the loop only finishes a write that the system cut short,
// which a regular file does not do in practice.
Transfer WriteFully(RecordIo& io, int fd, const std::uint8_t* buffer, std::size_t size,
                    std::uint64_t offset);

// What one read of records gave: whole records, then either the end of the file (with the
// bytes of a partial record after them) or a record that could not be read.
struct RecordsRead {
  std::size_t records = 0;
  std::size_t tailBytes = 0;
  int error = 0;  // reading record `records` failed
};

// Memory for a window of records, read into before it is ever written: anonymous pages,
// backed by huge pages where the system has them, so that a window of megabytes costs a few
// page faults, not one per 4 KiB (about a millisecond per pass at 4 MiB). Never zeroed by us.
class RecordBuffer {
 public:
  explicit RecordBuffer(std::size_t bytes);
  ~RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  std::uint8_t* data() const { return data_; }

 private:
  void* mapped_ = nullptr;  // the mapping (data_ lies in it), or null for ordinary memory
  std::size_t mappedBytes_ = 0;
  std::uint8_t* data_ = nullptr;
};

// Up to `count` records of recordSize bytes at offset, with one pread. A read that fails is
// done again record by record, as a walk of single records would, so the fault names the
// first record that cannot be read and every record before it is still processed.
RecordsRead ReadRecords(RecordIo& io, int fd, std::uint8_t* buffer, std::uint64_t offset,
                        std::size_t count, std::size_t recordSize);

}  // namespace app
