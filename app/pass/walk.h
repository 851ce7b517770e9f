// The walk over USERS.BBS: one sequential pass that reads the records, asks a rule of each
// (an operation's selection and update, or an undo's journal), hands a selected record with its
// Credit before the change to a listing sink, updates it and writes it back in place. Every
// face runs a pass through WalkUserFile: the menu's screen of a pass (app/menu/pass_screen.h),
// the command line and undo. It does the file work over an open descriptor and returns what
// happened, so it tests on real files with injected faults and no terminal.
//
// The walk moves records many at a time: it reads a block of records (BlockRecords) with one
// pread and decides every record of the block, tells an observer every run of consecutive
// selected records and has it commit them, then lists the block's selected records and only
// then writes each run back with one pwrite, before the next block is read. Records that are not selected are never written.
//
// With an observer that plans ahead (the undo journal) the walk first plans: it reads only the
// Credit of every record to the end of the file (RecordIo::ReadCredits, a read-only mapping),
// asks the rule what it will do with each (RecordRule::Plan), tells the observer every planned
// change and has it commit them all at once, one flush for the whole file. Only then does it
// walk the blocks as above, and each change it decides there must be the next one planned:
// one that is not (another program changed the record meanwhile, paying no heed to the lock)
// ends the walk before it is written. A file that grew meanwhile is planned again from where
// the plan ended.
//
// Guarantees, whatever stops the walk: every record is either fully old or fully new and the
// rewritten ones form a prefix of the records walked; a stop request takes effect only
// between blocks, once every record listed has been written; bytes outside Credit, a trailing
// partial record and the file's length are never changed (before each block's write the walk
// checks that the file still holds the block's records: one cut short under it is never grown
// again, and a file that ends before the records it had, or that were planned, is a CutShort
// fault naming the first missing record); the data is flushed to storage
// before the file is closed; with an observer, no record is written before the observer has
// committed its change.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bbs/bbs_config.h"
#include "app/bbs/file_system.h"
#include "app/bbs/user_record.h"
#include "app/pass/credit_rules.h"
#include "app/pass/mapped_credits.h"
#include "app/pass/write_observer.h"

namespace app {

// The result of one system call: bytes moved (for a read or write), or error, an errno value.
// Below the seam errors stay errno values, which the fault texts turn into words at the end.
struct IoOutcome {
  std::size_t bytes = 0;
  int error = 0;
  bool ok() const { return error == 0; }
};

// The system calls of a walk. The defaults are the real ones; a test overrides one to make
// it fail where it wants.
class RecordIo {
 public:
  virtual ~RecordIo() = default;
  // One pread / pwrite call. The walk retries interrupted calls and completes short ones.
  virtual IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
  virtual IoOutcome WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset);
  // fdatasync, retried when interrupted.
  virtual IoOutcome SyncData(int fd);
  // The Credit of up to count whole records from record index first (from 0) into out, and
  // the UserNameCheck of each into names, in order: fewer only at the end of the file or at a
  // failure. A mapping of the file by default (app/pass/mapped_credits.h).
  virtual CreditsRead ReadCredits(int fd, std::uint64_t first, std::int32_t* out,
                                  std::uint32_t* names, std::size_t count);
  // The size of the file now (fstat), before each block is written: a file cut short under
  // the walk is never written past its end. 0 or an errno value.
  virtual int FileSize(int fd, std::uint64_t& size);
  virtual IoOutcome Close(UniqueFd& file);
};

// Records per read: a fixed buffer, so memory does not grow with the user base.
inline constexpr std::size_t BlockRecords = 64;

// Receives each selected record, numbered from 1, as it was before the change, as the walk
// takes it from its block: before the write that carries its new credit.
class ListingSink {
 public:
  virtual ~ListingSink() = default;
  virtual void Listed(std::int64_t number, const UserRecord& before) = 0;
};

enum class PassFaultKind {
  None,
  Read,
  Write,
  Observer,      // the WriteObserver refused a run or its commit; record is the run's first
  Changed,       // record changed between the plan and its write, and was not written
  ObserverSync,  // the WriteObserver could not flush what it was told
  CutShort,      // the file no longer held record (another program cut it short): not written
  Sync,
  Close,
};

struct PassFault {
  PassFaultKind kind = PassFaultKind::None;
  std::int64_t record = 0;  // Read, Write, Observer: the record being read or written
  int error = 0;            // errno
  // Write: how much of the record is known to have gone out (the kernel writes in order, so
  // it is those first bytes).
  std::size_t bytesWritten = 0;
};

