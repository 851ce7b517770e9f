/*
 * Decides, record by record, whether an undo may put back the credit a pass journal holds, and
 * words the outcome for messages and history. Plan and Decide both find a record's entry with
 * EntryOf and pass it to Judge, which weighs the record's present credit and Name check, how far
 * the pass got, and what undos have already restored. Plan only counts; Decide also fills the
 * tally, which Finish completes with the entries past its cursor. The cursors only move forward,
 * so records must be given in ascending order.
 */
#include "app/undo/undo_rules.h"

#include <algorithm>
#include <ctime>


namespace app {

namespace {

std::string Describe(const UsersFileIdentity& file, bool birth) {
  return file.path + " (device " + std::to_string(file.device) + ", inode " +
         std::to_string(file.inode) + ", " + std::to_string(file.size) + " bytes" +
         (birth ? ", made " + HistoryTime(file.birthNs) : "") + ")";
}

}  // namespace

std::string CheckUndoTarget(const JournalHeader& journal, std::string_view journalName,
                            const UsersFileIdentity& now) {
  const UsersFileIdentity& then = journal.usersFile;
  // A file system can give a deleted file's inode number to a new file, so the birth time has to
  // agree as well. Size is judged separately: the same file at another size is refused too, but
  // with its own wording.
  const bool same = then.device == now.device && then.inode == now.inode && SameBirth(then, now);
  if (same && then.size == now.size) return {};
  const char* what = !same ? "has been replaced by another file" : "has changed size";
  // The birth times are named when they are what tells the files apart.
  const bool birth = !SameBirth(then, now);
  std::string text = "The undo journal " + std::string(journalName) + " was kept for " +
                     Describe(then, birth) + ", but the users file " + what + ": " +
                     Describe(now, birth) + "; nothing was undone";
  // Its Name checks say which record holds which user, whatever file it is now.
  if (journal.kind == JournalKind::Pass && journal.version >= 3) {
    text += " ('usercredit undo --force' takes it back by name, record by record)";
  }
  return text;
}

// With an old credit of 100 and a new one of 150, a record holding 150 is restored, one holding
// 100 is already restored, and one holding 120 was changed since. Name checks are compared only
// when both sides have one.
UndoAction DecideUndo(const JournalEntry& entry, std::int32_t credit,
                      std::optional<std::uint32_t> nameCheck) {
  // Another user in the record (a record reused, a file given the old one's place): not the
  // one the pass changed, whatever it holds.
  if (entry.nameCheck && nameCheck && *entry.nameCheck != *nameCheck) {
    return UndoAction::ChangedSince;
  }
  // Old first: a pass that wrote a record back with its own credit (Add 0) left nothing to undo.
  if (credit == entry.oldCredit) return UndoAction::AlreadyRestored;
  if (credit == entry.newCredit) return UndoAction::Restore;
  return UndoAction::ChangedSince;
}

// The same test as in CheckUndoTarget, with size left out on purpose: a file that only grew or
// shrank is not a replaced one. The two must stay in step, or the refusal and the history would
// disagree.
bool UsersFileReplaced(const JournalHeader& journal, const UsersFileIdentity& now) {
  const UsersFileIdentity& then = journal.usersFile;
  return then.device != now.device || then.inode != now.inode || !SameBirth(then, now);
}

// On a hit the cursor ends one past the entry, so callers take cursor - 1 as its index. On a miss
// it waits at the next higher number: with entries for records 2, 5 and 9, asking for 7 leaves it
// at 9, which a later call can still find.
std::optional<JournalEntry> UndoRule::EntryOf(std::int64_t number, std::int64_t& cursor) const {
  const std::int64_t size = entries_.size();
  while (cursor < size && entries_.entry(cursor).number < number) ++cursor;
  if (cursor >= size) return std::nullopt;
  const JournalEntry entry = entries_.entry(cursor);
  if (entry.number != number) return std::nullopt;
  ++cursor;
  return entry;
}

UndoReach ReachOf(const JournalHeader& pass) {
  // Clamped before the cast, so that a huge unsigned count cannot turn negative.
  const std::uint64_t reached = std::min<std::uint64_t>(pass.reached, INT64_MAX);
  return {static_cast<std::int64_t>(reached), pass.ended()};
}

// Gives two bounds on an undo's entries: those before the first were surely written, those between
// the two perhaps. With 5 reached of 8 entries, an undo that was killed gives 5 and 8, one that
// ran to its end 5 and 5, and one that ended early 4 and 5.
OwnUndoReach OwnReachOf(const JournalHeader& undo, std::int64_t entries) {
  const std::int64_t reached =
      std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::uint64_t>(undo.reached,
                                                                                INT64_MAX)),
                             entries);
  if (!undo.ended()) return {reached, entries};  // killed: the rest it may have written
  // Ended on its own: every reached record written, unless a write failed on the last.
  if (undo.ranToEnd() || reached == 0) return {reached, reached};
  return {reached - 1, reached};
}

