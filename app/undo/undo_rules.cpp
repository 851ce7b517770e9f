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
  const bool same = then.device == now.device && then.inode == now.inode && SameBirth(then, now);
  if (same && then.size == now.size) return {};
  const char* what = !same ? "has been replaced by another file" : "has changed size";
  // The birth times are named when they are what tells the files apart.
  const bool birth = !SameBirth(then, now);
  return "The undo journal " + std::string(journalName) + " was kept for " + Describe(then, birth) +
         ", but the users file " + what + ": " + Describe(now, birth) + "; nothing was undone";
}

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
  const std::uint64_t reached = std::min<std::uint64_t>(pass.reached, INT64_MAX);
  return {static_cast<std::int64_t>(reached), pass.ended()};
}

std::optional<std::int32_t> UndoRule::Decide(std::int64_t number, std::int32_t credit,
                                             std::uint32_t nameCheck) {
  const std::optional<JournalEntry> entry = EntryOf(number, next_);
  if (!entry) return std::nullopt;
  const std::int64_t index = next_ - 1;
  if (index >= reach_.reached && reach_.exact) {
    // The pass stopped before it wrote this record.
    ++tally_.notReached;
    return std::nullopt;
  }
  const bool unsure = index >= reach_.reached;
  const UndoAction action = DecideUndo(*entry, credit, nameCheck);
  if (unsure && action == UndoAction::AlreadyRestored) {
    ++tally_.notReached;
    ++unsure_;
    return std::nullopt;
  }
  if (unsure && action == UndoAction::Restore) {
    // The pass wrote this record, so every one before it too: they were restored since.
    tally_.notReached -= unsure_;
    tally_.alreadyRestored += unsure_;
    unsure_ = 0;
  }
  switch (action) {
    case UndoAction::Restore: ++tally_.restored; return entry->oldCredit;
    case UndoAction::AlreadyRestored: ++tally_.alreadyRestored; return std::nullopt;
    case UndoAction::ChangedSince:
      ++tally_.changedSince;
      tally_.changed.push_back({number, entry->newCredit, credit, {}});
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::int32_t> UndoRule::Plan(std::int64_t number, std::int32_t credit,
                                           std::uint32_t nameCheck) {
  const std::optional<JournalEntry> entry = EntryOf(number, planNext_);
  if (!entry || (planNext_ - 1 >= reach_.reached && reach_.exact) ||
      DecideUndo(*entry, credit, nameCheck) != UndoAction::Restore) {
    return std::nullopt;
  }
  return entry->oldCredit;
}

std::string SetAsideText(std::string_view path) {
  return "The undo journal " + std::string(path) +
         " was never made whole, so it covered nothing (its walk was stopped before it could "
         "rewrite a record); it is set aside and deleted by the next pass";
}

std::string PassedOverText(const JournalHeader& pass) {
  return "The pass ID " + JournalId(pass.seed) + " (" + OperationText(pass.rule) + " of " +
         HistoryTime(pass.timeNs) +
         ") was partly undone already and is not taken back again; this undo takes back the "
         "pass before it";
}

std::string OperationText(const CreditRule& rule) {
  std::string text(OperationName(rule.operation));
  if (rule.operation != CreditOperation::FixZero) text += " " + std::to_string(rule.amount);
  return text;
}

std::string HistoryTime(std::int64_t timeNs) {
  std::int64_t seconds = timeNs / 1000000000;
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

std::string HistoryLine(const JournalHeader& header, std::int64_t entries, bool running,
                        CountBound bound, std::int64_t changed) {
  const bool undo = header.kind == JournalKind::Undo;
  std::string line = JournalId(header.seed) + "\t" + HistoryTime(header.timeNs) + "\t";
  line += (undo ? "undo of " : "") + OperationText(header.rule);
  if (header.kind == JournalKind::Unjournalled) line += " (--no-undo)";
  line += "\t";
  if (bound == CountBound::AtLeast) line += "at least ";
  if (bound == CountBound::AtMost) line += "up to ";
  line += std::to_string(entries) + (entries == 1 ? " record" : " records") + " rewritten";
  if (changed >= 0 && changed != entries) {
    line += " (" + std::to_string(changed) + (changed == 1 ? " credit" : " credits") + " changed)";
  }
  line += running ? "\trunning" : header.ranToEnd() ? "\tran to its end" : "\tstopped part way";
  if (undo) {
    line += "\treverted " + JournalId(header.revertsSeed);
  } else if (header.kind == JournalKind::Unjournalled) {
    line += "\tcannot be undone";
  } else {
    line += header.partlyUndone() ? "\tpartly undone" : header.undone() ? "\tundone" : "\tnot undone";
  }
  return line;
}

}  // namespace app
