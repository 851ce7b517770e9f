#include "app/undo/undo_target.h"

#include <utility>

#include "app/text/message_text.h"
#include "app/undo/undo.h"

namespace app {

namespace {

std::string PassNamed(const JournalInfo& info) {
  return "ID " + info.id() + " (" + OperationText(info.header.rule) + " of " +
         HistoryTime(info.header.timeNs) + ")";
}

}  // namespace

UndoTarget FindUndoTarget(const EnvLookup& env, const std::string& usersPath, int usersFd,
                          const UndoChoice& choice) {
  UndoTarget target;
  const JournalFolderChoice folder = ChooseJournalFolder(env);
  if (!folder.ok()) {
    target.error = folder.error;
    return target;
  }
  target.folder = folder.folder;
  UsersFileIdentityResult identity = IdentifyUsersFile(usersPath, usersFd);
  if (!identity.ok()) {
    target.error = identity.error;
    return target;
  }
  target.usersFile = std::move(identity.identity);
  JournalList list = ListJournals(target.folder, target.usersFile);
  if (!list.ok()) {
    target.error = list.error;
    return target;
  }
  target.setAside = list.neverStarted;
  const JournalInfo* picked = nullptr;
  if (!choice.id.empty()) {
    for (const JournalInfo& info : list.journals) {
      if (info.id() == choice.id) picked = &info;
    }
    if (picked == nullptr) {
      target.error = "Nothing was undone: " + target.folder + " keeps no pass with ID " +
                     PlainLineText(choice.id) + " over " + target.usersFile.path;
      return target;
    }
    if (picked->header.kind == JournalKind::Undo) {
      target.error = "Nothing was undone: ID " + picked->id() + " is an undo, which is not undone";
      return target;
    }
    if (picked->header.kind == JournalKind::Unjournalled) {
      target.error = "Nothing was undone: the pass " + PassNamed(*picked) +
                     " was run with --no-undo and kept no journal";
      return target;
    }
    if (picked->header.undone()) {
      target.error = "Nothing was undone: the pass " + PassNamed(*picked) +
                     " has already been undone";
      return target;
    }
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
  target.error = CheckUndoTarget(target.journal.header, target.journal.path, target.usersFile);
  if (!target.ok()) return target;
  JournalOpen opened = OpenJournal(target.journal.path);
  if (!opened.ok()) {
    target.error = opened.error;
    return target;
  }
  target.untrusted = std::move(opened.untrusted);
  target.entries = std::move(opened.view);
  return target;
}


}  // namespace app
