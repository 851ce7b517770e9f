// The fault bookkeeping of a walk: what a walk returns (its counts and its first fault), how
// the records of a block that went out are counted, and which fault wins when more than one
// befalls a walk (the first one, save that the users file's own flush failing is reported over
// the journal's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/pass/credit_rules.h"
#include "app/pass/record_io.h"

namespace app {

enum class PassFaultKind {
  None,
  Read,
  Write,
  Observer,      // the WriteObserver refused a run or its commit; record is the first not written
  ObserverSync,  // the WriteObserver could not note what the walk reached at its end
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

// The selected records among count decisions went out (changes[i]: record i's credit is
// another now): counted as rewritten.
void CountWritten(PassResult& result, const std::optional<CreditChange>* decided,
                  const bool* changes, std::size_t count);

// The users file's final flush: a failure is reported unless an earlier fault is, the
// journal's failure to note the end excepted (the users file's is the graver).
void NoteFinalFlush(PassResult& result, const IoOutcome& sync);

// Closing the users file: reported like a failed write, unless an earlier fault is.
void NoteClose(PassResult& result, const IoOutcome& closed);

// Whether the walk went through to the end of the file: no fault but the journal's at its
// end, and no stop.
bool WalkedThrough(const PassResult& result);

}  // namespace app
