#include "app/undo/undo_walk.h"

#include <utility>

#include "app/bbs/file_system.h"
#include "app/undo/undo_target.h"

namespace app {

std::optional<CreditChange> UndoRecordRule::Decide(std::int64_t number, const UserRecord& record) {
  const std::size_t changedBefore = rule_.tally().changed.size();
  const std::optional<std::int32_t> back =
      rule_.Decide(number, UserCredit(record), UserNameCheck(record));
  if (rule_.tally().changed.size() != changedBefore) rule_.NameLastChanged(UserName(record));
  if (!back) return std::nullopt;
  return CreditChange{*back, false};
}

UndoOutcome UndoPass(UniqueFd file, const std::string& path, const EnvLookup& env,
                     ListingSink& sink, RecordIo& io, JournalIo& journalIo,
                     const StopPredicate& stopRequested, WalkOptions options, bool keepJournal,
                     const UndoChoice& choice) {
  const bool dryRun = options.dryRun;
  UndoOutcome outcome;
  const bool writes = !dryRun && keepJournal;
  UndoTarget target = FindUndoTarget(env, path, file.get(), choice, writes, dryRun);
  outcome.note = target.note;
  outcome.setAside = target.setAside;
  outcome.passedOver = target.passedOver;
  outcome.byName = target.byName;
  if (!target.ok()) {
    outcome.error = std::move(target.error);
    outcome.nothingToUndo = target.nothingToUndo;
    return outcome;
  }
  outcome.reverted = target.journal;
  outcome.untrusted = target.untrusted;
  // The undo's rewrites are journalled like a pass's, so an undo stopped in any way leaves
  // the file in a state a second undo (or history) can account for.
  JournalCreation own;
  if (!dryRun && keepJournal) {
    own = StartJournal(target.places, {}, journalIo, &target.journal);
    if (!own.ok()) {
      outcome.error = std::move(own.error);
      return outcome;
    }
    options.observer = own.journal.get();
  }
  const OwnRestores restores = OwnRestoresOf(target.ownUndos);
  UndoRecordRule rule(target.entries, target.reach, &restores, target.byName);
  // A block of the journal that cannot be read gives no entries, which the rule would take
  // for records the pass never rewrote. The walk ends at its next check instead, and the pass
  // is not marked undone: a second undo finds every record it still has to restore.
  const JournalView& entries = target.entries;
  const StopPredicate stop = [&entries, &stopRequested] {
    return entries.readError() != 0 || (stopRequested && stopRequested());
  };
  outcome.result = WalkUserFile(std::move(file), rule, sink, io, stop, options);
  if (outcome.complete()) rule.Finish();
  outcome.tally = rule.tally();
  if (own.ok() && !own.journal->discarded()) outcome.ownId = own.journal->id();
  if (const int err = entries.readError(); err != 0) {
    outcome.error = "The undo journal " + target.journal.path +
                    " could not be read part way: " + SystemErrorText(err) +
                    "; the undo was stopped and can be run again";
    return outcome;
  }
  if (dryRun || !outcome.complete()) return outcome;
  const UndoTally& tally = outcome.tally;
  // Not one record of it was ever restored: it stays as it was, not undone.
  if (tally.restored == 0 && tally.alreadyRestored == 0 && tally.changedSince > 0) return outcome;
  outcome.markProblem = MarkJournal(target.entries, target.journal.path,
                                    outcome.partly() ? JournalPartlyUndone : JournalUndone,
                                    journalIo);
  outcome.marked = outcome.markProblem.empty();
  return outcome;
}

}  // namespace app
