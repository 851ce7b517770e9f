/*
 * Opens the journal folders that belong to one users file and starts a new journal in them.
 * OpenJournalPlaces gathers the folders and the file's identity into one shared object;
 * StartJournal fills a header from it and hands both to CreateJournal. JournalFolderProblem goes
 * through the folder step alone and creates no journal. Problems come back as text.
 */
#include "app/journal/journal.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "app/journal/journal_state_folder.h"

namespace app {

// The folder beside the file and the file's identity are required: if either fails, places stays
// null. The old state folder is optional and its failure leaves only a note.
JournalPlacesOpen OpenJournalPlaces(const EnvLookup& env, const std::string& usersPath,
                                    int usersFd, bool make) {
  JournalPlacesOpen opened;
  auto places = std::make_shared<JournalPlaces>();
  JournalFolderOpen beside = OpenBesideFolder(usersPath, usersFd, make);
  if (!beside.ok()) {
    opened.error = std::move(beside.error);
    return opened;
  }
  UsersFileIdentityResult identity = IdentifyUsersFile(usersPath, usersFd);
  if (!identity.ok()) {
    opened.error = JournalProblem(beside.folder.path(), identity.error);
    return opened;
  }
  places->usersFile = std::move(identity.identity);
  // Moved only now, because the identity error above still needs the folder's path.
  places->folder = std::move(beside.folder);
  JournalFolderOpen old = OpenOldStateFolder(env);
  if (old.ok()) {
    places->oldState = std::move(old.folder);
  } else {
    // Its journals are not trusted: not listed, not undone, not pruned. Said, not refused:
    // new journals no longer go there.
    places->oldStateNote = "The undo journals in " + ChooseJournalFolder(env).folder +
                           " are not used: " + old.reason;
  }
  opened.places = std::move(places);
  return opened;
}

JournalCreation StartJournal(const EnvLookup& env, const std::string& usersPath, int usersFd,
                             const CreditRule& rule, JournalIo& io, const JournalInfo* reverted,
                             bool unjournalled) {
  JournalPlacesOpen opened = OpenJournalPlaces(env, usersPath, usersFd, true);
  if (!opened.ok()) {
    JournalCreation creation;
    creation.error = std::move(opened.error);
    return creation;
  }
  return StartJournal(std::move(opened.places), rule, io, reverted, unjournalled);
}

JournalCreation StartJournal(std::shared_ptr<const JournalPlaces> places, const CreditRule& rule,
                             JournalIo& io, const JournalInfo* reverted, bool unjournalled) {
  JournalHeader header;
  header.rule = rule;
  // Copied before places is moved into CreateJournal below.
  header.usersFile = places->usersFile;
  if (unjournalled) header.kind = JournalKind::Unjournalled;
  // An undo wins over unjournalled: with both given, kind ends as Undo, and the reverted journal's
  // rule replaces the caller's.
  if (reverted != nullptr) {
    header.kind = JournalKind::Undo;
    header.rule = reverted->header.rule;
    header.reverts = reverted->name;
    header.revertsSeed = reverted->header.seed;
  }
  return CreateJournal(std::move(places), header, io);
}

std::string JournalFolderProblem(const std::string& usersPath, int usersFd) {
  const JournalFolderOpen beside = OpenBesideFolder(usersPath, usersFd, true);
  if (!beside.ok()) return beside.error;
  // Made here, its name is flushed here: the pass will find it made and flush only its own.
  if (beside.folder.madeIn() >= 0) {
    JournalIo io;
    if (const int err = io.SyncFolder(beside.folder.madeIn()); err != 0) {
      return JournalProblem(beside.folder.path(), SystemErrorText(err));
    }
  }
  // The trust rule holds; this account must still be one that can make files in it.
  if (::faccessat(beside.folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    // AT_EACCESS checks the effective ids, the ones a later create is judged by; making a name in
    // a folder takes both write and search permission.
    return JournalProblem(beside.folder.path(), SystemErrorText(errno));
  }
  return {};
}

}  // namespace app