// Looks the record up in each undo journal, with a position of its own per journal. A Yes ends the
// search at once, and the journals not looked at catch up on a later call; a Maybe does not, since
// another journal may still be sure. A match does not move the position, so asking again for the
// same number gives the same answer.
OwnRestore OwnRestores::Cursor::Of(std::int64_t number) {
  if (own_ == nullptr) return OwnRestore::No;
  next_.resize(own_->journals_.size(), 0);
  OwnRestore found = OwnRestore::No;
  for (std::size_t j = 0; j < own_->journals_.size(); ++j) {
    const Journal& journal = own_->journals_[j];
    std::int64_t& at = next_[j];
    while (at < journal.reach.maybeEnd && journal.entries->entry(at).number < number) ++at;
    if (at >= journal.reach.maybeEnd || journal.entries->entry(at).number != number) continue;
    if (at < journal.reach.sure) return OwnRestore::Yes;
    found = OwnRestore::Maybe;
  }
  return found;
}

UndoAction UndoRule::Holds(const JournalEntry& entry, std::int32_t credit,
                           std::uint32_t nameCheck) const {
  // On a replaced file only a matching check tells the record holds the same user.
  if (byName_ && !entry.nameCheck) return UndoAction::ChangedSince;
  return DecideUndo(entry, credit, nameCheck);
}

// The order of the tests matters. Take a killed pass with a bound of 3 and an entry at index 5,
// old credit 10 and new 20, that no undo touched. A record holding 20 is restored, as the new
// credit shows the pass got there; one holding 10 or 15 is not reached. At index 2, 10 would be
// HoldsBefore and 15 ChangedSince. For an exact bound the index alone settles it, before the
// credit is looked at.
UndoRule::Judged UndoRule::Judge(const JournalEntry& entry, std::int64_t index,
                                 std::int32_t credit, std::uint32_t nameCheck,
                                 OwnRestores::Cursor& own) const {
  if (reach_.exact && index >= reach_.reached) return Judged::NotReached;
  const UndoAction holds = Holds(entry, credit, nameCheck);
  const bool holdsOld = holds == UndoAction::AlreadyRestored;
  const OwnRestore restored = own.Of(entry.number);
  // An undo killed part way may or may not have got to the record: the old credit there says
  // it did. An entry that changed nothing (old and new alike) has nothing to restore.
  if (restored == OwnRestore::Yes || (restored == OwnRestore::Maybe && holdsOld) ||
      (holdsOld && entry.oldCredit == entry.newCredit)) {
    return Judged::AlreadyRestored;
  }
  if (holds == UndoAction::Restore) return Judged::Restore;
  // A pass killed part way may never have got here: nothing after its bound shows it did.
  if (!reach_.exact && index >= reach_.reached) return Judged::NotReached;
  return holdsOld ? Judged::HoldsBefore : Judged::ChangedSince;
}

