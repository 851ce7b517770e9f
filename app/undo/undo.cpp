/*
 * Decides for each record whether an undo puts its old credit back, and words the messages and
 * history lines about journals. UndoRule steps through the journal's entries alongside the record
 * numbers, both ascending, and compares each entry with the record's present credit. Plan and
 * Decide keep separate cursors, so looking ahead does not disturb the decisions that are counted.
 */
#include "app/undo/undo.h"

#include <ctime>


namespace app {

namespace {

std::string Describe(const UsersFileIdentity& file) {
  return file.path + " (device " + std::to_string(file.device) + ", inode " +
         std::to_string(file.inode) + ", " + std::to_string(file.size) + " bytes)";
}

}  // namespace

// An empty result means the file matches. Device, inode and size decide; the path appears in the
// message but is not compared.
std::string CheckUndoTarget(const JournalHeader& journal, std::string_view journalName,
                            const UsersFileIdentity& now) {
  const UsersFileIdentity& then = journal.usersFile;
  if (then.device == now.device && then.inode == now.inode && then.size == now.size) return {};
  // Size is blamed only when device and inode agree; a file that differs in both identity and size
  // is reported as replaced.
  const char* what = then.device != now.device || then.inode != now.inode
                         ? "has been replaced by another file"
                         : "has changed size";
  return "The undo journal " + std::string(journalName) + " was kept for " + Describe(then) +
         ", but the users file " + what + ": " + Describe(now) + "; nothing was undone";
}

// For an entry that went from 100 to 150, a credit of 150 is restored, 100 is already restored,
// and 120 was changed since and is left alone.
UndoAction DecideUndo(const JournalEntry& entry, std::int32_t credit) {
  // Old first: a pass that wrote a record back with its own credit (Add 0) left nothing to undo.
  if (credit == entry.oldCredit) return UndoAction::AlreadyRestored;
  if (credit == entry.newCredit) return UndoAction::Restore;
  return UndoAction::ChangedSince;
}

// The cursor only moves forward, so numbers must be asked for in ascending order. With entries for
// records 3 and 7, asking for 5 skips 3 and stops at 7 without using it up; asking for 7 then
// returns it.
std::optional<JournalEntry> UndoRule::EntryOf(std::int64_t number, std::int64_t& cursor) const {
  const std::int64_t size = entries_.size();
  while (cursor < size && entries_.entry(cursor).number < number) ++cursor;
  if (cursor >= size) return std::nullopt;
  const JournalEntry entry = entries_.entry(cursor);
  if (entry.number != number) return std::nullopt;
  ++cursor;
  return entry;
}

// Returns the credit to write, or nullopt to leave the record as it is. Each call that finds an
// entry uses it up and adds to one tally, so a record must be decided once.
std::optional<std::int32_t> UndoRule::Decide(std::int64_t number, std::int32_t credit) {
  const std::optional<JournalEntry> entry = EntryOf(number, next_);
  if (!entry) return std::nullopt;
  switch (DecideUndo(*entry, credit)) {
    case UndoAction::Restore: ++tally_.restored; return entry->oldCredit;
    case UndoAction::AlreadyRestored: ++tally_.alreadyRestored; return std::nullopt;
    case UndoAction::ChangedSince:
      ++tally_.changedSince;
      tally_.changed.push_back({number, entry->newCredit, credit, {}});
      return std::nullopt;
  }
  return std::nullopt;
}

// Gives the answer Decide would give for the same credit, but leaves the tally and next_ alone, so
// a record can be planned first and decided later.
std::optional<std::int32_t> UndoRule::Plan(std::int64_t number, std::int32_t credit) {
  const std::optional<JournalEntry> entry = EntryOf(number, planNext_);
  if (!entry || DecideUndo(*entry, credit) != UndoAction::Restore) return std::nullopt;
  return entry->oldCredit;
}

std::string OperationText(const CreditRule& rule) {
  std::string text(OperationName(rule.operation));
  // Fix Zero is named without its amount; the others read like "add 50".
  if (rule.operation != CreditOperation::FixZero) text += " " + std::to_string(rule.amount);
  return text;
}

std::string HistoryTime(std::int64_t timeNs) {
  std::int64_t seconds = timeNs / 1000000000;
  // Rounds down for times before 1970, as JournalFileName does: -1 ns belongs to second -1, not 0.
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

// Builds six fields separated by tabs. Every branch adds exactly one field, so the columns line up
// for all kinds of journal.
std::string HistoryLine(const JournalHeader& header, std::int64_t entries, bool running) {
  const bool undo = header.kind == JournalKind::Undo;
  std::string line = JournalId(header.seed) + "\t" + HistoryTime(header.timeNs) + "\t";
  line += (undo ? "undo of " : "") + OperationText(header.rule);
  if (header.kind == JournalKind::Unjournalled) line += " (--no-undo)";
  line += "\t" + std::to_string(entries) + (entries == 1 ? " record" : " records") + " rewritten";
  // Running is tested first, because a walk still under way has not set its end flag and would
  // read as stopped.
  line += running ? "\trunning" : header.ranToEnd() ? "\tran to its end" : "\tstopped part way";
  if (undo) {
    line += "\treverted " + JournalId(header.revertsSeed);
  } else if (header.kind == JournalKind::Unjournalled) {
    line += "\tcannot be undone";
  } else {
    // Partly undone goes first, since undone() is true for that flag as well.
    line += header.partlyUndone() ? "\tpartly undone" : header.undone() ? "\tundone" : "\tnot undone";
  }
  return line;
}

}  // namespace app
