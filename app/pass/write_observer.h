// What a walk over USERS.BBS tells about the records it rewrites, before it rewrites them: the
// hook an undo journal hangs on (app/undo/journal.h keeps one in a file).
#pragma once

#include <cstdint>
#include <span>

namespace app {

// One selected record's change, as the walk is about to write it.
struct RecordChange {
  std::int64_t number = 0;  // counted from 1
  std::int32_t before = 0;
  std::int32_t after = 0;
  friend bool operator==(const RecordChange&, const RecordChange&) = default;
};

class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  // Told of every change before it reaches the file: once per run, with each record of the
  // run, for every run of a block before any of the block's runs is written. Nothing of the
  // block is in the file yet; the blocks before it are (up to a stop or a fault). An errno
  // value instead of 0 stops the walk with the block unwritten.
  virtual int BeforeWrite(std::span<const RecordChange> run) = 0;
  // After the block's runs were told and before the first of them is written: what was told
  // goes to storage. An errno value stops the walk with the block unwritten.
  virtual int Commit() { return 0; }
  // Right before the users file's own final flush, on every way out of the walk: everything
  // told so far goes to storage. rewritten: the records that may have been rewritten (0: the
  // file is as it was). 0 or an errno value.
  virtual int BeforeSync(std::int64_t rewritten) {
    static_cast<void>(rewritten);
    return 0;
  }
  // The walk went through to the end of the file, with no fault, stop or replacement, and the
  // users file is flushed. 0 or an errno value.
  virtual int Completed() { return 0; }
};

}  // namespace app