// Returns the credit to write, or nullopt to leave the record as it is.
std::optional<std::int32_t> UndoRule::Decide(std::int64_t number, std::int32_t credit,
                                             std::uint32_t nameCheck) {
  const std::optional<JournalEntry> entry = EntryOf(number, next_);
  if (!entry) return std::nullopt;
  switch (Judge(*entry, next_ - 1, credit, nameCheck, own_)) {
    case Judged::Restore: ++tally_.restored; return entry->oldCredit;
    case Judged::AlreadyRestored:
      ++tally_.alreadyRestored;
      // The journals say this was restored, yet the record no longer holds the old credit for the
      // same user.
      if (Holds(*entry, credit, nameCheck) != UndoAction::AlreadyRestored) ++tally_.astray;
      return std::nullopt;
    case Judged::NotReached: ++tally_.notReached; return std::nullopt;
    // Counted under both headings, but not as astray, because such a record does hold its old
    // credit.
    case Judged::HoldsBefore: ++tally_.holdingBefore; [[fallthrough]];
    case Judged::ChangedSince:
      ++tally_.changedSince;
      if (Holds(*entry, credit, nameCheck) != UndoAction::AlreadyRestored) ++tally_.astray;
      tally_.changed.push_back({number, entry->newCredit, credit, {}});
      return std::nullopt;
  }
  return std::nullopt;
}

// Judges as Decide does but with its own cursors and counts, so planning a record leaves Decide's
// position and tally untouched.
std::optional<std::int32_t> UndoRule::Plan(std::int64_t number, std::int32_t credit,
                                           std::uint32_t nameCheck) {
  const std::optional<JournalEntry> entry = EntryOf(number, planNext_);
  if (!entry) return std::nullopt;
  const std::int64_t index = planNext_ - 1;
  switch (Judge(*entry, index, credit, nameCheck, planOwn_)) {
    case Judged::Restore:
      ++planCounts_.restorable;
      // Indexes only rise, so the last assignment is also the highest index judged Restore or
      // AlreadyRestored.
      planCounts_.lastProof = index;
      return entry->oldCredit;
    case Judged::AlreadyRestored: planCounts_.lastProof = index; return std::nullopt;
    case Judged::NotReached: return std::nullopt;
    case Judged::HoldsBefore:
    case Judged::ChangedSince: ++planCounts_.changedSince; return std::nullopt;
  }
  return std::nullopt;
}

// Call once, after the last Decide: these entries' records never came up in the walk. With 10
// entries, the cursor at 6 and a bound of 8, two count as changed since and astray, and the other
// two as not reached.
void UndoRule::Finish() {
  const std::int64_t size = entries_.size();
  for (; next_ < size; ++next_) {
    if (next_ >= reach_.reached) {
      tally_.notReached += size - next_;
      break;
    }
    ++tally_.changedSince;
    ++tally_.astray;
  }
}

std::int64_t PendingRecords(const JournalEntries& pass, UndoReach reach,
                            const OwnRestores& own) {
  OwnRestores::Cursor cursor(&own);
  const std::int64_t size = pass.size();
  const std::int64_t bound = std::min(reach.reached, size);
  std::int64_t restored = 0;  // of the entries up to lastRestored
  std::int64_t lastRestored = -1;
  for (std::int64_t i = 0; i < size; ++i) {
    // Past its bound, an exact pass wrote nothing: no undo restored anything there.
    if (reach.exact && i >= bound) break;
    if (cursor.Of(pass.entry(i).number) != OwnRestore::Yes) continue;
    ++restored;
    lastRestored = i;
  }
  // A sure restore past a killed pass's bound proves that the pass got at least that far. With a
  // bound of 3 and restores at indexes 0 and 5, the reach becomes 6 and 4 records are pending.
  const std::int64_t reached = reach.exact ? bound : std::max(bound, lastRestored + 1);
  return reached - restored;
}

std::string SetAsideText(std::string_view path) {
  return "The undo journal " + std::string(path) +
         " was never made whole, so it covered nothing (its walk was stopped before it could "
         "rewrite a record); it is set aside and deleted by the next pass";
}

