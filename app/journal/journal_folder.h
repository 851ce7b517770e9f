// The journal folder and its trust rules, and what identifies the users file a journal
// belongs to.
//
// The journals of a users file live beside it, in the folder UCUNDO next to USERS.BBS (an 8.3
// upper-case name, so that a DOS program lists it plainly and a backup of the BBS carries
// it). Every account that can rewrite USERS.BBS keeps its passes there, so they are one
// history of the file. The folder is trusted when no one who cannot write USERS.BBS can write
// it: its owner can write USERS.BBS (USERS.BBS's owner, root, or a member of USERS.BBS's group
// when USERS.BBS is group-writable); group-writable only for USERS.BBS's group, and only when
// USERS.BBS is group-writable too; world-writable only when USERS.BBS is; an ACL entry that
// lets an account or a group write it holds to the same rule. A journal in it counts only as
// a regular file whose owner, and every account and group its ACL lets write it, can write
// USERS.BBS, checked on every open. The folder and the journals a run makes carry no ACL: a
// default ACL above them (setfacl -d) would otherwise hand them to whomever it names.
//
// The folder is opened once per run, without following a link in its place, and every
// journal is opened through that handle (openat, O_NOFOLLOW): a folder or a journal swapped
// for a link afterwards is never reached.
//
// Journals of earlier versions are in a per-account state folder
// (app/journal/journal_state_folder.h), trusted only when it is private to the account running.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "app/bbs/dos_path.h"
#include "app/bbs/file_system.h"
#include "app/bbs/path_walk.h"
#include "app/journal/journal_format.h"
#include "app/journal/journal_io.h"

namespace app {

// The name of the journal folder beside USERS.BBS.
inline constexpr std::string_view BesideFolderName = "UCUNDO";

// Who owns a file and its mode bits, as the trust rule reads them.
struct FileAccess {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// Whether the account uid belongs to group gid (its own group or a supplementary one).
using GroupMembership = std::function<bool(uid_t, gid_t)>;
// The system's answer: the password and group databases.
bool SystemGroupMembership(uid_t uid, gid_t gid);

// Whether the account uid can rewrite a users file of this access: its owner, root, a member
// of its group when it is group-writable, anyone when it is world-writable.
bool CanWriteUsersFile(const FileAccess& users, uid_t uid, const GroupMembership& inGroup);

// Pure. Empty when no one who cannot write the users file can write the folder; otherwise the
// reason, naming the folder's owner and mode (or the ACL entry) and the command that fixes it
// (the path quoted for the shell). usersName names the users file in the text. acl is the
// write grants of the folder's access ACL: a named account counts as the owner would, a named
// group as the owning group would (app/bbs/path_walk.h).
std::string BesideFolderProblem(const std::string& folder, const FileAccess& access,
                                const std::string& usersName, const FileAccess& users,
                                const GroupMembership& inGroup,
                                const std::vector<AclGrant>& acl = {});

// The first of acl's write grants that lets an account that cannot write the users file
// write, or nullptr. Pure.
const AclGrant* AclGrantBeyondUsersFile(const std::vector<AclGrant>& acl, const FileAccess& users,
                                        const GroupMembership& inGroup);

// The mode of a journal folder made beside a users file of mode usersMode: the owner's, and
// when the users file is group-writable its group's too, with the set-group-ID bit so that
// journals made in it take the folder's group (2770); read and search for a group that can
// only read it (0750). A journal's mode matches: 0600, 0660 or 0640.
mode_t BesideFolderMode(mode_t usersMode);
mode_t BesideJournalMode(mode_t usersMode);

// Whether a journal folder may be used, and whose journals in it count.
enum class JournalPlace {
  Beside,    // UCUNDO beside the users file: the rule above
  OldState,  // the per-account state folder of earlier versions: private to this account
};

// A journal file opened through its folder.
struct JournalFileOpen {
  UniqueFd fd;
  int error = 0;        // errno of the open, or 0
  // Not a journal this folder trusts (a link, a folder, another account's file): why, and
  // the file is not kept open.
  std::string refused;
  bool ok() const { return static_cast<bool>(fd); }
};

struct JournalFolderOpen;

// One open journal folder. Empty (not open()) where there is none.
class JournalFolder {
 public:
  JournalFolder() = default;
  JournalFolder(JournalFolder&&) = default;
  JournalFolder& operator=(JournalFolder&&) = default;

  bool open() const { return static_cast<bool>(fd_); }
  const std::string& path() const { return path_; }
  JournalPlace place() const { return place_; }
  int fd() const { return fd_.get(); }
  // The folder it was made in, when this run made it (its name is flushed with the first
  // journal's); -1 otherwise.
  int madeIn() const { return madeIn_.get(); }
  std::string PathOf(const std::string& name) const { return JoinPath(path_, name); }

  // Opens a journal of the folder (no link followed, never blocking on a FIFO), for reading or
  // for reading and writing, and checks it is a regular file this folder trusts.
  JournalFileOpen Open(const std::string& name, bool forWriting) const;
  // Makes a new journal (O_EXCL), with the mode and owner the folder gives its journals.
  JournalFileOpen Create(const std::string& name) const;
  // Removes a journal: 0 or an errno value.
  int Remove(const std::string& name) const;
  // The names of the files in it that end in ".journal".
  std::vector<std::string> JournalNames() const;
  // Empty when an open file is one this folder trusts as a journal, else why not.
  std::string Refusal(int fd) const;

 private:
  friend JournalFolderOpen OpenBesideFolder(const std::string&, int, bool);
  friend JournalFolderOpen OpenPrivateFolder(const std::string&);
  UniqueFd fd_;
  UniqueFd madeIn_;
  std::string path_;
  JournalPlace place_ = JournalPlace::Beside;
  FileAccess users_;  // Beside: the users file's access when the folder was opened
};

struct JournalFolderOpen {
  JournalFolder folder;  // not open() when there is none (and none was to be made)
  std::string error;     // JournalProblem text: the folder cannot be used or made
  std::string reason;    // the same reason, without the folder
  bool ok() const { return error.empty(); }
};

// The folder beside the open users file at usersPath: UCUNDO in the folder that names it.
// Made when missing and make is true (its owner and group the users file's when the process
// may give it away, its mode BesideFolderMode); a history never makes it. Refused with the
// reason when it is a link or not a folder, or when the trust rule does not hold.
JournalFolderOpen OpenBesideFolder(const std::string& usersPath, int usersFd, bool make);

// A folder trusted only when it belongs to this account and neither group nor others can
// write it (the old state folder, and the folder tests name by path). Not made; a folder that
// does not exist gives an empty folder and no error.
JournalFolderOpen OpenPrivateFolder(const std::string& path);

// Makes the folder where missing, each made folder with mode 0700, but never base itself or
// anything above it (base must exist: a home folder that does not exist is not made); an
// empty base makes whatever is missing. Then checks that the folder is private. For tests,
// which keep journals in a folder of their own: empty or the problem.
std::string EnsureJournalFolder(const std::string& folder, const std::string& base = {},
                                bool baseIsHome = true);

// Where the journals of a users file are: the folder beside it (new journals go there) and
// the old state folder (read, marked and pruned until its journals age out).
struct JournalPlaces {
  UsersFileIdentity usersFile;
  JournalFolder folder;
  JournalFolder oldState;
  std::string oldStateNote;  // why the old state folder's journals are not used, or empty
};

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
