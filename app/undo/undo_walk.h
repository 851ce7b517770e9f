// An undo as a walk over USERS.BBS: the same walk as a pass, with a rule that picks the
// records named in the journal of the pass being reverted and gives back their old credit.
// No terminal: the command line prints what comes back.
#pragma once

#include <string>
#include <utility>

#include "app/journal/journal.h"
#include "app/pass/walk.h"
#include "app/undo/undo_rules.h"
#include "app/undo/undo_target.h"

namespace app {

// The undo rule as the walk asks it. Every byte of a restored record but Credit is written
// back as it is now.
class UndoRecordRule final : public RecordRule {
 public:
  explicit UndoRecordRule(const JournalEntries& entries, UndoReach reach = {},
                          const OwnRestores* own = nullptr, bool byName = false)
      : rule_(entries, reach, own, byName) {}
  std::optional<CreditChange> Decide(std::int64_t number, const UserRecord& record) override;
  const UndoTally& tally() const { return rule_.tally(); }
  void Finish() { rule_.Finish(); }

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
  std::string untrusted;        // entries of the journal that could not be trusted, left out
  std::vector<std::string> setAside;     // journals that covered nothing (UndoTarget's)
  std::vector<PassedOver> passedOver;    // passes with nothing to restore now (UndoTarget's)
  bool byName = false;          // forced onto a users file saved over the pass's (UndoTarget's)
  bool marked = false;          // the pass was marked undone or partly undone
  std::string markProblem;      // the walk went through but the pass could not be marked undone
  std::string note;             // the old state folder's journals were not used: why
  std::string ownId;            // the undo's own journal, when it kept one: its ID
  bool ok() const { return error.empty(); }
  // The walk went through to the end of the file: every entry was seen.
  bool complete() const { return ok() && result.ok() && !result.stopped && !result.replaced; }
  // Some records the pass rewrote were left alone (changed since), or not trusted: they stay
  // pending, the pass partly undone.
  bool partly() const { return tally.changedSince > 0 || !untrusted.empty(); }
  // Every record of the pass holds its before-credit now (restored by this undo or an
  // earlier one of it, or put back by something else), and the pass is marked: the only
  // outcome that is a success.
  bool succeeded() const {
    return complete() && untrusted.empty() && tally.astray == 0 && markProblem.empty();
  }
};

// Reverts a pass on the open users file at path (the walk closes the file): the newest not
// fully undone that has a record it can restore now, or the one choice names. The journals
// are found through env; the undo keeps a journal of its own first (unless keepJournal is
// false: then nothing says later which records it restored, and a later undo of the same pass
// counts them changed since). Once its walk went through to the end, the pass is marked
// undone when none of its records is left pending, else partly undone: records changed since
// (or entries that could not be trusted) stay its to restore, by `undo ID` or a later plain
// undo once they hold what it wrote again. Nothing is marked when this undo and the earlier
// ones together restored no record. An undo stopped part way marks nothing: run again, it
// does the rest. A dry run (options.dryRun, the file opened for one) writes nothing anywhere.
UndoOutcome UndoPass(UniqueFd file, const std::string& path, const EnvLookup& env,
                     ListingSink& sink, RecordIo& io, JournalIo& journalIo,
                     const StopPredicate& stopRequested = {}, WalkOptions options = {},
                     bool keepJournal = true, const UndoChoice& choice = {});
// The newest pass with a record to restore.
inline UndoOutcome UndoNewestPass(UniqueFd file, const std::string& path, const EnvLookup& env,
                                  ListingSink& sink, RecordIo& io, JournalIo& journalIo,
                                  const StopPredicate& stopRequested = {},
                                  WalkOptions options = {}, bool keepJournal = true) {
  return UndoPass(std::move(file), path, env, sink, io, journalIo, stopRequested,
                  std::move(options), keepJournal);
}

}  // namespace app
