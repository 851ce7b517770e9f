// Whose rights a run acts with. Run by root (from cron, a systemd timer) over a BBS whose files
// belong to another account (the one the DOS emulator runs as), the program takes that
// account's rights before it opens the first file that account controls: its supplementary
// groups, its group and its user id become the process's effective ones, as cron and
// logrotate's `su` do. A link or a folder that account planted in the BBS tree then reaches
// nothing the account could not write (or read) itself.
//
// The account is the one that controls the file about to be opened: the owner of the file as
// named (a link's own owner), of what it reaches, of the folder that holds it as named and as
// reached, and of the folder that holds what a link reaches. CONFIG.RA is checked before it is
// read (its owner decides the users path, so a users file it leads to is opened with the same
// rights); USERS.BBS before it is opened. The run refuses, naming the file, its owner and why:
//   - files of two different accounts (a run acts for one only);
//   - a folder every account may write without the sticky bit, or a root folder its group may
//     write (group other than root's) without it: anyone there could plant a link;
//   - an owner with no account on the system (its groups cannot be known);
//   - a switch the system refused.
// A run that is not root's never switches and never refuses for this: it acts as itself, and
// the system already keeps it to its own rights. Root over files all its own stays root.
//
// The look and the open are two steps. What the account changes in between it changes for a
// run that then has its rights; root's own files and folders (none of them open to others,
// or the run is refused) only root can change. The folders above the file's own are not
// looked at: an account that owns one of them could swap what lies below it between the look
// and the open, but only for another tree whose own files are all root's.
//
// Only the effective ids change (the real and saved ones stay root's), so the process can act
// with its own ids again for files that belong to the running account itself (OwnIdsScope).
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/bbs/file_system.h"
#include "app/bbs/path_walk.h"

namespace app {

// ---------------------------------------------------------------------------------------------
// The rule, pure.

// What the system says about one path of the BBS, looked at as named or as reached.
struct OwnerFact {
  std::string path;     // as the messages name it
  bool folder = false;  // a folder (not a link to one): who may write entries in it matters
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::vector<AclGrant> acl;  // write grants of its ACL beyond the owner (app/bbs/path_walk.h)
  bool aclUnknown = false;    // its ACL could not be read
};

// The account a root run acts as so far: nullopt while it acts as itself.
struct ActingAccount {
  uid_t uid = 0;
  std::string decidedBy;  // the path whose owner it is
};

struct AccountChoice {
  std::optional<uid_t> account;  // act as this account; nullopt: as the process itself
  std::string decidedBy;         // the path whose owner it is
  std::string refusal;           // not empty: the file, its owner and why the run does not go on
  bool ok() const { return refusal.empty(); }
};

// Names for messages: an account's or a group's name, empty when the system has none.
using IdName = std::function<std::string(unsigned id)>;

// The account a root run must act as to open the files that facts describe, given the one it
// already acts as. Pure.
AccountChoice ChooseAccount(std::span<const OwnerFact> facts,
                            const std::optional<ActingAccount>& acting, const IdName& userName,
                            const IdName& groupName);

// "nobody (uid 65534)", or "uid 4242" for an id no account has.
std::string OwnerText(uid_t uid, const IdName& userName);

// ---------------------------------------------------------------------------------------------
// The system side.

// Before the program opens a file of the BBS: walks path from `/` (WalkPath) with the account
// rule at every step, taking the rights of the account that controls the first step another
// account controls. Empty when the file may be opened now (or the walk failed: the open says
// why); otherwise the refusal, naming the file or folder, its owner and the reason (UTF-8, one
// sentence with no final stop), and the file must not be opened. Once an account was taken,
// later calls act within it: a step of another account is refused.
std::string ActForOwnerOf(const std::string& path);

// Opens a file of the BBS (CONFIG.RA, USERS.BBS) through the same walk and rule, relative to
// the descriptor of the folder that holds it (OpenWalkedFile). error is the reason, or the
// refusal; a step the account the run acts as may not take says so (CannotReachText).
OpenResult OpenBbsFile(const std::string& path, bool forWriting);

// " (a run as root acted as alice (uid 1000), who cannot reach /srv/x)", or who may not open
// the file when folder is empty; empty in a run that acts as itself.
std::string CannotReachText(const std::string& folder);

// Whether the process acts with another account's rights now (a root run that switched).
bool ActingForAnotherAccount();

// For files of the running account itself (root's own state folder under its home, say):
// while a scope lives, the process acts with the ids it started with; when it ends, with the
// account's again. Does nothing in a run that never switched. Scopes nest. Check ok() before
// touching a file: a failed switch back leaves the process as the account (error() says why).
// If the account's ids cannot be taken again at the end, the process is ended (abort): it must
// never go on as root among the account's files.
class OwnIdsScope {
 public:
  OwnIdsScope();
  ~OwnIdsScope();
  OwnIdsScope(const OwnIdsScope&) = delete;
  OwnIdsScope& operator=(const OwnIdsScope&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  bool switched_ = false;
  std::string error_;
};

}  // namespace app
