#include "app/pass/mapped_credits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/bbs/file_system.h"
#include "app/bbs/user_record.h"

namespace app {

namespace {

std::int32_t CreditAt(const std::uint8_t* bytes) {
  const std::uint32_t value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                              std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
  return static_cast<std::int32_t>(value);
}

std::uint64_t RecordsIn(std::uint64_t size) { return size / UserRecordSize; }

std::uint64_t FileSizeNow(int fd, std::uint64_t otherwise) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return otherwise;
  return static_cast<std::uint64_t>(st.st_size);
}

// The mapping being read, for the SIGBUS handler: [guardFrom, guardTo), and the lowest page it
// had to fill with zeros. Lock-free atomics, so the handler may read and change them.
std::atomic<std::uintptr_t> guardFrom{0};
std::atomic<std::uintptr_t> guardTo{0};
std::atomic<std::uintptr_t> firstHole{UINTPTR_MAX};
std::uintptr_t pageSize = 4096;
struct sigaction previousBus {};

void OnBus(int signal, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code > 0 && at >= guardFrom.load() && at < guardTo.load()) {
    const std::uintptr_t page = at & ~(pageSize - 1);
    // mmap is a bare system call here, safe in a handler as Linux runs it. The faulting read
    // is done again on return and now finds zeros.
    void* zeros = ::mmap(reinterpret_cast<void*>(page), pageSize, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      std::uintptr_t lowest = firstHole.load();
      while (page < lowest && !firstHole.compare_exchange_weak(lowest, page)) {
      }
      return;
    }
  }
  // Not the scan's: the action that was there before takes it, as if this one never was.
  ::sigaction(SIGBUS, &previousBus, nullptr);
  if (info->si_code <= 0) ::raise(signal);  // sent, not a fault: a return would lose it
}

// Holds the handler for the life of one scan of one mapping.
class BusGuard {
 public:
  BusGuard(const void* from, std::size_t length) {
    firstHole.store(UINTPTR_MAX);
    guardFrom.store(reinterpret_cast<std::uintptr_t>(from));
    guardTo.store(reinterpret_cast<std::uintptr_t>(from) + length);
    struct sigaction action {};
    action.sa_sigaction = OnBus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    installed_ = ::sigaction(SIGBUS, &action, &previousBus) == 0;
  }
  ~BusGuard() {
    if (installed_) ::sigaction(SIGBUS, &previousBus, nullptr);
    guardFrom.store(0);
    guardTo.store(0);
  }
  BusGuard(const BusGuard&) = delete;
  BusGuard& operator=(const BusGuard&) = delete;
  // The lowest address the scan found outside the file, or UINTPTR_MAX.
  std::uintptr_t hole() const { return firstHole.load(); }

 private:
  bool installed_ = false;
};

}  // namespace

CreditsRead ReadCreditsCopied(int fd, std::uint64_t first, std::int32_t* out, std::size_t count,
                              std::uint32_t* names) {
  constexpr std::size_t Block = 64;
  std::vector<std::uint8_t> buffer(Block * UserRecordSize);
  CreditsRead read;
  while (read.records < count) {
    const std::size_t want = std::min(Block, count - read.records);
    std::size_t got = 0;
    const int err = ReadAllAt(fd, buffer.data(), want * UserRecordSize,
                              (first + read.records) * UserRecordSize, got);
    const std::size_t whole = got / UserRecordSize;
    for (std::size_t k = 0; k < whole; ++k) {
      out[read.records + k] = CreditAt(buffer.data() + k * UserRecordSize + CreditOffset);
      if (names != nullptr) {
        names[read.records + k] = UserNameCheck(buffer.data() + k * UserRecordSize + NameOffset);
      }
    }
    read.records += whole;
    if (err != 0) {
      read.error = err;
      return read;
    }
    if (whole < want) break;
  }
  return read;
}

CreditsRead ReadCreditsMapped(int fd, std::uint64_t first, std::int32_t* out, std::size_t count,
                              std::uint64_t fileSize, std::uint32_t* names) {
  const std::uint64_t records = RecordsIn(fileSize);
  if (first >= records || count == 0) return {};
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, records - first));
  static const long systemPage = ::sysconf(_SC_PAGESIZE);
  if (systemPage > 0) pageSize = static_cast<std::uintptr_t>(systemPage);

  // From the page holding the first credit (or Name) to the end of the last credit.
  const std::uint64_t from = first * UserRecordSize + CreditOffset;
  const std::uint64_t firstByte = names != nullptr ? first * UserRecordSize + NameOffset : from;
  const std::uint64_t to = (first + count - 1) * UserRecordSize + CreditOffset + 4;
  const std::uint64_t mapStart = firstByte & ~static_cast<std::uint64_t>(pageSize - 1);
  const std::size_t length = static_cast<std::size_t>(to - mapStart);
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(mapStart));
  if (mapped == MAP_FAILED) return ReadCreditsCopied(fd, first, out, count, names);
  ::madvise(mapped, length, MADV_SEQUENTIAL);

  std::size_t valid = count;
  {
    BusGuard guard(mapped, length);
    const auto* base = static_cast<const std::uint8_t*>(mapped);
    for (std::size_t k = 0; k < count; ++k) {
      out[k] = CreditAt(base + (from - mapStart) + k * UserRecordSize);
    }
    if (names != nullptr) {
      const std::uint8_t* name = base + (firstByte - mapStart);
      for (std::size_t k = 0; k < count; ++k) names[k] = UserNameCheck(name + k * UserRecordSize);
    }
    if (const std::uintptr_t hole = guard.hole(); hole != UINTPTR_MAX) {
      // Only the credits before the first page outside the file were read from it.
      const std::uint64_t holeOffset = mapStart + (hole - reinterpret_cast<std::uintptr_t>(mapped));
      // Credits never cross a page, so one counts when it starts before the hole.
      const std::uint64_t before =
          holeOffset <= from ? 0 : (holeOffset - from + UserRecordSize - 1) / UserRecordSize;
      valid = static_cast<std::size_t>(std::min<std::uint64_t>(before, count));
    }
  }
  ::munmap(mapped, length);
  // A file cut short inside a page reads as zeros past its end, with no SIGBUS: only the
  // records still wholly in the file count.
  const std::uint64_t now = RecordsIn(FileSizeNow(fd, fileSize));
  valid = static_cast<std::size_t>(std::min<std::uint64_t>(valid, now > first ? now - first : 0));
  return {valid, 0};
}

}  // namespace app
