// Whose rights a run acts with. Run by root (from cron, a systemd timer) over a BBS that
// belongs to another account (the one the DOS emulator runs as), the program acts with that
// account's rights from the first step of the BBS's paths that account controls: its
// supplementary groups, its group and its user id become the process's effective ones, as
// cron and logrotate's `su` do.
//
// Every file of the BBS is reached by a walk from `/`, one name at a time on descriptors
// (app/bbs/path_walk.h), and the rule is asked at each folder, link and file the walk has open,
// before anything past it is reached: nothing is decided on a path looked at and then opened
// again. An account controls a step when it owns it, or when an ACL entry lets it write it; at
// the first such step the run takes that account's ids, and keeps them for the rest of the run
// (CONFIG.RA, USERS.BBS, UCUNDO and its journals), so everything past that step, root's own
// files included, is reached only as that account could reach it. A link of the account's
// into root's tree is followed with the account's rights rather than refused. The run refuses,
// naming the folder or file, its owner and why:
//   - a step of a second account (a run acts for one only), by owner or by ACL entry (with the
//     `setfacl -x` that removes it);
//   - a folder every account may write without the sticky bit, or a root folder that a group
//     other than root's may write (by its mode or an ACL entry) without it: anyone there could
//     plant a link;
//   - a step whose ACL could not be read while the run is still root's;
//   - an owner with no account on the system (its groups cannot be known);
//   - a switch the system refused.
// A run that is not root's never switches and never refuses for this: it acts as itself, and
// the system already keeps it to its own rights. Root over a BBS whose every step only root
// controls stays root.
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

// One step of a walk to a file of the BBS (a folder, a link, the file), as fstat of its
// descriptor and its ACL give it.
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

// The account a root run must act as past the steps facts describe, given the one it already
// acts as (the walk asks it one step at a time). Pure.
AccountChoice ChooseAccount(std::span<const OwnerFact> facts,
                            const std::optional<ActingAccount>& acting, const IdName& userName,
                            const IdName& groupName);

// "nobody (uid 65534)", or "uid 4242" for an id no account has.
std::string OwnerText(uid_t uid, const IdName& userName);

// ---------------------------------------------------------------------------------------------
// The system side.

// The account rule at one object of a walk (the check every walk below goes with, and the
// mapping's look-ups of CONFIG.RA and USERS.BBS, app/bbs/walking_lister.h): a root run takes
// the account's ids there, before anything past it is reached. Empty to go on, or the refusal.
std::string DecideStep(const PathStep& step);

// Before the program opens a file of the BBS: walks path from `/` (WalkPath) with the account
// rule at every step, taking that account's rights at the first step another account
// controls. Empty when the file may be opened now (or the walk failed: the open says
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
