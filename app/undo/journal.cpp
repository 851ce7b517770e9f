/*
 * Gathers what a new journal needs and hands it to CreateJournal: the folder the environment
 * names, the identity of the open users file, then a header built from both the caller's rule and
 * that identity. The first step that fails ends the work with its problem text, before any journal
 * is made. JournalFolderProblem tries the folder part alone, through the same ChooseJournalFolder,
 * so both judge the same place.
 */
#include "app/undo/journal.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace app {

JournalCreation StartJournal(const EnvLookup& env, const std::string& usersPath, int usersFd,
                             const CreditRule& rule, JournalIo& io, const JournalInfo* reverted,
                             bool unjournalled) {
  JournalCreation creation;
  const JournalFolderChoice folder = ChooseJournalFolder(env);
  if (!folder.ok()) {
    creation.error = folder.error;
    return creation;
  }
  UsersFileIdentityResult identity = IdentifyUsersFile(usersPath, usersFd);
  if (!identity.ok()) {
    creation.error = JournalProblem(folder.folder, identity.error);
    return creation;
  }
  JournalHeader header;
  header.rule = rule;
  header.usersFile = std::move(identity.identity);
  if (unjournalled) header.kind = JournalKind::Unjournalled;
  // Tested after unjournalled, so a reverted journal decides the kind when both are given; its
  // rule then replaces the caller's.
  if (reverted != nullptr) {
    header.kind = JournalKind::Undo;
    header.rule = reverted->header.rule;
    header.reverts = reverted->name;
    header.revertsSeed = reverted->header.seed;
  }
  return CreateJournal(folder.folder, header, io, folder.base, folder.baseIsHome);
}

std::string JournalFolderProblem(const EnvLookup& env) {
  const JournalFolderChoice folder = ChooseJournalFolder(env);
  if (!folder.ok()) return folder.error;
  if (JournalFolderReady ready = PrepareJournalFolder(folder.folder, folder.base, folder.baseIsHome);
      !ready.ok()) {
    return ready.error;
  }
  if (::access(folder.folder.c_str(), W_OK | X_OK) != 0) {
    return JournalProblem(folder.folder, SystemErrorText(errno));
  }
  return {};
}

}  // namespace app
