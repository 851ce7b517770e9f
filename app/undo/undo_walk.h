// An undo as a walk over USERS.BBS: the same walk as a pass, with a rule that picks the
// records named in the journal of the pass being reverted and gives back their old credit.
// No terminal: the command line prints what comes back.
#pragma once

#include <string>

#include "app/pass/walk.h"
#include "app/undo/journal.h"
#include "app/undo/undo.h"

namespace app {

// The undo rule as the walk asks it. Every byte of a restored record but Credit is written
// back as it is now.
class UndoRecordRule final : public RecordRule {
 public:
  explicit UndoRecordRule(const JournalEntries& entries) : rule_(entries) {}
  std::optional<CreditChange> Decide(std::int64_t number, const UserRecord& record) override;
  const UndoTally& tally() const { return rule_.tally(); }

 private:
  UndoRule rule_;
};

struct UndoOutcome {
  // Nothing was walked (no folder, nothing to undo, refused), or the journal could not be
  // read part way through the walk, which then stopped.
  std::string error;
  bool nothingToUndo = false;   // the error is only that no pass is left to undo
  JournalInfo reverted;         // the pass journal taken back
  PassResult result;            // the walk
  UndoTally tally;
  std::string markProblem;      // the walk went through but the pass could not be marked undone
  bool ok() const { return error.empty(); }
  // The walk went through to the end of the file: every entry was seen.
  bool complete() const { return ok() && result.ok() && !result.stopped && !result.replaced; }
};

// Reverts the newest pass not yet undone on the open users file at path (the walk closes the
// file). The journals are found through env; the undo keeps a journal of its own first
// (unless keepJournal is false) and marks the pass undone once its walk went through to the
// end. A dry run (options.dryRun, the file opened for one) writes nothing anywhere.
UndoOutcome UndoNewestPass(UniqueFd file, const std::string& path, const EnvLookup& env,
                           ListingSink& sink, RecordIo& io, JournalIo& journalIo,
                           const StopPredicate& stopRequested = {}, WalkOptions options = {},
                           bool keepJournal = true);

}  // namespace app