std::string PassedOverText(const JournalHeader& pass, std::int64_t pending, bool olderTaken) {
  std::string text = "The pass ID " + JournalId(pass.seed) + " (" + OperationText(pass.rule) +
                     " of " + HistoryTime(pass.timeNs) + ") ";
  const std::string records = std::to_string(pending) + (pending == 1 ? " record" : " records");
  if (pass.partlyUndone() && pending == 0) {
    // Only entries its journal could not trust are left: no undo can do more.
    text += "was partly undone already, and no record of it is left that an undo could restore";
  } else if (pass.partlyUndone()) {
    text += "was partly undone already, and none of its " + records +
            " still pending can be restored now: each was changed since";
  } else {
    text += "has no record an undo could restore now: each of its " + records +
            " was changed since";
  }
  return olderTaken ? text + "; this undo takes back an older pass" : text;
}

std::string OperationText(const CreditRule& rule) {
  std::string text(OperationName(rule.operation));
  if (rule.operation != CreditOperation::FixZero) text += " " + std::to_string(rule.amount);
  return text;
}

std::string HistoryTime(std::int64_t timeNs) {
  std::int64_t seconds = timeNs / 1000000000;
  // Division truncates towards zero, so a time before 1970 with a fraction needs one second less:
  // -1500000000 gives -1, corrected to -2.
  if (timeNs % 1000000000 < 0) --seconds;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char when[64] = "";
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string text = when;
  // strftime's %z is "+0100"; ISO 8601's extended form wants "+01:00".
  if (text.size() >= 5) text.insert(text.size() - 2, ":");
  return text;
}

// Builds one line of tab-separated fields: ID, time, operation, count, how the walk ended, and
// what became of it. Text added inside a field must not hold a tab.
std::string HistoryLine(const JournalHeader& header, std::int64_t entries, bool running,
                        CountBound bound, std::int64_t changed, const HistoryUndoState& state) {
  const bool undo = header.kind == JournalKind::Undo;
  std::string line = JournalId(header.seed) + "\t" + HistoryTime(header.timeNs) + "\t";
  line += (undo ? "undo of " : "") + OperationText(header.rule);
  if (header.kind == JournalKind::Unjournalled) line += " (--no-undo)";
  line += "\t";
  if (bound == CountBound::AtLeast) line += "at least ";
  if (bound == CountBound::AtMost) line += "up to ";
  line += std::to_string(entries) + (entries == 1 ? " record" : " records") + " rewritten";
  // A negative count means that none is known; one equal to entries would add nothing.
  if (changed >= 0 && changed != entries) {
    line += " (" + std::to_string(changed) + (changed == 1 ? " credit" : " credits") + " changed)";
  }
  line += running ? "\trunning" : header.ranToEnd() ? "\tran to its end" : "\tstopped part way";
  if (undo) {
    line += "\treverted " + JournalId(header.revertsSeed);
  } else if (header.kind == JournalKind::Unjournalled) {
    line += "\tcannot be undone";
  } else {
    line += "\t";
    // Returns before the file's state is looked at, since a pass wholly undone needs no advice on
    // taking it back.
    if (FullyUndone(header)) return line + "undone";
    if (header.partlyUndone()) {
      line += "partly undone";
      if (state.pending > 0) {
        line += ": " + std::to_string(state.pending) +
                (state.pending == 1 ? " record pending" : " records pending");
      }
    } else if (state.file == HistoryUndoState::File::Same) {
      // Said only while the file is the same; otherwise the text about the file stands in its
      // place, or follows "partly undone" after a semicolon.
      line += "not undone";
    }
    if (state.file != HistoryUndoState::File::Same) {
      if (header.partlyUndone()) line += "; ";
      line += std::string(state.file == HistoryUndoState::File::Replaced
                              ? "the file was replaced since"
                              : "the file has changed size since") +
              (header.version >= 3 ? ": undo --force to take it back by name"
                                   : ": its journal keeps no names to take it back by");
    }
  }
  return line;
}

}  // namespace app
