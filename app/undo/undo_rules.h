// Taking a pass back: which journal an undo reverts, whether the users file is still the one
// it was kept for, and what to do with each record the journal names. Pure: the walk over
// USERS.BBS feeds UndoRule the records, so these work on plain values in tests.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/journal/journal_format.h"

namespace app {

// Whether a pass has nothing left for an undo: every record it rewrote was restored by one of
// its own undos (or it rewrote none). A pass partly undone keeps records pending.
inline bool FullyUndone(const JournalHeader& pass) {
  return (pass.flags & JournalUndone) != 0 && (pass.flags & JournalPartlyUndone) == 0;
}

// The newest pass journal not fully undone, from a list ordered newest first; nullptr when
// there is none. An undo journal is never picked, so undo after undo walks back through the
// passes instead of redoing one. Only the first look: a plain undo then passes over those with
// no record it can restore now (app/undo/undo_target.h).
template <typename Info>
const Info* PickJournalToUndo(const std::vector<Info>& newestFirst) {
  for (const Info& info : newestFirst) {
    if (info.header.kind == JournalKind::Pass && !FullyUndone(info.header)) return &info;
  }
  return nullptr;
}

// Empty when the users file as it is now is the one the journal was kept for: the same
// device, inode and size. Otherwise a message naming both.
std::string CheckUndoTarget(const JournalHeader& journal, std::string_view journalName,
                            const UsersFileIdentity& now);
// Whether the users file now is another file than the journal's (another device, inode or
// birth time: a copy saved over it), as against the same file grown or cut short.
bool UsersFileReplaced(const JournalHeader& journal, const UsersFileIdentity& now);

// What a record holds, against its entry: the value alone. Whether it is restored, and who
// restored one that holds the old credit, is UndoRule's to say.
enum class UndoAction {
  Restore,          // the record still holds what the pass wrote: it may get its old credit back
  AlreadyRestored,  // it holds the old credit (put there by an undo of the pass, or not)
  ChangedSince,     // it holds something else, or another user
};
// nameCheck: the UserNameCheck of the record's Name now, compared with the entry's (a
// version 2 entry has none to compare).
UndoAction DecideUndo(const JournalEntry& entry, std::int32_t credit,
                      std::optional<std::uint32_t> nameCheck = std::nullopt);

struct ChangedRecord {
  std::int64_t number = 0;
  std::int32_t passCredit = 0;  // what the pass wrote
  std::int32_t credit = 0;      // what the record holds now
  std::string name;             // the record's Name, code page 437 (when the walk gives it)
  friend bool operator==(const ChangedRecord&, const ChangedRecord&) = default;
};

struct UndoTally {
  std::int64_t restored = 0;
  // Restored by an earlier undo of this same pass (its journal says so): never again.
  std::int64_t alreadyRestored = 0;
  // Neither restored by an undo of this pass nor holding what it wrote: left alone, and still
  // the pass's to restore once the record holds what it wrote again.
  std::int64_t changedSince = 0;
  // Of those, the records that hold the pass's before-credit all the same (another pass or
  // program put it there): the file there is as it was before the pass.
  std::int64_t holdingBefore = 0;
  // Records of the pass that do not hold its before-credit after this undo: changed since
  // with another credit, or restored by an earlier undo and changed again since. An undo
  // goes through only with none.
  std::int64_t astray = 0;
  // Entries of a pass that stopped or was killed before it wrote their records: left alone.
  std::int64_t notReached = 0;
  std::vector<ChangedRecord> changed;  // the records changed since, in file order
};

// How far the pass being undone got: the entries from `reached` on were never written when
// exact (the pass ended: its journal says how far it got); when not (a pass killed part way),
// reached is only a lower bound, and a record after it that holds anything but what the pass
// wrote (and that no undo of the pass restored) is counted not reached. The walk wrote in
// record order, so the undo first raises the bound past the last record that shows the pass
// got there (UndoRule::PlanCounts::lastProof).
struct UndoReach {
  std::int64_t reached = INT64_MAX;
  bool exact = false;
};
UndoReach ReachOf(const JournalHeader& pass);

// How far an earlier undo of the pass got, by its own journal: the records of the entries
// before `sure` it wrote; those from there to `maybeEnd` it may have written (a walk killed,
// or one that ended on a failed write); none after.
struct OwnUndoReach {
  std::int64_t sure = 0;
  std::int64_t maybeEnd = 0;
};
OwnUndoReach OwnReachOf(const JournalHeader& undo, std::int64_t entries);

enum class OwnRestore { No, Yes, Maybe };

// The records that the earlier undos of one pass restored, as their journals name them. Each
// undo restores a record at most once, so one record is in at most one journal's sure part.
class OwnRestores {
 public:
  struct Journal {
    const JournalEntries* entries = nullptr;
    OwnUndoReach reach;
  };
  OwnRestores() = default;
  explicit OwnRestores(std::vector<Journal> journals) : journals_(std::move(journals)) {}
  bool empty() const { return journals_.empty(); }

  // Asks of records in ascending number, each cursor on its own.
  class Cursor {
   public:
    explicit Cursor(const OwnRestores* own = nullptr) : own_(own) {}
    OwnRestore Of(std::int64_t number);

   private:
    const OwnRestores* own_;
    std::vector<std::int64_t> next_;
  };

