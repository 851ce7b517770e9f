/*
 * Turns the file's size into whole records by integer division, so a partial record at the end is
 * not counted.
 */
#include "app/pass/size_check.h"

#include <algorithm>

#include <sys/stat.h>

#include "app/bbs/user_record.h"

namespace app {

std::int64_t RecordsNow(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::int64_t>(st.st_size) / static_cast<std::int64_t>(UserRecordSize);
}

std::size_t RecordsHeld(RecordIo& io, int fd, std::int64_t first, std::size_t records) {
  std::uint64_t size = 0;
  if (io.FileSize(fd, size) != 0) return records;
  const std::uint64_t whole = size / UserRecordSize;
  const auto before = static_cast<std::uint64_t>(first - 1);
  // For first = 11 and records = 6, a file of 14 gives 4; at 10 or fewer the unsigned subtraction
  // below would wrap.
  if (whole <= before) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(whole - before, records));
}

}  // namespace app
