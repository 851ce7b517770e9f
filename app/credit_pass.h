// The credit pass: one sequential walk over USERS.BBS that reads each record, asks the
// operation's selection rule, lists a selected record with its Credit before the change,
// updates it and writes the whole record back in place before the next read.
//
// It comes in two halves. WalkUserFile does the file work over an open descriptor and
// returns what happened, so it tests on real files with injected faults and no terminal.
// CreditPass is the operator's pass: it opens the file, draws the listing and the summary
// and reports faults in message boxes.
//
// Guarantees, whatever stops the walk: a record is written with one positioned write of all
// its bytes right after it is read, so every record is either fully old or fully new and the
// rewritten ones form a prefix of the records walked; bytes outside Credit, a trailing partial
// record and the file's length are never changed; the data is flushed to storage before the
// file is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bbs_config.h"
#include "app/credit_rules.h"
#include "app/file_system.h"
#include "app/user_record.h"

namespace app {

// ---------------------------------------------------------------------------------------------
// File side.

// The result of one read or write call: bytes moved, or error (an errno value) with none.
struct IoOutcome {
  std::size_t bytes = 0;
  int error = 0;
};

// The system calls of a walk. The defaults are the real ones; a test overrides one to make
// it fail where it wants.
class RecordIo {
 public:
  virtual ~RecordIo() = default;
  // One pread / pwrite call. The walk retries interrupted calls and completes short ones.
  virtual IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
  virtual IoOutcome WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset);
  // fdatasync; 0 or an errno value.
  virtual int SyncData(int fd);
  // Closes the file; 0 or an errno value.
  virtual int Close(UniqueFd& file);
};

// Receives each selected record, numbered from 1, as it was before the change.
class ListingSink {
 public:
  virtual ~ListingSink() = default;
  virtual void Listed(std::int64_t number, const UserRecord& before) = 0;
};

enum class PassFaultKind { None, Read, Write, Sync, Close };

struct PassFault {
  PassFaultKind kind = PassFaultKind::None;
  std::int64_t record = 0;       // Read, Write: the record being read or written
  int error = 0;                 // errno
  std::size_t bytesWritten = 0;  // Write: how much of the record went out before the failure
};

struct PassResult {
  std::int64_t total = 0;         // whole records read
  std::int64_t changed = 0;       // records rewritten
  std::int64_t clamped = 0;       // of those, credits held at a limit of the field
  std::size_t tailBytes = 0;      // bytes after the last whole record, left as they were
  bool stopped = false;           // a stop request ended the walk between records
  PassFault fault;                // the first failure; the walk stops at a read or write one
  bool ok() const { return fault.kind == PassFaultKind::None; }
};

// Asked after every record; true ends the walk there.
using StopPredicate = std::function<bool()>;

struct WalkOptions {
  // Read, select, list and count exactly as a real walk, but write nothing: the file may be
  // open read-only, and nothing needs flushing.
  bool dryRun = false;
  // When set, told how many whole records the walk has done so far, at least once per record
  // or group of records it moves, before the stop predicate is asked.
  std::function<void(std::int64_t recordsDone)> progress;
};

// Walks the open file from its first byte and closes it. Every path out flushes and closes;
// a failure to do either is reported like a failed write (unless an earlier fault already is).
PassResult WalkUserFile(UniqueFd file, const CreditRule& rule, ListingSink& sink, RecordIo& io,
                        const StopPredicate& stopRequested = {}, const WalkOptions& options = {});

// Opens a located USERS.BBS for reading and writing (only for reading for a dry run): never
// creates or truncates it.
struct UsersFileOpen {
  UniqueFd fd;
  std::string problem;  // empty on success: otherwise a text naming the file and the reason
  bool ok() const { return problem.empty(); }
};
UsersFileOpen OpenUsersFile(const UsersFileLocation& location, const WalkOptions& options = {});

// The number of whole records in an open USERS.BBS as it stands now; 0 when it cannot be told.
std::int64_t RecordCount(int fd);

// ---------------------------------------------------------------------------------------------
// Texts of a pass, all in one place. Inputs are code page 437 bytes ready for the screen.

inline constexpr std::string_view ScanningText = "Scanning user file ...";
inline constexpr std::string_view PressKeyText = "Press a key to continue";

// "----------------[7]--------------"
std::string BlockHeaderLine(std::int64_t number);
// "Credit: -100"
std::string CreditLine(std::int32_t credit);

struct BoxText {
  std::string title;
  std::string text;  // MessageBox mark-up: lines joined with "|"
};

// The file cannot be used: problem names it (DOS path, mapped path or where the search
// looked) and the reason.
BoxText OpenFailureBox(std::string_view problem);
// A read, write, flush or close failure; reason is the system's text for fault.error.
BoxText FaultBox(const PassFault& fault, std::string_view reason);
BoxText ClampedBox(std::int64_t clamped);
BoxText PartialTailBox(std::size_t tailBytes);
BoxText NoAmountBox();

// ---------------------------------------------------------------------------------------------
// Screen side.

// The operator's pass for one operation: checks the configuration, locates and opens the
// file, clears the box and lists into the listing window, then shows the summary, waits for
// a key, reports clamped credits and a partial tail, clears the window and repaints the frame.
// A fault or an unusable file is reported in a message box instead. A stop request honoured
// between records ends the program once the file is safely closed.
void CreditPass(const CreditRule& rule);
// The same over given system calls, for tests that watch the screen while the file is used.
void CreditPass(const CreditRule& rule, RecordIo& io);

}  // namespace app
