// The size check of a walk: how many records the users file holds now. The walk reads a window
// of records and, with a journal, flushes the journal before it writes any of them; another
// program (paying no heed to the lock) may cut the file short meanwhile, and a write past the
// new end would grow the file again with the records in between all zeros. So once per window,
// after the flush and before the window's first write, the walk asks the file's size; the
// rest of the time the read's own count says where the file ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/pass/record_io.h"

namespace app {

// The whole records of the open file as it stands now; 0 when it cannot be told.
std::int64_t RecordsNow(int fd);

// How many of the `records` records from record number `first` (from 1) the file still holds
// whole (all of them when its size cannot be told: then the write itself reports the trouble).
std::size_t RecordsHeld(RecordIo& io, int fd, std::int64_t first, std::size_t records);

}  // namespace app
