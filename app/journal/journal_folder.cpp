#include "app/journal/journal_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "app/bbs/path_walk.h"
#include "app/text/mode_text.h"
#include "app/text/shell_word.h"

namespace app {

namespace {

FileAccess AccessOf(const struct stat& st) {
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A private folder's problem: empty when it belongs to this account and neither group nor
// others can write it. No fix is offered: the folder is only read now, and a command that
// reads must not tell anyone to take a folder from its owner.
std::string PrivateFolderProblem(const struct stat& st) {
  const uid_t me = ::geteuid();
  if (st.st_uid == me && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  return "it is not private (owner uid " + std::to_string(st.st_uid) + ", mode " +
         OctalModeText(st.st_mode) + "; journals are kept only in a folder of uid " +
         std::to_string(me) + " that no one else can write to)";
}

// Best effort: where the owner or group cannot be given, whoever runs keeps them, and is one
// who can write the users file; the trust rule is checked on what the file is. Whether it
// was given.
bool GiveAway(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group) == 0; }

// A folder or a journal this run has just made takes the default ACL of the folder it was made
// in, which may name accounts that cannot write the users file: it is taken off, so the mode
// alone says who may write (best effort: one left on makes the trust rule refuse the file).
void DropInheritedAcl(int fd, bool folder) {
  static_cast<void>(::fremovexattr(fd, "system.posix_acl_access"));
  if (folder) static_cast<void>(::fremovexattr(fd, "system.posix_acl_default"));
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool SystemGroupMembership(uid_t uid, gid_t gid) {
  if (uid == ::geteuid()) {
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
      std::vector<gid_t> groups(static_cast<std::size_t>(count));
      const int got = ::getgroups(count, groups.data());
      if (got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got) {
        return true;
      }
    }
  }
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  if (pw.pw_gid == gid) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

bool CanWriteUsersFile(const FileAccess& users, uid_t uid, const GroupMembership& inGroup) {
  if (uid == 0 || uid == users.owner) return true;
  if ((users.mode & S_IWOTH) != 0) return true;
  return (users.mode & S_IWGRP) != 0 && inGroup && inGroup(uid, users.group);
}

const AclGrant* AclGrantBeyondUsersFile(const std::vector<AclGrant>& acl, const FileAccess& users,
                                        const GroupMembership& inGroup) {
  for (const AclGrant& grant : acl) {
    // A named group may write it only as the owning group may: when it is USERS.BBS's group
    // and that group may write USERS.BBS (or anyone may).
    const bool ok = grant.group
                        ? (users.mode & S_IWOTH) != 0 ||
                              ((users.mode & S_IWGRP) != 0 && grant.id == users.group)
                        : CanWriteUsersFile(users, static_cast<uid_t>(grant.id), inGroup);
    if (!ok) return &grant;
  }
  return nullptr;
}

std::string BesideFolderProblem(const std::string& folder, const FileAccess& access,
                                const std::string& usersName, const FileAccess& users,
                                const GroupMembership& inGroup, const std::vector<AclGrant>& acl) {
  const bool ownerOk = CanWriteUsersFile(users, access.owner, inGroup);
  // Every member of the folder's group can write USERS.BBS only when it is USERS.BBS's group
  // and that group may write it (or anyone may).
  const bool groupOk = (access.mode & S_IWGRP) == 0 || (users.mode & S_IWOTH) != 0 ||
                       ((users.mode & S_IWGRP) != 0 && access.group == users.group);
  const bool othersOk = (access.mode & S_IWOTH) == 0 || (users.mode & S_IWOTH) != 0;
  if (ownerOk && groupOk && othersOk) {
    const AclGrant* grant = AclGrantBeyondUsersFile(acl, users, inGroup);
    if (grant == nullptr) return {};
    return "accounts that cannot write " + usersName + " could write it (its ACL entry " +
           grant->text + "); fix it with: setfacl -x " + (grant->group ? "g:" : "u:") +
           std::to_string(grant->id) + " " + ShellWord(folder);
  }
  const mode_t fixMode = BesideFolderMode(users.mode);
  std::string fix;
  const bool needGroup = (fixMode & S_IWGRP) != 0 && access.group != users.group;
  if (!ownerOk) {
    fix = "chown " + std::to_string(users.owner) +
          (needGroup ? ":" + std::to_string(users.group) : "") + " " + ShellWord(folder) + " && ";
  } else if (needGroup) {
    fix = "chgrp " + std::to_string(users.group) + " " + ShellWord(folder) + " && ";
  }
  fix += "chmod " + OctalModeText(fixMode) + " " + ShellWord(folder);
  return "accounts that cannot write " + usersName + " could write it (owner uid " +
         std::to_string(access.owner) + ", group gid " + std::to_string(access.group) +
         ", mode " + OctalModeText(access.mode) + "; " + usersName + ": owner uid " +
         std::to_string(users.owner) + ", group gid " + std::to_string(users.group) + ", mode " +
         OctalModeText(users.mode) + "); fix it with: " + fix;
}

mode_t BesideFolderMode(mode_t usersMode) {
  if ((usersMode & S_IWGRP) != 0) return S_ISGID | 0770;
  if ((usersMode & S_IRGRP) != 0) return 0750;
  return 0700;
}

mode_t BesideJournalMode(mode_t usersMode) {
  if ((usersMode & S_IWGRP) != 0) return 0660;
  if ((usersMode & S_IRGRP) != 0) return 0640;
  return 0600;
}

std::string JournalFolder::Refusal(int fd) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SystemErrorText(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a usercredit journal";
  if (place_ == JournalPlace::OldState && st.st_uid != ::geteuid()) {
    return "it belongs to another user";
  }
  if (place_ == JournalPlace::Beside &&
      !CanWriteUsersFile(users_, st.st_uid, SystemGroupMembership)) {
    return "it belongs to uid " + std::to_string(st.st_uid) + ", who cannot write the users file";
  }
  const std::optional<std::vector<AclGrant>> acl = AclWriteGrantsOf(fd);
  if (!acl) return "its ACL could not be read";
  if (place_ == JournalPlace::OldState) {
    // The account's own journals only: an ACL entry that lets another account or a group
    // write one makes it theirs as well.
    for (const AclGrant& grant : *acl) {
      if (grant.group || grant.id != st.st_uid) {
        return "its ACL entry " + grant.text + " lets another account write it";
      }
    }
    return {};
  }
  if (const AclGrant* grant = AclGrantBeyondUsersFile(*acl, users_, SystemGroupMembership)) {
    return "its ACL entry " + grant->text + " lets an account that cannot write the users file "
           "write it";
  }
  return {};
}

JournalFileOpen JournalFolder::Open(const std::string& name, bool forWriting) const {
  JournalFileOpen opened;
  opened.fd = UniqueFd(::openat(fd_.get(), name.c_str(),
                                (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW |
                                    O_NONBLOCK | O_NOCTTY));
  if (!opened.fd) {
    opened.error = errno;
    // A link in a journal's place is not a journal (ELOOP), and nothing is followed.
    if (opened.error == ELOOP) opened.refused = "it is a symbolic link, not a usercredit journal";
    return opened;
  }
  opened.refused = Refusal(opened.fd.get());
  if (!opened.refused.empty()) opened.fd.reset();
  return opened;
}

JournalFileOpen JournalFolder::Create(const std::string& name) const {
  JournalFileOpen created;
  const mode_t mode = place_ == JournalPlace::Beside ? BesideJournalMode(users_.mode) : 0600;
  created.fd = UniqueFd(::openat(fd_.get(), name.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!created.fd) {
    created.error = errno;
    return created;
  }
  DropInheritedAcl(created.fd.get(), false);
  if (place_ == JournalPlace::Beside) {
    // Made as the users file is: readable (and where the users file is group-writable,
    // writable) by every account that can rewrite it, so that all of them see one history.
    struct stat st {};
    if (::geteuid() == 0 && (users_.owner != 0 || users_.group != 0)) {
      static_cast<void>(GiveAway(created.fd.get(), users_.owner, users_.group));
    } else if ((users_.mode & S_IWGRP) != 0 && ::fstat(created.fd.get(), &st) == 0 &&
               st.st_gid != users_.group) {
      static_cast<void>(GiveAway(created.fd.get(), static_cast<uid_t>(-1), users_.group));
    }
  }
  // Not left to the umask: the mode is the folder's rule.
  static_cast<void>(::fchmod(created.fd.get(), mode));
  return created;
}

int JournalFolder::Remove(const std::string& name) const {
  return ::unlinkat(fd_.get(), name.c_str(), 0) == 0 ? 0 : errno;
}

std::vector<std::string> JournalFolder::JournalNames() const {
  std::vector<std::string> names;
  if (!fd_) return names;
  // A handle of its own for the listing: the folder's stays as it is.
  const int listFd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return names;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listFd));
  if (!dir) {
    ::close(listFd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (EndsWith(name, JournalSuffix) && name.find('/') == std::string::npos) names.push_back(name);
  }
  return names;
}

JournalFolderOpen OpenBesideFolder(const std::string& usersPath, int usersFd, bool make) {
  JournalFolderOpen result;
  JournalFolder& folder = result.folder;
  const std::string parent = ParentOf(usersPath);
  folder.path_ = JoinPath(parent, BesideFolderName);
  folder.place_ = JournalPlace::Beside;
  const std::string name(BesideFolderName);
  const auto fail = [&](const std::string& reason) {
    result.folder = JournalFolder();
    result.reason = reason;
    result.error = JournalProblem(JoinPath(parent, BesideFolderName), reason);
    return std::move(result);
  };
  struct stat users {};
  if (::fstat(usersFd, &users) != 0) return fail(SystemErrorText(errno));
  // Who may write it as its owning group is what the ACL's group entry says, not the mask.
  users.st_mode = OwningGroupMode(usersFd, users.st_mode);
  folder.users_ = AccessOf(users);
  // The folder the walk that opened the users file went through, never looked up again; a
  // file opened some other way (a test's) has its folder walked to now.
  WalkedFolder walked = WalkedFolderOf(usersFd);
  if (!walked.folder) {
    WalkedPath path = WalkPath(parent);
    if (!path.ok()) return fail(path.error);
    walked.folder = std::move(path.object);
  }
  UniqueFd parentFd(::openat(walked.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd) return fail(SystemErrorText(errno));
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  folder.fd_ = UniqueFd(::openat(parentFd.get(), name.c_str(), flags));
  if (!folder.fd_ && errno == ENOENT && make) {
    if (::mkdirat(parentFd.get(), name.c_str(), 0700) == 0) {
      folder.fd_ = UniqueFd(::openat(parentFd.get(), name.c_str(), flags));
      if (folder.fd_) {
        DropInheritedAcl(folder.fd_.get(), true);
        // Made as the users file is (see BesideFolderMode); the mode is set, not left to the
        // umask. Should the owner not be given away, whoever runs owns it, and is one who
        // can write USERS.BBS.
        bool inGroup = true;
        if (::geteuid() == 0 && (users.st_uid != 0 || users.st_gid != 0)) {
          inGroup = GiveAway(folder.fd_.get(), users.st_uid, users.st_gid);
        } else if ((users.st_mode & S_IWGRP) != 0) {
          inGroup = GiveAway(folder.fd_.get(), static_cast<uid_t>(-1), users.st_gid);
        }
        // A folder that could not take USERS.BBS's group opens to no group at all.
        static_cast<void>(
            ::fchmod(folder.fd_.get(), inGroup ? BesideFolderMode(users.st_mode) : 0700));
        folder.madeIn_ = std::move(parentFd);
      }
    } else if (errno == EEXIST) {
      folder.fd_ = UniqueFd(::openat(parentFd.get(), name.c_str(), flags));
    } else {
      return fail("the folder could not be made beside " + usersPath + ": " +
                  SystemErrorText(errno));
    }
  }
  if (!folder.fd_) {
    const int err = errno;
    if (err == ENOENT && !make) return result;  // none yet: no journals
    // O_NOFOLLOW|O_DIRECTORY on a link: ELOOP, or ENOTDIR on some systems.
    struct stat st {};
    if ((err == ELOOP || err == ENOTDIR) &&
        ::fstatat(parentFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return fail("it is a symbolic link, not a folder; nothing was followed");
    }
    return fail(SystemErrorText(err));
  }
  struct stat st {};
  if (::fstat(folder.fd_.get(), &st) != 0) return fail(SystemErrorText(errno));
  const std::optional<std::vector<AclGrant>> acl = AclWriteGrantsOf(folder.fd_.get());
  if (!acl) return fail("its ACL could not be read");
  if (std::string problem = BesideFolderProblem(folder.path_, AccessOf(st), usersPath,
                                                folder.users_, SystemGroupMembership, *acl);
      !problem.empty()) {
    return fail(problem);
  }
  return result;
}

JournalFolderOpen OpenPrivateFolder(const std::string& path) {
  JournalFolderOpen result;
  JournalFolder& folder = result.folder;
  folder.path_ = path;
  folder.place_ = JournalPlace::OldState;
  // Walked to on descriptors, every step this account's or root's: a root run opens its own
  // old folder with root's ids, and nothing another account controls may lead it elsewhere.
  const uid_t me = ::geteuid();
  const WalkedPath parent = WalkPath(ParentOf(path), [me](const PathStep& step) -> std::string {
    if (step.st.st_uid != 0 && step.st.st_uid != me) {
      return "it lies below " + step.path + ", which belongs to uid " +
             std::to_string(step.st.st_uid) + " (journals are kept only on a path of " +
             (me == 0 ? std::string("root's") : "uid " + std::to_string(me) + "'s and root's") +
             ")";
    }
    if (!S_ISDIR(step.st.st_mode) || (step.st.st_mode & S_ISVTX) != 0) return {};
    if ((step.st.st_mode & S_IWOTH) != 0) {
      return "it lies below " + step.path + ", which every account may write in (mode " +
             OctalModeText(step.st.st_mode) + ", no sticky bit)";
    }
    // A group other than root's that may put entries in a folder of root's, and an account or
    // group an ACL lets write in it, control it as its owner would.
    if (step.st.st_uid == 0 && step.st.st_gid != 0 && (step.st.st_mode & S_IWGRP) != 0) {
      return "it lies below " + step.path + ", which the group gid " +
             std::to_string(step.st.st_gid) + " may write in (mode " +
             OctalModeText(step.st.st_mode) + ", no sticky bit)";
    }
    if (step.aclUnknown) return "it lies below " + step.path + ", whose ACL could not be read";
    for (const AclGrant& grant : step.acl) {
      if (grant.id == 0 || (!grant.group && grant.id == me)) continue;
      return "it lies below " + step.path + ", whose ACL lets " +
             (grant.group ? "the group gid " : "uid ") + std::to_string(grant.id) +
             " write in it (" + grant.text + ", no sticky bit)";
    }
    return {};
  });
  if (parent.refused) {
    result.folder = JournalFolder();
    result.reason = parent.error;
    result.error = JournalProblem(path, result.reason);
    return result;
  }
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (parent.ok()) {
    folder.fd_ = UniqueFd(::openat(parent.object.get(), name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!folder.fd_) {
    const int err = parent.ok() ? errno : parent.err;
    result.folder = JournalFolder();
    if (err != ENOENT) {
      result.reason = err == ELOOP ? "it is a symbolic link, not a folder" : SystemErrorText(err);
      result.error = JournalProblem(path, result.reason);
    }
    return result;
  }
  struct stat st {};
  std::string problem;
  if (::fstat(folder.fd_.get(), &st) != 0) {
    problem = SystemErrorText(errno);
  } else {
    problem = PrivateFolderProblem(st);
  }
  if (!problem.empty()) {
    result.folder = JournalFolder();
    result.reason = problem;
    result.error = JournalProblem(path, problem);
  }
  return result;
}

std::string EnsureJournalFolder(const std::string& folder, const std::string& base,
                                bool baseIsHome) {
  if (!base.empty()) {
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 && errno == ENOENT) {
      // A home that does not exist (Debian's /nonexistent) is never made.
      return JournalProblem(folder, baseIsHome ? "there is no home folder (" + base +
                                                     " does not exist)"
                                               : base + " does not exist");
    }
  }
  const std::size_t from = base.empty() ? 1 : base.size();
  for (std::size_t slash = folder.find('/', from);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0) {
      const int err = errno;
      struct stat st {};
      if (err != EEXIST) return JournalProblem(folder, SystemErrorText(err));
      if (::stat(prefix.c_str(), &st) != 0) return JournalProblem(folder, SystemErrorText(errno));
      if (!S_ISDIR(st.st_mode)) return JournalProblem(folder, SystemErrorText(ENOTDIR));
    }
    if (slash == std::string::npos) break;
  }
  JournalFolderOpen opened = OpenPrivateFolder(folder);
  return opened.error;
}

std::int64_t BirthTimeNs(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || (stx.stx_mask & STATX_BTIME) == 0) {
    return 0;
  }
  const std::int64_t ns = std::int64_t{stx.stx_btime.tv_sec} * 1000000000 + stx.stx_btime.tv_nsec;
  return ns == 0 ? 1 : ns;  // 0 means "not known"
}

UsersFileIdentityResult IdentifyUsersFile(const std::string& path, int fd) {
  UsersFileIdentityResult result;
  // The path the walk that opened the file resolved; a file opened some other way (a test's)
  // has its path walked to now, and must be the same file.
  std::string resolved = WalkedFolderOf(fd).resolved;
  if (resolved.empty()) {
    const WalkedPath walked = WalkPath(path);
    if (!walked.ok()) {
      result.error = path + ": " + walked.error;
      return result;
    }
    resolved = walked.resolved;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = path + ": " + SystemErrorText(errno);
    return result;
  }
  result.identity = {resolved, static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                     BirthTimeNs(fd)};
  return result;
}

}  // namespace app
