// Reading only the Credit of many records at once, through a read-only mapping of the users
// file: what a walk that plans ahead scans before it writes anything. Copying whole records
// into a buffer costs about three times as much, and a plan needs four bytes of each (and the
// check of the Name of each, the record's first 36 bytes).
//
// A mapped page that no longer lies within the file (another program cut the file short under
// the scan, paying no heed to its lock) raises SIGBUS when read. While a scan reads its
// mapping, a handler puts a page of zeros in place of any such page and notes it, so the scan
// ends where the file now ends instead of taking the program down. SIGBUS anywhere else is
// handed on to the action that was there before.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

struct CreditsRead {
  std::size_t records = 0;  // credits put in out
  int error = 0;            // errno: reading record `records` failed
};

// The Credit of up to `count` whole records from record index `first` (from 0), in order,
// into out, and (when names is not null) the UserNameCheck of each record's Name into names;
// fileSize is the file's size as the caller saw it. Fewer credits only at the end of
// the file (as it stands while the scan runs) or at a failure. Falls back to pread where the
// file cannot be mapped.
CreditsRead ReadCreditsMapped(int fd, std::uint64_t first, std::int32_t* out, std::size_t count,
                              std::uint64_t fileSize, std::uint32_t* names = nullptr);

// The same by pread, whole records a block at a time: where the file cannot be mapped (some
// network and FUSE file systems map no files), ReadCreditsMapped falls back to this.
CreditsRead ReadCreditsCopied(int fd, std::uint64_t first, std::int32_t* out, std::size_t count,
                              std::uint32_t* names = nullptr);

}  // namespace app
