#include "app/journal/journal_state_folder.h"

#include "app/bbs/account_rights.h"

namespace app {

// Each entry point runs with the process's own ids (OwnIdsScope): a root run that acts for
// the BBS's account reaches its own old folder as root, and nothing else as root. A run that
// never switched ids is unchanged by the scope.

JournalFolderOpen OpenOldStateFolder(const EnvLookup& env) {
  const JournalFolderChoice choice = ChooseJournalFolder(env);
  // No home and no XDG_STATE_HOME: there never was a state folder to leave journals in.
  if (!choice.ok()) return {};
  const OwnIdsScope own;
  if (!own.ok()) return {JournalFolder{}, JournalProblem(choice.folder, own.error()), own.error()};
  return OpenPrivateFolder(choice.folder);
}

JournalList ListOldStateJournals(const JournalFolder& folder, const UsersFileIdentity& usersFile) {
  const OwnIdsScope own;
  if (!own.ok()) {
    JournalList list;
    list.error = JournalProblem(folder.path(), own.error());
    return list;
  }
  return ListJournals(folder, usersFile);
}

JournalOpen OpenOldStateJournal(const JournalFolder& folder, const std::string& name,
                                bool forMarking) {
  const OwnIdsScope own;
  if (!own.ok()) {
    JournalOpen opened;
    opened.error = JournalProblem(folder.path(), own.error());
    return opened;
  }
  return OpenJournal(folder, name, forMarking);
}

void PruneOldStateJournals(const JournalFolder& folder, const std::vector<std::string>& remove,
                           const std::vector<std::string>& neverStarted) {
  const OwnIdsScope own;
  if (!own.ok()) return;  // best effort, as every prune
  PruneFolder(folder, remove, neverStarted);
}

}  // namespace app
