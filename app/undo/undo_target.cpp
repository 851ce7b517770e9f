#include "app/undo/undo_target.h"

#include <utility>

#include "app/text/message_text.h"
#include "app/undo/undo_rules.h"

namespace app {

namespace {

std::string PassNamed(const JournalInfo& info) {
  return "ID " + info.id() + " (" + OperationText(info.header.rule) + " of " +
         HistoryTime(info.header.timeNs) + ")";
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string NotUndoableText(const JournalInfo& info, const UsersFileIdentity& now) {
  if (info.header.kind == JournalKind::Undo) {
    return "Nothing was undone: ID " + info.id() + " is an undo, which is not undone";
  }
  if (info.header.kind == JournalKind::Unjournalled) {
    return "Nothing was undone: the pass " + PassNamed(info) +
           " was run with --no-undo and kept no journal";
  }
  if (info.header.undone()) {
    return "Nothing was undone: the pass " + PassNamed(info) + " has already been undone";
  }
  return CheckUndoTarget(info.header, info.path, now);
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
    target.error = NotUndoableText(*picked, target.usersFile);
    if (!target.ok()) return target;
  } else {
    for (const JournalInfo& info : list.journals) {
      if (info.header.kind == JournalKind::Pass && info.header.partlyUndone()) {
        target.passedOver.push_back(info);
      }
      if (info.header.kind == JournalKind::Undo || info.header.undone()) continue;
      if (info.header.kind == JournalKind::Unjournalled && choice.force) continue;
      picked = &info;
      break;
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
                     target.usersFile.path + " that has not been undone";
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
  if (!target.ok()) return target;
  target.untrusted = std::move(opened.untrusted);
  target.entries = std::move(opened.view);
  return target;
}


}  // namespace app
