// The journal folder and its trust rules, and what identifies the users file a journal
// belongs to.
#pragma once

#include <string>
#include <vector>

#include "app/undo/journal_format.h"

namespace app {

// Whether folder may hold journals: owned by this user and neither group- nor world-writable.
// Empty, or the problem naming the folder, its owner and mode, and the command that fixes it.
std::string JournalFolderPrivacyProblem(const std::string& folder);

// Makes the journal folder where missing, each made folder with mode 0700, but never base
// itself or anything above it (base must exist: a home folder that does not exist is not
// made); an empty base makes whatever is missing. Then checks that the folder is private.
struct JournalFolderReady {
  std::string error;              // JournalProblem text
  std::vector<std::string> made;  // the folders made, outermost first
  bool ok() const { return error.empty(); }
};
JournalFolderReady PrepareJournalFolder(const std::string& folder, const std::string& base = {},
                                        bool baseIsHome = true);
// The same, for tests: empty or the problem.
std::string EnsureJournalFolder(const std::string& folder);

// The birth time of an open file (statx), nanoseconds since 1970; 0 where the file system
// keeps none.
std::int64_t BirthTimeNs(int fd);

// What identifies an open users file: its resolved path, device, inode, size and birth time.
// Error empty on success.
struct UsersFileIdentityResult {
  UsersFileIdentity identity;
  std::string error;
  bool ok() const { return error.empty(); }
};
UsersFileIdentityResult IdentifyUsersFile(const std::string& path, int fd);

}  // namespace app
