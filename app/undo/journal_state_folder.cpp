#include "app/undo/journal_state_folder.h"

namespace app {

JournalFolderOpen OpenOldStateFolder(const EnvLookup& env) {
  const JournalFolderChoice choice = ChooseJournalFolder(env);
  // No home and no XDG_STATE_HOME: there never was a state folder to leave journals in.
  if (!choice.ok()) return {};
  return OpenPrivateFolder(choice.folder);
}

JournalList ListOldStateJournals(const JournalFolder& folder, const UsersFileIdentity& usersFile) {
  return ListJournals(folder, usersFile);
}

JournalOpen OpenOldStateJournal(const JournalFolder& folder, const std::string& name,
                                bool forMarking) {
  return OpenJournal(folder, name, forMarking);
}

void PruneOldStateJournals(const JournalFolder& folder, const std::vector<std::string>& remove,
                           const std::vector<std::string>& neverStarted) {
  PruneFolder(folder, remove, neverStarted);
}

}  // namespace app