 private:
  std::vector<Journal> journals_;
};

// The per-record rule of an undo walk. Records come in ascending number, as a walk reads
// them; the journal's entries are in that order too, so one cursor finds each record's entry.
// A record gets its old credit back only when it holds what the pass wrote (and the same user)
// and no earlier undo of the pass restored it: a later pass may have written the same value
// there by chance. own: the earlier undos of the pass (none: nullptr). byName: the users file
// was replaced since the pass, so a record is the pass's only where its entry has a Name check
// (journal version 3) that matches.
class UndoRule {
 public:
  explicit UndoRule(const JournalEntries& entries, UndoReach reach = {},
                    const OwnRestores* own = nullptr, bool byName = false)
      : entries_(entries), reach_(reach), byName_(byName), own_(own), planOwn_(own) {}
  // The credit to write back into record number, which now holds credit and a Name whose
  // UserNameCheck is nameCheck; nullopt leaves the record as it is. Counts every entry it
  // meets.
  std::optional<std::int32_t> Decide(std::int64_t number, std::int32_t credit,
                                     std::uint32_t nameCheck);
  // What Decide will answer for the same record, counting nothing in the tally: a plan, with
  // a cursor of its own. What it met is in planCounts().
  std::optional<std::int32_t> Plan(std::int64_t number, std::int32_t credit,
                                   std::uint32_t nameCheck);
  struct PlanCounts {
    std::int64_t restorable = 0;    // records Decide will restore
    std::int64_t changedSince = 0;  // records it will leave alone as changed since
    std::int64_t lastProof = -1;    // the last entry whose record shows the pass wrote it
  };
  const PlanCounts& planCounts() const { return planCounts_; }
  // Once the walk went through the whole file: the entries it never met (records no longer in
  // a file cut short or replaced by a shorter one) are counted changed since.
  void Finish();
  const UndoTally& tally() const { return tally_; }
  // Names the record Decide last counted as changed since.
  void NameLastChanged(std::string name) { tally_.changed.back().name = std::move(name); }

 private:
  enum class Judged { Restore, AlreadyRestored, ChangedSince, HoldsBefore, NotReached };
  Judged Judge(const JournalEntry& entry, std::int64_t index, std::int32_t credit,
               std::uint32_t nameCheck, OwnRestores::Cursor& own) const;
  // What the record holds against its entry (DecideUndo), by name on a replaced file.
  UndoAction Holds(const JournalEntry& entry, std::int32_t credit, std::uint32_t nameCheck) const;
  // The entry of record number, moving cursor on past it; nullopt when the journal has none.
  std::optional<JournalEntry> EntryOf(std::int64_t number, std::int64_t& cursor) const;

  const JournalEntries& entries_;
  UndoReach reach_;
  bool byName_;
  OwnRestores::Cursor own_;
  OwnRestores::Cursor planOwn_;
  std::int64_t next_ = 0;
  std::int64_t planNext_ = 0;
  PlanCounts planCounts_;
  UndoTally tally_;
};

// The records of a pass not yet restored by one of its own undos: pending, from its journal
// and those of its undos alone (the users file is not read). Of a pass killed part way, the
// entries after both its journal's bound and the last record an undo restored are taken for
// not reached.
std::int64_t PendingRecords(const JournalEntries& pass, UndoReach reach,
                            const OwnRestores& own);

// What history says of a pass besides its header: how many of its records are still pending
// (-1: not known or not asked), and whether the users file was replaced or changed size since,
// which only 'undo --force' goes past.
struct HistoryUndoState {
  std::int64_t pending = -1;
  enum class File { Same, Replaced, Resized } file = File::Same;
};

// One line of `usercredit history`, fields separated by tabs: the pass's ID, the local start
// time with its offset from UTC, what ran ("add 100", "fix-zero", "undo of limit 20000"), how
// many records it rewrote (bound: "at least 1200" of a walk killed or still running, "up to
// 1234" of a version 2 one that did not end; changed, when known and not all of them: how
// many of those got another credit), whether it ran to its end (or is still running) and, for
// a pass, whether it has been undone (partly: how many records are pending), or that the file
// was replaced since; an undo ends with the ID of the pass it reverted.
//   3f2a9c01	2025-01-31T23:59:59+01:00	add 100	1234 records rewritten	ran to its end	not undone
//   3f2a9c01	...	ran to its end	partly undone: 2 records pending
std::string HistoryLine(const JournalHeader& header, std::int64_t entries, bool running = false,
                        CountBound bound = CountBound::Exact, std::int64_t changed = -1,
                        const HistoryUndoState& state = {});

// A journal whose header never became whole, named once where it is found (history, undo):
// "The undo journal PATH was never made whole, so it covered nothing (its walk was stopped
// before it could rewrite a record); it is set aside and deleted by the next pass".
std::string SetAsideText(std::string_view path);

// A pass a plain undo passed over, as that undo says it, with the records still pending, none
// of which it could restore now: "The pass ID 3f2a9c01 (add 100 of TIME) was partly undone
// already, and none of its 2 records still pending can be restored now: each was changed
// since; this undo takes back an older pass".
// olderTaken: the undo goes on to take back an older pass (else it found nothing to undo).
std::string PassedOverText(const JournalHeader& pass, std::int64_t pending,
                           bool olderTaken = true);

// A start time as history shows it: ISO 8601, local, with the offset ("2026-12-22T09:15:09+01:00").
std::string HistoryTime(std::int64_t timeNs);

// "add 100", "fix-zero".
std::string OperationText(const CreditRule& rule);

}  // namespace app