struct PassResult {
  std::int64_t total = 0;         // whole records read
  std::int64_t changed = 0;       // records rewritten
  std::int64_t creditsChanged = 0;  // of those, records whose credit is another now
  std::int64_t clamped = 0;       // of those, credits held at a limit of the field
  std::size_t tailBytes = 0;      // bytes after the last whole record, left as they were
  bool stopped = false;           // a stop request ended the walk between blocks
  bool replaced = false;          // the watched path came to name another file (or none)
  PassFault fault;                // the first failure; the walk stops at a read or write one
  bool ok() const { return fault.kind == PassFaultKind::None; }
};

// Asked after every block, once its runs are written; true ends the walk there.
using StopPredicate = std::function<bool()>;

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
  // Called after every block read, once its runs are written (or the walk ends in it), with
  // no record half done.
  std::function<void()> afterBlock;
  // Called once per block, after all its records are listed and before its first write (also
  // for a block with nothing to write): the listing then shows a whole state, which is where
  // a face brings its screen up to date.
  std::function<void()> beforeWrites;
  // Called, on the walk's own thread, while a block's writes are slow, with the listing as
  // beforeWrites left it: where a face shows it at once, so that on a slow disk the block
  // being written is on the screen while it is written, the first one included. The walk's
  // first writes run on a helper thread, and this is called once they have taken SlowWrite;
  // a later block's writes, after writes that took that long, call it before they start.
  // Never called for a dry run, nor on a disk that writes a block faster than SlowWrite.
  std::function<void()> slowWrites;
  // What counts as slow for slowWrites; a test on a loaded machine asks for more.
  std::chrono::milliseconds slowWrite = SlowWrite;
  // Told of each run of a block, and asked to commit them, before any of them is written; may
  // refuse them.
  WriteObserver* observer = nullptr;
  // With an observer that plans ahead: the most records one plan covers (0: the whole file).
  // Each plan is one commit of the observer; a test makes several with a small figure.
  std::size_t planRecords = 0;
};

// What a walk rewrites, record by record: an operation's rule, or an undo's journal.
class RecordRule {
 public:
  virtual ~RecordRule() = default;
  // The new Credit of record `number` (from 1), which holds `record` now; nullopt leaves the
  // record alone. Asked once per record, in file order.
  virtual std::optional<CreditChange> Decide(std::int64_t number, const UserRecord& record) = 0;
  // The new Credit Decide will give record `number` while it holds `credit` and a Name whose
  // UserNameCheck is nameCheck, asked once per record, in file order, before the walk writes
  // anything; nullopt when Decide will leave it alone. Counts nothing: Decide is still asked
  // of every record afterwards.
  virtual std::optional<std::int32_t> Plan(std::int64_t number, std::int32_t credit,
                                           std::uint32_t nameCheck) = 0;
};

// An operation's selection rule and update.
class OperationRule final : public RecordRule {
 public:
  explicit OperationRule(const CreditRule& rule) : rule_(rule) {}
  std::optional<CreditChange> Decide(std::int64_t number, const UserRecord& record) override;
  std::optional<std::int32_t> Plan(std::int64_t number, std::int32_t credit,
                                   std::uint32_t nameCheck) override;

 private:
  CreditRule rule_;
};

// Walks the open file from its first byte and closes it. Every path out flushes and closes;
// a failure to do either is reported like a failed write (unless an earlier fault already is).
// An observer is asked to flush right before the file is, and is told when the walk went
// through to the end of the file.
PassResult WalkUserFile(UniqueFd file, RecordRule& rule, ListingSink& sink, RecordIo& io,
                        const StopPredicate& stopRequested = {},
                        const WalkOptions& options = {});
// The same with an operation's rule.
PassResult WalkUserFile(UniqueFd file, const CreditRule& rule, ListingSink& sink, RecordIo& io,
                        const StopPredicate& stopRequested = {},
                        const WalkOptions& options = {});

// How long a pass waits for another program to let go of the file's lock.
inline constexpr std::chrono::milliseconds LockPatience{2000};

// Opens a located USERS.BBS for reading and writing (only for reading for a dry run: then
// readOnly), never creating or truncating it, and takes its lock for the pass (a shared one
// when read-only); a file system that keeps no locks is used without one.
struct UsersFileOpen {
  UniqueFd fd;
  std::string error;    // empty on success: otherwise a text naming the file and the reason
  std::string file;     // on failure, the part of error that names the file
  std::string reason;   // the rest: the system's reason (empty when error says it all)
  bool inUse = false;   // another program holds the lock: error is UsersFileInUseText
  bool stopped = false;  // stop() ended the wait for the lock
  bool ok() const { return error.empty(); }
};
UsersFileOpen OpenUsersFile(const UsersFileLocation& location,
                            const StopPredicate& stop = {},
                            std::chrono::milliseconds lockPatience = LockPatience,
                            bool readOnly = false);

// The number of whole records in an open USERS.BBS as it stands now; 0 when it cannot be told.
std::int64_t RecordCount(int fd);
}  // namespace app
