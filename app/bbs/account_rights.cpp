// The account a run acts as: the pure rule, then the system calls that look at the files and
// switch the effective ids.
#include "app/bbs/account_rights.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/bbs/dos_path.h"
#include "app/bbs/file_system.h"
#include "app/text/mode_text.h"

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
  return {};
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

void AddFact(std::vector<OwnerFact>& facts, const std::string& path, const struct stat& st) {
  facts.push_back({path, S_ISDIR(st.st_mode), st.st_uid, st.st_gid, st.st_mode});
}

// The path as the system resolves it, links and all; empty when it cannot.
std::string Resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The entry as named and, when it is a link, what it reaches.
void AddEntry(std::vector<OwnerFact>& facts, const std::string& path, bool withTargetFolder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  AddFact(facts, path, st);
  if (!S_ISLNK(st.st_mode)) return;
  const std::string target = Resolved(path);
  if (target.empty() || ::stat(target.c_str(), &st) != 0) return;
  AddFact(facts, target, st);
  if (!withTargetFolder) return;
  const std::string folder = ParentDirectory(target);
  if (::stat(folder.c_str(), &st) == 0) AddFact(facts, folder, st);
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

std::vector<OwnerFact> OwnerFactsOf(const std::string& path) {
  std::vector<OwnerFact> facts;
  AddEntry(facts, path, true);
  AddEntry(facts, ParentDirectory(path), false);
  return facts;
}

std::string ActForOwnerOf(const std::string& path) {
  Rights& rights = State();
  if (!rights.acting) {
    Capture(rights);
    if (rights.ownUid != 0) return {};  // not root: the system keeps the run to its own rights
  }
  const std::vector<OwnerFact> facts = OwnerFactsOf(path);
  const AccountChoice choice = ChooseAccount(facts, rights.acting, UserName, GroupName);
  if (!choice.ok()) return choice.refusal;
  if (!choice.account || rights.acting) return {};

  const uid_t uid = *choice.account;
  const std::string owner = choice.decidedBy + " belongs to " + OwnerText(uid, UserName);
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
  rights.acting = ActingAccount{uid, choice.decidedBy};
  rights.accountGid = gid;
  rights.accountGroups = std::move(groups);
  return {};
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
