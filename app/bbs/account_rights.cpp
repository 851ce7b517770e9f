// The account a run acts as: the pure rule, then the system calls that look at the files and
// switch the effective ids.
#include "app/bbs/account_rights.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/bbs/file_system.h"
#include "app/bbs/path_walk.h"
#include "app/text/mode_text.h"
#include "app/text/shell_word.h"

namespace app {

namespace {

std::string GroupText(gid_t gid, const IdName& groupName) {
  const std::string name = groupName ? groupName(gid) : std::string();
  return name.empty() ? "gid " + std::to_string(gid)
                      : name + " (gid " + std::to_string(gid) + ")";
}

// A folder in which someone besides its owner (and root) may put or replace entries: the
// refusal, or empty.
std::string OpenFolderProblem(const OwnerFact& fact, const IdName& userName,
                              const IdName& groupName) {
  if (!fact.folder || (fact.mode & S_ISVTX) != 0) return {};
  const std::string mode = "mode " + OctalModeText(fact.mode) + ", no sticky bit";
  if ((fact.mode & S_IWOTH) != 0) {
    return fact.path + " belongs to " + OwnerText(fact.uid, userName) +
           " but every account may write in it (" + mode +
           "): any of them could put a link there, so a run as root does not use it";
  }
  // A group of root's own (gid 0) is root's; any other group writing in a folder of root's
  // could plant a link that root follows.
  if (fact.uid == 0 && fact.gid != 0 && (fact.mode & S_IWGRP) != 0) {
    return fact.path + " belongs to root but the group " + GroupText(fact.gid, groupName) +
           " may write in it (" + mode +
           "): any of its members could put a link there, so a run as root does not use it";
  }
  if (fact.uid == 0) {
    for (const AclGrant& grant : fact.acl) {
      if (!grant.group || grant.id == 0) continue;
      return fact.path + " belongs to root but its ACL lets the group " +
             GroupText(grant.id, groupName) + " write in it (" + grant.text +
             ", no sticky bit): any of its members could put a link there, so a run as root "
             "does not use it; remove the entry with: setfacl -x g:" + std::to_string(grant.id) +
             " " + ShellWord(fact.path);
    }
  }
  return {};
}

// The refusal of an account that controls fact through an ACL entry while the run acts for
// another one.
std::string AclRefusal(const OwnerFact& fact, const AclGrant& grant, const AccountChoice& choice,
                       const IdName& userName) {
  const std::string name = OwnerText(grant.id, userName);
  return fact.path + " has an ACL entry that lets " + name + " write it (" + grant.text +
         ") but " + choice.decidedBy + " belongs to " + OwnerText(*choice.account, userName) +
         ": a run as root acts for one account only, so it does not use the BBS; remove the "
         "entry with: setfacl -x u:" + std::to_string(grant.id) + " " + ShellWord(fact.path) +
         ", or give the BBS to " + name;
}

}  // namespace

std::string OwnerText(uid_t uid, const IdName& userName) {
  const std::string name = userName ? userName(uid) : std::string();
  return name.empty() ? "uid " + std::to_string(uid)
                      : name + " (uid " + std::to_string(uid) + ")";
}

AccountChoice ChooseAccount(std::span<const OwnerFact> facts,
                            const std::optional<ActingAccount>& acting, const IdName& userName,
                            const IdName& groupName) {
  AccountChoice choice;
  if (acting) {
    choice.account = acting->uid;
    choice.decidedBy = acting->decidedBy;
  }
  for (const OwnerFact& fact : facts) {
    if (std::string problem = OpenFolderProblem(fact, userName, groupName); !problem.empty()) {
      choice.refusal = std::move(problem);
      return choice;
    }
  }
  for (const OwnerFact& fact : facts) {
    if (fact.aclUnknown && !choice.account) {
      choice.refusal = "the ACL of " + fact.path +
                       " could not be read, so a run as root does not use it: who may write "
                       "it cannot be told";
      return choice;
    }
    if (fact.uid == 0) continue;  // root's: reached with whichever rights the run has
    if (!choice.account) {
      choice.account = fact.uid;
      choice.decidedBy = fact.path;
    } else if (*choice.account != fact.uid) {
      choice.refusal = fact.path + " belongs to " + OwnerText(fact.uid, userName) + " but " +
                       choice.decidedBy + " belongs to " + OwnerText(*choice.account, userName) +
                       ": a run as root acts for one account only, so it does not use the BBS";
      return choice;
    }
  }
  // An account an ACL lets write a folder or a file controls it as its owner would: the run
  // acts as that account, or refuses when it acts for another.
  for (const OwnerFact& fact : facts) {
    for (const AclGrant& grant : fact.acl) {
      if (grant.group || grant.id == 0) continue;
      if (!choice.account) {
        choice.account = grant.id;
        choice.decidedBy = fact.path + " (through its ACL entry " + grant.text + ")";
      } else if (*choice.account != grant.id) {
        choice.refusal = AclRefusal(fact, grant, choice, userName);
        return choice;
      }
    }
  }
  return choice;
}

// ---------------------------------------------------------------------------------------------
// The system side.

namespace {

// The ids the process started with, and the account it acts as (when it switched).
struct Rights {
  bool captured = false;
  uid_t ownUid = 0;
  gid_t ownGid = 0;
  std::vector<gid_t> ownGroups;
  std::optional<ActingAccount> acting;
  gid_t accountGid = 0;
  std::vector<gid_t> accountGroups;
  int ownScopes = 0;  // OwnIdsScope nesting: the process acts with its own ids while above 0
};

Rights& State() {
  static Rights rights;
  return rights;
}

void Capture(Rights& rights) {
  if (rights.captured) return;
  rights.captured = true;
  rights.ownUid = ::geteuid();
  rights.ownGid = ::getegid();
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    rights.ownGroups.resize(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, rights.ownGroups.data());
    rights.ownGroups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
}

std::string UserName(unsigned uid) {
  const passwd* pw = ::getpwuid(static_cast<uid_t>(uid));
  return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) : std::string();
}

std::string GroupName(unsigned gid) {
  const group* gr = ::getgrgid(static_cast<gid_t>(gid));
  return gr != nullptr && gr->gr_name != nullptr ? std::string(gr->gr_name) : std::string();
}

std::string Failed(const char* call) { return std::string(call) + ": " + SystemErrorText(errno); }

// setgroups, setegid, seteuid, in that order: the groups and the group can only be set while
// the effective user is still root. Empty or the call that failed and why.
std::string TakeIds(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  if (::setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) != 0) {
    return Failed("setgroups");
  }
  if (::setegid(gid) != 0) return Failed("setegid");
  if (::seteuid(uid) != 0) return Failed("seteuid");
  return {};
}

