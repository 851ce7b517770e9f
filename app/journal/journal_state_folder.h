// The journals earlier versions kept in the per-account state folder ($XDG_STATE_HOME/usercredit,
// or ~/.local/state/usercredit: ChooseJournalFolder in app/journal/journal_format.h). No new
// journal goes there; those in it are listed, undone and marked until they age out, pruned
// with the journals beside the users file as one history. The folder is trusted only when it
// belongs to the account running and no one else can write it; its journals only when they
// are that account's regular files that no ACL entry lets anyone else write.
//
// Every access to that folder is through these four entry points, and nothing else opens it
// or a file in it: the folder may be in a home only the account running can read (root's
// 0700 home), so these are the calls to make with the process's own ids when the rest of a
// run acts with another account's. A journal opened here is read and marked through its
// descriptor alone.
#pragma once

#include <string>
#include <vector>

#include "app/bbs/dos_path.h"
#include "app/journal/journal_folder.h"
#include "app/journal/journal_reader.h"

namespace app {

// Opens the old state folder the environment names: an empty folder and no error when there
// is none (no home, never made); the reason in error when it cannot be used.
JournalFolderOpen OpenOldStateFolder(const EnvLookup& env);

// The journals of the users file in it (ListJournals).
JournalList ListOldStateJournals(const JournalFolder& folder, const UsersFileIdentity& usersFile);

// Opens one of its journals to read, or to read and mark (OpenJournal).
JournalOpen OpenOldStateJournal(const JournalFolder& folder, const std::string& name,
                                bool forMarking);

// Deletes the named journals in it, and its never-started ones (PruneFolder).
void PruneOldStateJournals(const JournalFolder& folder, const std::vector<std::string>& remove,
                           const std::vector<std::string>& neverStarted);

}  // namespace app
