/*
 * Takes back the newest pass by walking the users file with a rule fed from that pass's journal.
 * The target is found first, then the undo's own journal is started unless this is a dry run or
 * none is wanted, and only after a complete walk is the pass marked undone.
 */
#include "app/undo_walk.h"

#include <utility>

namespace app {

std::optional<CreditChange> UndoRecordRule::Decide(std::int64_t number, const UserRecord& record) {
  // A nullopt does not say why a record is left alone; only growth of this list, say from 2 to 3,
  // shows it was changed since and needs its name.
  const std::size_t changedBefore = rule_.tally().changed.size();
  const std::optional<std::int32_t> back = rule_.Decide(number, UserCredit(record));
  if (rule_.tally().changed.size() != changedBefore) rule_.NameLastChanged(UserName(record));
  if (!back) return std::nullopt;
  return CreditChange{*back, false};
}

UndoOutcome UndoNewestPass(UniqueFd file, const std::string& path, const EnvLookup& env,
                           ListingSink& sink, RecordIo& io, JournalIo& journalIo,
                           const StopPredicate& stopRequested, WalkOptions options,
                           bool keepJournal) {
  const bool dryRun = options.dryRun;
  UndoOutcome outcome;
  UndoTarget target = FindUndoTarget(env, path, file.get());
  if (!target.ok()) {
    outcome.error = std::move(target.error);
    outcome.nothingToUndo = target.nothingToUndo;
    return outcome;
  }
  outcome.reverted = target.journal;
  // The undo's rewrites are journalled like a pass's, so an undo stopped in any way leaves
  // the file in a state a second undo (or history) can account for.
  JournalCreation own;
  if (!dryRun && keepJournal) {
    own = StartJournal(env, path, file.get(), {}, journalIo, &target.journal);
    if (!own.ok()) {
      outcome.error = std::move(own.error);
      return outcome;
    }
    outcome.undoJournal = own.journal->path();
    // A raw pointer: own has to outlive the walk.
    options.observer = own.journal.get();
  }
  UndoRecordRule rule(target.entries);
  outcome.result = WalkUserFile(std::move(file), rule, sink, io, stopRequested, options);
  outcome.tally = rule.tally();
  // A stopped walk leaves the pass unmarked, so the next undo can pick it again.
  if (!dryRun && outcome.complete()) outcome.markProblem = MarkJournalUndone(target.journal.path);
  return outcome;
}

}  // namespace app