// Back from the account's ids to the process's own: the user first, since only root may set
// the groups.
std::string TakeOwnIds(const Rights& rights) {
  if (::seteuid(rights.ownUid) != 0) return Failed("seteuid");
  if (::setegid(rights.ownGid) != 0) return Failed("setegid");
  if (::setgroups(rights.ownGroups.size(),
                  rights.ownGroups.empty() ? nullptr : rights.ownGroups.data()) != 0) {
    return Failed("setgroups");
  }
  return {};
}

#if defined(__SANITIZE_ADDRESS__)
// The leak checker of a sanitizer build stops the process's threads at exit with ptrace, from
// a thread with the process's effective ids: as the account it may not, so that build alone
// takes its own ids back when the program ends. The program as built for use never does.
void OwnIdsAtExit() {
  Rights& rights = State();
  if (rights.acting && rights.ownScopes == 0) static_cast<void>(TakeOwnIds(rights));
}
#endif

}  // namespace

namespace {

// Takes the ids of uid, whose control of decidedBy made it the run's account: empty, or why
// the run does not go on (and the process is as it was).
std::string TakeAccount(Rights& rights, uid_t uid, const std::string& decidedBy) {
  const std::string owner = decidedBy + " belongs to " + OwnerText(uid, UserName);
  errno = 0;
  const passwd* pw = ::getpwuid(uid);
  if (pw == nullptr || pw->pw_name == nullptr) {
    return owner + ", which no account of this system has: a run as root acts with the "
                   "rights of the BBS's account, and there is none to take";
  }
  const gid_t gid = pw->pw_gid;
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(pw->pw_name, gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(pw->pw_name, gid, groups.data(), &count) < 0) {
      return owner + ", whose groups could not be listed: the run does not act without them";
    }
  }
  groups.resize(static_cast<std::size_t>(count));
  if (std::string failed = TakeIds(uid, gid, groups); !failed.empty()) {
    // Whatever was taken is given back, so the refusal leaves the process as it was.
    const std::string restored = TakeOwnIds(rights);
    if (!restored.empty()) std::abort();
    return owner + ", whose rights a run as root takes, but taking them failed (" + failed + ")";
  }
#if defined(__SANITIZE_ADDRESS__)
  std::atexit(OwnIdsAtExit);
#endif
  rights.acting = ActingAccount{uid, decidedBy};
  rights.accountGid = gid;
  rights.accountGroups = std::move(groups);
  return {};
}

}  // namespace

