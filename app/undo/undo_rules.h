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

// The newest pass journal not yet undone, from a list ordered newest first; nullptr when
// there is none. An undo journal is never picked, so undo after undo walks back through the
// passes instead of redoing one.
template <typename Info>
const Info* PickJournalToUndo(const std::vector<Info>& newestFirst) {
  for (const Info& info : newestFirst) {
    if (info.header.kind == JournalKind::Pass && !info.header.undone()) return &info;
  }
  return nullptr;
}

// Empty when the users file as it is now is the one the journal was kept for: the same
// device, inode and size. Otherwise a message naming both.
std::string CheckUndoTarget(const JournalHeader& journal, std::string_view journalName,
                            const UsersFileIdentity& now);

enum class UndoAction {
  Restore,          // the record still holds what the pass wrote: it gets its old credit back
  AlreadyRestored,  // it already holds the old credit
  ChangedSince,     // it holds something else, or another user: changed since, left alone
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
  std::int64_t alreadyRestored = 0;
  std::int64_t changedSince = 0;
  // Entries of a pass that stopped or was killed before it wrote their records: left alone.
  std::int64_t notReached = 0;
  std::vector<ChangedRecord> changed;  // the records changed since, in file order
};

// How far the pass being undone got: the entries from `reached` on were never written when
// exact (the pass ended: its journal says how far it got); when not (a pass killed part way),
// reached is only a lower bound, and the rest is inferred from the records themselves: the
// pass wrote in record order, so an entry whose record holds its old credit, with no later
// entry's record holding the pass's credit, was not reached.
struct UndoReach {
  std::int64_t reached = INT64_MAX;
  bool exact = false;
};
UndoReach ReachOf(const JournalHeader& pass);

// The per-record rule of an undo walk. Records come in ascending number, as a walk reads
// them; the journal's entries are in that order too, so one cursor finds each record's entry.
class UndoRule {
 public:
  explicit UndoRule(const JournalEntries& entries, UndoReach reach = {})
      : entries_(entries), reach_(reach) {}
  // The credit to write back into record number, which now holds credit and a Name whose
  // UserNameCheck is nameCheck; nullopt leaves the record as it is. Counts every entry it
  // meets.
  std::optional<std::int32_t> Decide(std::int64_t number, std::int32_t credit,
                                     std::uint32_t nameCheck);
  // What Decide will answer for the same record, counting nothing: a plan, with a cursor of
  // its own.
  std::optional<std::int32_t> Plan(std::int64_t number, std::int32_t credit,
                                   std::uint32_t nameCheck);
  const UndoTally& tally() const { return tally_; }
  // Names the record Decide last counted as changed since.
  void NameLastChanged(std::string name) { tally_.changed.back().name = std::move(name); }

 private:
  // The entry of record number, moving cursor on past it; nullopt when the journal has none.
  std::optional<JournalEntry> EntryOf(std::int64_t number, std::int64_t& cursor) const;

  const JournalEntries& entries_;
  UndoReach reach_;
  std::int64_t next_ = 0;
  std::int64_t planNext_ = 0;
  std::int64_t unsure_ = 0;  // counted not reached, until a later record shows the pass got past
  UndoTally tally_;
};

// One line of `usercredit history`, fields separated by tabs: the pass's ID, the local start
// time with its offset from UTC, what ran ("add 100", "fix-zero", "undo of limit 20000"), how
// many records it rewrote (bound: "at least 1200" of a walk killed or still running, "up to
// 1234" of a version 2 one that did not end; changed, when known and not all of them: how
// many of those got another credit), whether it ran to its end (or is still running) and, for
// a pass, whether it has been undone; an undo ends with the ID of the pass it reverted.
//   3f2a9c01	2025-01-31T23:59:59+01:00	add 100	1234 records rewritten	ran to its end	not undone
std::string HistoryLine(const JournalHeader& header, std::int64_t entries, bool running = false,
                        CountBound bound = CountBound::Exact, std::int64_t changed = -1);

// A journal whose header never became whole, named once where it is found (history, undo):
// "The undo journal PATH was never made whole, so it covered nothing (its walk was stopped
// before it could rewrite a record); it is set aside and deleted by the next pass".
std::string SetAsideText(std::string_view path);

// A pass a plain undo passed over, as that undo says it: "The pass ID 3f2a9c01 (add 100 of
// TIME) was partly undone already and is not taken back again; this undo takes back the
// pass before it".
std::string PassedOverText(const JournalHeader& pass);

// A start time as history shows it: ISO 8601, local, with the offset ("2026-12-22T09:15:09+01:00").
std::string HistoryTime(std::int64_t timeNs);

// "add 100", "fix-zero".
std::string OperationText(const CreditRule& rule);

}  // namespace app
