#include "app/undo/undo_target.h"

#include <utility>

#include "app/undo/undo.h"

namespace app {

UndoTarget FindUndoTarget(const EnvLookup& env, const std::string& usersPath, int usersFd) {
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
  JournalList list = ListJournals(target.folder, target.usersFile, false);
  if (!list.ok()) {
    target.error = list.error;
    return target;
  }
  const JournalInfo* picked = PickJournalToUndo(list.journals);
  if (picked == nullptr) {
    target.error = "Nothing to undo: " + target.folder + " keeps no pass over " +
                     target.usersFile.path + " that has not been undone";
    target.nothingToUndo = true;
    return target;
  }
  target.journal = *picked;
  target.error = CheckUndoTarget(target.journal.header, target.journal.path, target.usersFile);
  if (!target.ok()) return target;
  JournalOpen opened = OpenJournal(target.journal.path);
  if (!opened.ok()) {
    target.error = opened.error;
    return target;
  }
  target.journal.entries = opened.view.size();
  target.entries = std::move(opened.view);
  return target;
}

}  // namespace app