std::string DecideStep(const PathStep& step) {
  Rights& rights = State();
  if (!rights.acting) {
    Capture(rights);
    if (rights.ownUid != 0) return {};  // not root: the system keeps the run to its own rights
  }
  if (rights.ownScopes > 0) return {};  // the process's own files, with its own ids
  const OwnerFact fact{step.path,   S_ISDIR(step.st.st_mode), step.st.st_uid, step.st.st_gid,
                       step.st.st_mode, step.acl,              step.aclUnknown};
  const AccountChoice choice =
      ChooseAccount(std::span(&fact, 1), rights.acting, UserName, GroupName);
  if (!choice.ok()) return choice.refusal;
  if (!choice.account || rights.acting) return {};
  return TakeAccount(rights, *choice.account, choice.decidedBy);
}

std::string ActForOwnerOf(const std::string& path) {
  const WalkedPath walked = WalkPath(path, DecideStep);
  // A path that cannot be walked cannot be opened either: the open says why.
  return walked.refused ? walked.error : std::string();
}

std::string CannotReachText(const std::string& folder) {
  const Rights& rights = State();
  if (!rights.acting || rights.ownScopes > 0) return {};
  return " (a run as root acted as " + OwnerText(rights.acting->uid, UserName) + ", who " +
         (folder.empty() ? std::string("may not open it") : "cannot reach " + folder) + ")";
}

OpenResult OpenBbsFile(const std::string& path, bool forWriting) {
  const WalkedPath walked = WalkPath(path, DecideStep);
  OpenResult result;
  if (!walked.ok()) {
    result.error = walked.error;
    if (!walked.refused && (walked.err == EACCES || walked.err == EPERM)) {
      result.error += CannotReachText(walked.blockedIn);
    }
    return result;
  }
  result = OpenWalkedFile(walked, forWriting ? O_RDWR : O_RDONLY);
  if (result.errorNumber == EACCES || result.errorNumber == EPERM) {
    result.error += CannotReachText({});
  }
  return result;
}

bool ActingForAnotherAccount() {
  const Rights& rights = State();
  return rights.acting.has_value() && rights.ownScopes == 0;
}

OwnIdsScope::OwnIdsScope() {
  Rights& rights = State();
  if (!rights.acting) return;
  if (rights.ownScopes > 0) {
    ++rights.ownScopes;
    switched_ = true;
    return;
  }
  if (std::string failed = TakeOwnIds(rights); !failed.empty()) {
    // A failed seteuid changed nothing: still the account. Past it the process is root part
    // way, and takes the account's ids again in full.
    if (::geteuid() != rights.acting->uid &&
        !TakeIds(rights.acting->uid, rights.accountGid, rights.accountGroups).empty()) {
      std::abort();
    }
    error_ = "acting as this program's own account again failed (" + failed + ")";
    return;
  }
  ++rights.ownScopes;
  switched_ = true;
}

OwnIdsScope::~OwnIdsScope() {
  if (!switched_) return;
  Rights& rights = State();
  if (--rights.ownScopes > 0) return;
  // Going on as root among the account's files is the one thing that must never happen.
  if (!TakeIds(rights.acting->uid, rights.accountGid, rights.accountGroups).empty()) {
    std::abort();
  }
}

}  // namespace app
