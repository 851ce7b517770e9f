// The walk over USERS.BBS: one sequential pass that reads the records, asks a rule of each
// (an operation's selection and update, or an undo's journal), hands a selected record with its
// Credit before the change to a listing sink, updates it and writes it back in place. Every
// face runs a pass through WalkUserFile: the menu's screen of a pass (app/menu/pass_screen.h),
// the command line and undo. It does the file work over an open descriptor and returns what
// happened, so it tests on real files with injected faults and no terminal.
//
// The walk reads the file once, a window of records at a time (its observer's WindowRecords,
// 4,096 for a journal that keeps entries: app/journal/journal.h), with one pread, and decides
// every record of the window. It tells the observer every record whose credit changes (run by
// run) and has it commit them, then goes through the window block by block (BlockRecords):
// lists the block's selected records, gives the face its frame, and writes the block back with
// one pwrite from its first selected record to its last, from the buffer it was read into (the
// records in between go back exactly as they were read). A window with nothing selected is
// written not at all; a walk that changes nothing reads the file once and writes nothing.
//
// With a journal, the next window is read, decided and told before the current one is
// written, and its commit runs on a helper thread meanwhile (app/pass/commit_ahead.h); no
// record of a window is written before its own commit returned.
//
// Where each part lives: the block loop here; the system calls, the loops that complete them
// and the window's buffer in app/pass/record_io.h; the size check in app/pass/size_check.h;
// the commit on a helper thread in app/pass/commit_ahead.h; the helper thread for a slow first
// write in app/pass/slow_writes.h; the listing's frames in app/pass/listing_frames.h; what a
// walk returns and the fault bookkeeping in app/pass/walk_faults.h; the watch on the file's
// path in app/pass/path_watch.h; opening the file and its lock in app/pass/users_file_open.h.
//
// Guarantees, whatever stops the walk: every record is either fully old or fully new and the
// rewritten ones form a prefix of the records walked; a stop request takes effect only
// between blocks, once every record listed has been written (and before the first window is
// committed, when it is asked for already); bytes outside Credit, a trailing partial record
// and the file's length are never changed (once per window, before its first write, the walk
// checks that the file still holds the window's records: one cut short under it is never grown
// again, and a file that ends before the records it had is a CutShort fault naming the first
// missing record); what was written is flushed to storage before the file is closed; with an
// observer, no record is written before the observer has committed its change.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/bbs/user_record.h"
#include "app/pass/credit_rules.h"
#include "app/pass/listing_frames.h"
#include "app/pass/record_io.h"
#include "app/pass/users_file_open.h"
#include "app/pass/walk_faults.h"
#include "app/pass/write_observer.h"

namespace app {

// Records per block: the stretch a face is shown at a time, and between which a stop is
// honoured. Also the window of a walk with no observer (a dry run), whose memory then does not
// grow with the user base either.
inline constexpr std::size_t BlockRecords = 64;

// How long a block's writes may take before the walk counts them slow (WalkOptions::slowWrites):
// far beyond a disk that keeps up, short enough for a frame to follow before anyone waits.
inline constexpr std::chrono::milliseconds SlowWrite{20};

// What a face of the pass may add to a walk. New options go here.
struct WalkOptions {
  // Read, select, list and count exactly as a real walk, but write nothing: the file may be
  // open read-only, and nothing needs flushing.
  bool dryRun = false;
  // When set, told the counts so far (whole records done, rewritten) after every block, with
  // no record half done, also after the block in which a stop was asked for; before
  // afterBlock.
  std::function<void(const PassResult& soFar)> progress;
  // The path the file was opened by. When set, the walk compares its device and inode with
  // the open file's every few tens of milliseconds and once more before it closes the file;
  // once they differ the walk stops and reports the file replaced.
  std::string watchedPath;
  // Called after every block, once its write is made (or the walk ends in it), with no record
  // half done.
  std::function<void()> afterBlock;
  // Called once per block, after all its records are listed and before its write (also for a
  // block with nothing to write): the listing then shows a whole state, which is where a face
  // brings its screen up to date.
  std::function<void()> beforeWrites;
  // Called, on the walk's own thread, while a block's write is slow, with the listing as
  // beforeWrites left it: where a face shows it at once, so that on a slow disk the block
  // being written is on the screen while it is written, the first one included
  // (app/pass/slow_writes.h). Never called for a dry run, nor on a disk that writes a block
  // faster than slowWrite.
  std::function<void()> slowWrites;
  // What counts as slow for slowWrites; a test on a loaded machine asks for more.
  std::chrono::milliseconds slowWrite = SlowWrite;
  // Told of the changes of each window, and asked to commit them, before any of them is
  // written; may refuse them.
  WriteObserver* observer = nullptr;
  // Records per window, in place of the observer's choice (0: its choice); a test makes many
  // windows with a small figure.
  std::size_t windowRecords = 0;
};

// What a walk rewrites, record by record: an operation's rule, or an undo's journal.
class RecordRule {
 public:
  virtual ~RecordRule() = default;
  // The new Credit of record `number` (from 1), which holds `record` now; nullopt leaves the
  // record alone. Asked once per record, in file order.
  virtual std::optional<CreditChange> Decide(std::int64_t number, const UserRecord& record) = 0;
};

// An operation's selection rule and update.
class OperationRule final : public RecordRule {
 public:
  explicit OperationRule(const CreditRule& rule) : rule_(rule) {}
  std::optional<CreditChange> Decide(std::int64_t number, const UserRecord& record) override;

 private:
  CreditRule rule_;
};

// Walks the open file from its first byte and closes it. Every path out flushes (when anything
// was written) and closes; a failure to do either is reported like a failed write (unless an
// earlier fault already is). An observer is told right before the file's flush how far the
// walk got, and is told when the walk went through to the end of the file.
PassResult WalkUserFile(UniqueFd file, RecordRule& rule, ListingSink& sink, RecordIo& io,
                        const StopPredicate& stopRequested = {},
                        const WalkOptions& options = {});
// The same with an operation's rule.
PassResult WalkUserFile(UniqueFd file, const CreditRule& rule, ListingSink& sink, RecordIo& io,
                        const StopPredicate& stopRequested = {},
                        const WalkOptions& options = {});

}  // namespace app
