#include "app/pass/record_io.h"

#include <cerrno>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

IoOutcome RecordIo::ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
  if (n < 0) return {0, errno};
  return {static_cast<std::size_t>(n), 0};
}

IoOutcome RecordIo::WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
  const ssize_t n = ::pwrite(fd, buffer, size, static_cast<off_t>(offset));
  if (n < 0) return {0, errno};
  return {static_cast<std::size_t>(n), 0};
}

IoOutcome RecordIo::SyncData(int fd) { return {0, FlushFileData(fd)}; }

IoOutcome RecordIo::Close(UniqueFd& file) { return {0, file.close()}; }

int RecordIo::FileSize(int fd, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return 0;
}

namespace {

// The size of a huge page on x86-64 and arm64 with 4 KiB pages: a mapping aligned to it can be
// backed by huge pages.
constexpr std::size_t HugePage = std::size_t{2} << 20;

}  // namespace

RecordBuffer::RecordBuffer(std::size_t bytes) {
  // Small buffers, and systems that refuse the mapping, get ordinary memory.
  if (bytes >= HugePage) {
    // Whole huge pages, the buffer in them: a part of one at the end would be small pages.
    const std::size_t whole = (bytes + HugePage - 1) / HugePage * HugePage;
    const std::size_t length = whole + HugePage;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      mapped_ = p;
      mappedBytes_ = length;
      const auto at = reinterpret_cast<std::uintptr_t>(p);
      data_ = reinterpret_cast<std::uint8_t*>((at + HugePage - 1) & ~(HugePage - 1));
      // Only a hint: without huge pages the buffer works the same, a little slower.
      static_cast<void>(::madvise(data_, whole, MADV_HUGEPAGE));
      return;
    }
  }
  data_ = new std::uint8_t[bytes];
}

RecordBuffer::~RecordBuffer() {
  if (mapped_ != nullptr) {
    ::munmap(mapped_, mappedBytes_);
  } else {
    delete[] data_;
  }
}

Transfer ReadFully(RecordIo& io, int fd, std::uint8_t* buffer, std::size_t size,
                   std::uint64_t offset) {
  Transfer t;
  while (t.bytes < size) {
    const IoOutcome r = io.ReadAt(fd, buffer + t.bytes, size - t.bytes, offset + t.bytes);
    if (r.error == EINTR) continue;
    if (r.error != 0) {
      t.error = r.error;
      break;
    }
    if (r.bytes == 0) break;
    t.bytes += r.bytes;
  }
  return t;
}

Transfer WriteFully(RecordIo& io, int fd, const std::uint8_t* buffer, std::size_t size,
                    std::uint64_t offset) {
  Transfer t;
  while (t.bytes < size) {
    const IoOutcome r = io.WriteAt(fd, buffer + t.bytes, size - t.bytes, offset + t.bytes);
    if (r.error == EINTR) continue;
    if (r.error != 0 || r.bytes == 0) {
      t.error = r.error != 0 ? r.error : EIO;
      break;
    }
    t.bytes += r.bytes;
  }
  return t;
}

RecordsRead ReadRecords(RecordIo& io, int fd, std::uint8_t* buffer, std::uint64_t offset,
                        std::size_t count, std::size_t recordSize) {
  const Transfer t = ReadFully(io, fd, buffer, count * recordSize, offset);
  RecordsRead got;
  got.records = t.bytes / recordSize;
  if (t.error == 0) {
    got.tailBytes = t.bytes % recordSize;  // short only at the end of the file
    return got;
  }
  for (; got.records < count; ++got.records) {
    const std::size_t at = got.records * recordSize;
    const Transfer one = ReadFully(io, fd, buffer + at, recordSize, offset + at);
    if (one.error != 0) {
      got.error = one.error;
      break;
    }
    if (one.bytes < recordSize) {
      got.tailBytes = one.bytes;
      break;
    }
  }
  return got;
}

}  // namespace app
