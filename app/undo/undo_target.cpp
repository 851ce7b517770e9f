#include "app/undo/undo_target.h"

#include <algorithm>
#include <utility>

#include "app/bbs/user_record.h"
#include "app/pass/record_io.h"
#include "app/pass/walk.h"
#include "app/text/message_text.h"
#include "app/undo/undo_rules.h"

namespace app {

namespace {

// Gives text such as "ID 3f2a9c01 (add 100 of 2025-01-31T23:59:59+01:00)".
std::string PassNamed(const JournalInfo& info) {
  return "ID " + info.id() + " (" + OperationText(info.header.rule) + " of " +
         HistoryTime(info.header.timeNs) + ")";
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The undos of pass among the journals: those that name its journal and its seed.
std::vector<const JournalInfo*> UndosOf(const std::vector<JournalInfo>& journals,
                                        const JournalInfo& pass) {
  std::vector<const JournalInfo*> undos;
  for (const JournalInfo& info : journals) {
    if (info.header.kind == JournalKind::Undo && info.header.revertsSeed == pass.header.seed &&
        info.header.reverts == pass.name) {
      undos.push_back(&info);
    }
  }
  return undos;
}

// Their journals, read-only. One that cannot be read says nothing of what it restored.
std::vector<JournalView> OpenOwnUndos(const JournalPlaces& places,
                                      const std::vector<JournalInfo>& journals,
                                      const JournalInfo& pass) {
  std::vector<JournalView> views;
  for (const JournalInfo* undo : UndosOf(journals, pass)) {
    JournalOpen opened = OpenListedJournal(places, *undo, false);
    if (opened.ok()) views.push_back(std::move(opened.view));
  }
  return views;
}

// Plans an undo of the pass over the users file as it is now, reading the records its entries
// name a stretch at a time (a fixed buffer, so memory does not grow with the user base) and
// planning each with the rule the walk will use (UndoRule::Plan); firstOnly stops at the first
// record it could restore. Entries past the end of the file are not met.
UndoRule::PlanCounts PlanOver(int usersFd, const JournalEntries& entries, UndoReach reach,
                              const OwnRestores& own, bool byName, bool firstOnly) {
  UndoRule rule(entries, reach, &own, byName);
  RecordIo io;
  constexpr std::size_t Stretch = 256;
  std::vector<std::uint8_t> buffer(Stretch * UserRecordSize);
  std::int64_t first = 0, count = 0;  // the records read, by index from 0
  for (std::int64_t i = 0; i < entries.size(); ++i) {
    const std::int64_t index = entries.entry(i).number - 1;
    if (index < first || index >= first + count) {
      first = index;
      const std::uint64_t offset = static_cast<std::uint64_t>(index) * UserRecordSize;
      count = static_cast<std::int64_t>(
          ReadRecords(io, usersFd, buffer.data(), offset, Stretch, UserRecordSize).records);
      if (count == 0) break;
    }
    UserRecord record;
    std::copy_n(buffer.data() + static_cast<std::size_t>(index - first) * UserRecordSize,
                UserRecordSize, record.begin());
    rule.Plan(index + 1, UserCredit(record), UserNameCheck(record));
    if (firstOnly && rule.planCounts().restorable > 0) break;
  }
  return rule.planCounts();
}

}  // namespace

OwnRestores OwnRestoresOf(const std::vector<JournalView>& views) {
  std::vector<OwnRestores::Journal> journals;
  for (const JournalView& view : views) {
    journals.push_back({&view, OwnReachOf(view.header(), view.size())});
  }
  return OwnRestores(std::move(journals));
}

HistoryUndoState HistoryStateOf(const JournalPlaces& places,
                                const std::vector<JournalInfo>& journals,
                                const JournalInfo& pass) {
  HistoryUndoState state;
  if (pass.header.kind != JournalKind::Pass) return state;
  if (!CheckUndoTarget(pass.header, pass.path, places.usersFile).empty()) {
    state.file = UsersFileReplaced(pass.header, places.usersFile)
                     ? HistoryUndoState::File::Replaced
                     : HistoryUndoState::File::Resized;
  }
  if (FullyUndone(pass.header)) {
    state.pending = 0;
    return state;
  }
  if (UndosOf(journals, pass).empty()) {
    state.pending = pass.changed;  // -1 while not known exactly
    return state;
  }
  JournalOpen opened = OpenListedJournal(places, pass, false);
  if (!opened.ok()) return state;
  const std::vector<JournalView> own = OpenOwnUndos(places, journals, pass);
  state.pending = PendingRecords(opened.view, ReachOf(opened.view.header()), OwnRestoresOf(own));
  return state;
}

std::string NotUndoableText(const JournalInfo& info, const UsersFileIdentity& now, bool force) {
  if (info.header.kind == JournalKind::Undo) {
    return "Nothing was undone: ID " + info.id() + " is an undo, which is not undone";
  }
  if (info.header.kind == JournalKind::Unjournalled) {
    return "Nothing was undone: the pass " + PassNamed(info) +
           " was run with --no-undo and kept no journal";
  }
  if (FullyUndone(info.header)) {
    return "Nothing was undone: the pass " + PassNamed(info) + " has already been undone";
  }
  std::string problem = CheckUndoTarget(info.header, info.path, now);
  if (!problem.empty() && force && info.header.version >= 3) problem.clear();
  return problem;
}

std::vector<const JournalInfo*> JournalsWithId(const std::vector<JournalInfo>& journals,
                                               std::string_view id) {
  std::vector<const JournalInfo*> found;
  for (const JournalInfo& info : journals) {
    const std::string full = info.id();  // lower case
    if (id.empty() || id.size() > full.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < id.size() && match; ++i) match = LowerAscii(id[i]) == full[i];
    if (match) found.push_back(&info);
  }
  return found;
}

UndoTarget FindUndoTarget(const EnvLookup& env, const std::string& usersPath, int usersFd,
                          const UndoChoice& choice, bool makeFolder, bool readOnly) {
  UndoTarget target;
  JournalPlacesOpen places = OpenJournalPlaces(env, usersPath, usersFd, makeFolder);
  if (!places.ok()) {
    target.error = std::move(places.error);
    return target;
  }
  target.places = std::move(places.places);
  target.folder = target.places->folder.path();
  target.usersFile = target.places->usersFile;
  target.note = target.places->oldStateNote;
  JournalList list = ListJournalHistory(*target.places);
  if (!list.ok()) {
    target.error = list.error;
    return target;
  }
  target.setAside = list.neverStarted;
  const JournalInfo* picked = nullptr;
  if (!choice.id.empty()) {
    const std::vector<const JournalInfo*> found = JournalsWithId(list.journals, choice.id);
    if (found.empty()) {
      target.error = "Nothing was undone: " + target.folder + " keeps no pass with ID " +
                     PlainLineText(choice.id) + " over " + target.usersFile.path;
      return target;
    }
    if (found.size() > 1) {
      std::string ids;
      for (const JournalInfo* info : found) ids += (ids.empty() ? "" : ", ") + info->id();
      target.error = "Nothing was undone: ID " + PlainLineText(choice.id) +
                     " is ambiguous: it begins the IDs " + ids + " over " +
                     target.usersFile.path + "; give more of its digits";
      return target;
    }
    picked = found.front();
    target.error = NotUndoableText(*picked, target.usersFile, choice.force);
    if (!target.ok()) return target;
  } else {
    for (const JournalInfo& info : list.journals) {
      if (info.header.kind == JournalKind::Undo || FullyUndone(info.header)) continue;
      if (info.header.kind == JournalKind::Unjournalled) {
        if (choice.force) continue;
        picked = &info;
        break;
      }
      // A file that is not the pass's stops here (the check below says why), unless forced.
      const bool otherFile = !CheckUndoTarget(info.header, info.path, target.usersFile).empty();
      if (otherFile && (!choice.force || info.header.version < 3)) {
        picked = &info;
        break;
      }
      JournalOpen opened = OpenListedJournal(*target.places, info, false);
      if (!opened.ok()) {
        picked = &info;  // said below, as it is opened again
        break;
      }
      const std::vector<JournalView> own = OpenOwnUndos(*target.places, list.journals, info);
      const OwnRestores restores = OwnRestoresOf(own);
      const UndoRule::PlanCounts plan =
          PlanOver(usersFd, opened.view, ReachOf(opened.view.header()), restores, otherFile, true);
      // A journal found damaged for the first time is taken back as far as it can be trusted,
      // so that the undo names the damage and marks the pass; once marked, it is passed over.
      if (plan.restorable > 0 || (!opened.untrusted.empty() && !info.header.partlyUndone())) {
        picked = &info;
        break;
      }
      // Nothing it could restore now: the records still pending (none: nothing left to say).
      const std::int64_t pending =
          PendingRecords(opened.view, ReachOf(opened.view.header()), restores);
      if (pending > 0 || info.header.partlyUndone()) target.passedOver.push_back({info, pending});
    }
    if (picked != nullptr && picked->header.kind == JournalKind::Unjournalled) {
      // Taking back an older pass now would be a surprise: the file was rewritten after it.
      target.error = "Nothing was undone: the newest pass over " + target.usersFile.path +
                     ", " + PassNamed(*picked) +
                     ", was run with --no-undo and cannot be undone; 'usercredit undo --force' "
                     "takes back the journalled pass before it anyway";
      return target;
    }
    if (!choice.force) {
      for (const DamagedJournal& damaged : list.damaged) {
        if (picked != nullptr && damaged.timeNs < picked->header.timeNs) continue;
        target.error = "Nothing was undone: the undo journal " + damaged.path + " (of " +
                       HistoryTime(damaged.timeNs) +
                       ") is damaged and may be of a newer pass than the one an undo would take "
                       "back; remove it, or 'usercredit undo --force' takes that pass back anyway";
        return target;
      }
    }
    if (picked == nullptr) {
      target.error = "Nothing to undo: " + target.folder + " keeps no pass over " +
                     target.usersFile.path + " with a record an undo could restore now";
      target.nothingToUndo = true;
      return target;
    }
  }
  target.journal = *picked;
  // Read, and later marked, through this one descriptor: the header the undo goes by is the
  // one read here, of the same journal the listing picked.
  JournalOpen opened = OpenListedJournal(*target.places, target.journal, !readOnly);
  if (!opened.ok()) {
    target.error = opened.error;
    return target;
  }
  if (opened.view.header().seed != target.journal.header.seed ||
      opened.view.header().kind != target.journal.header.kind) {
    target.error = "Nothing was undone: the undo journal " + target.journal.path +
                   " was replaced while it was being read; run the undo again";
    return target;
  }
  target.journal.header = opened.view.header();
  target.error = CheckUndoTarget(target.journal.header, target.journal.path, target.usersFile);
  if (!target.ok() && choice.force && target.journal.header.version >= 3) {
    // Saved over since: each record is the pass's only where its Name check matches.
    target.error.clear();
    target.byName = true;
  }
  if (!target.ok()) return target;
  target.untrusted = std::move(opened.untrusted);
  target.entries = std::move(opened.view);
  target.ownUndos = OpenOwnUndos(*target.places, list.journals, target.journal);
  target.reach = ReachOf(target.journal.header);
  if (!target.reach.exact) {
    // Killed part way: it got at least as far as the last record that shows it wrote it.
    const UndoRule::PlanCounts plan = PlanOver(usersFd, target.entries, target.reach,
                                               OwnRestoresOf(target.ownUndos), target.byName,
                                               false);
    target.reach.reached = std::max(target.reach.reached, plan.lastProof + 1);
  }
  return target;
}

}  // namespace app
