#include "app/bbs/path_walk.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace app {

namespace {

constexpr int MaxLinks = 40;  // as the kernel's own lookup: ELOOP past it

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::string PermText(unsigned perm) {
  std::string text = "---";
  if ((perm & 4) != 0) text[0] = 'r';
  if ((perm & 2) != 0) text[1] = 'w';
  if ((perm & 1) != 0) text[2] = 'x';
  return text;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

UniqueFd Dup(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The ACL of an object open as an O_PATH descriptor, which takes no xattr call itself: through
// /proc/self/fd (which a process that changed its ids may no longer open), else a fresh open
// of the folder itself or of the file's name in its folder, checked to be the same object.
std::optional<std::vector<AclGrant>> ReadAcl(const PathStep& step, int holder,
                                             const std::string& name) {
  std::vector<std::uint8_t> value(4 + 8 * 64);
  const auto decode = [&](ssize_t got) -> std::optional<std::vector<AclGrant>> {
    if (got < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return std::vector<AclGrant>{};
      return std::nullopt;
    }
    return AclWriteGrants(value.data(), static_cast<std::size_t>(got));
  };
  const std::string proc = "/proc/self/fd/" + std::to_string(step.fd);
  ssize_t got = ::getxattr(proc.c_str(), "system.posix_acl_access", value.data(), value.size());
  if (got >= 0 || errno == ENODATA || errno == ENOTSUP) return decode(got);
  UniqueFd opened;
  if (S_ISDIR(step.st.st_mode)) {
    opened = UniqueFd(::openat(step.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else if (holder >= 0) {
    opened = UniqueFd(::openat(holder, name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  struct stat st {};
  if (!opened || ::fstat(opened.get(), &st) != 0 || st.st_dev != step.st.st_dev ||
      st.st_ino != step.st.st_ino) {
    return std::nullopt;
  }
  got = ::fgetxattr(opened.get(), "system.posix_acl_access", value.data(), value.size());
  return decode(got);
}

struct Recorded {
  UniqueFd namedIn;
  std::string resolved;
  std::pair<std::int64_t, std::int64_t> born;  // a later file given the same inode is not it
};

// The birth time of an open file, {0, 0} where the file system keeps none.
std::pair<std::int64_t, std::int64_t> BornOf(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || (stx.stx_mask & STATX_BTIME) == 0) {
    return {0, 0};
  }
  return {stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
}

// A run opens two or three files this way; a test process opens many, so only the newest are
// kept (each holds a descriptor), and an older file's folder is walked to again.
constexpr std::size_t RecordsKept = 32;

struct Registry {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, Recorded> files;
  std::deque<std::pair<dev_t, ino_t>> order;  // oldest first
  AfterFolderOpened afterFolder;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::optional<std::vector<AclGrant>> AclWriteGrants(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::uint16_t User = 0x02, Group = 0x08, Mask = 0x10;
  if (size < 4 || (size - 4) % 8 != 0 || Le32(bytes) != 2) return std::nullopt;
  unsigned mask = 7;
  for (std::size_t at = 4; at < size; at += 8) {
    if (Le16(bytes + at) == Mask) mask = Le16(bytes + at + 2);
  }
  std::vector<AclGrant> grants;
  for (std::size_t at = 4; at < size; at += 8) {
    const std::uint16_t tag = Le16(bytes + at);
    if (tag != User && tag != Group) continue;
    const unsigned perm = Le16(bytes + at + 2);
    if ((perm & mask & 2) == 0) continue;
    const unsigned id = Le32(bytes + at + 4);
    grants.push_back({tag == Group, id,
                      std::string(tag == Group ? "group:" : "user:") + std::to_string(id) + ":" +
                          PermText(perm & 7)});
  }
  return grants;
}

std::optional<std::vector<AclGrant>> AclWriteGrantsOf(int fd) {
  std::vector<std::uint8_t> value(4 + 8 * 64);
  const ssize_t got = ::fgetxattr(fd, "system.posix_acl_access", value.data(), value.size());
  if (got < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return std::vector<AclGrant>{};
    return std::nullopt;
  }
  return AclWriteGrants(value.data(), static_cast<std::size_t>(got));
}

mode_t OwningGroupMode(int fd, mode_t mode) {
  constexpr std::uint16_t GroupObj = 0x04, Mask = 0x10;
  std::vector<std::uint8_t> value(4 + 8 * 64);
  const ssize_t got = ::fgetxattr(fd, "system.posix_acl_access", value.data(), value.size());
  if (got < 0 && (errno == ENODATA || errno == ENOTSUP)) return mode;
  const auto size = static_cast<std::size_t>(got < 0 ? 0 : got);
  if (got < 0 || size < 4 || (size - 4) % 8 != 0 || Le32(value.data()) != 2) {
    return mode & ~static_cast<mode_t>(S_IWGRP);
  }
  bool masked = false;
  unsigned group = 0;
  for (std::size_t at = 4; at < size; at += 8) {
    if (Le16(value.data() + at) == Mask) masked = true;
    if (Le16(value.data() + at) == GroupObj) group = Le16(value.data() + at + 2) & 7;
  }
  if (!masked) return mode;  // a minimal ACL: the group bits are the owning group's
  return (mode & ~static_cast<mode_t>(S_IRWXG)) | (mode & S_IRWXG & (group << 3));
}

std::string RefusalOfType(mode_t mode) {
  if (S_ISREG(mode)) return {};
  // Read-only opens of a directory succeed on Linux; refuse it the way a write open would.
  if (S_ISDIR(mode)) return SystemErrorText(EISDIR);
  if (S_ISFIFO(mode)) return "Is a FIFO (named pipe), not a regular file";
  if (S_ISCHR(mode)) return "Is a character device, not a regular file";
  if (S_ISBLK(mode)) return "Is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
  return "Not a regular file";
}

void SetAfterFolderOpened(AfterFolderOpened hook) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  registry.afterFolder = std::move(hook);
}

namespace {

// The names still to walk; each knows whether it is the path's own last name.
struct Name {
  std::string text;
  bool last = false;
};

void Split(std::deque<Name>& names, const std::string& text, bool lastOfPath) {
  std::deque<Name> parts;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t slash = text.find('/', at);
    if (slash == std::string::npos) slash = text.size();
    if (slash > at) parts.push_back({text.substr(at, slash - at), false});
    at = slash + 1;
  }
  if (lastOfPath && !parts.empty()) parts.back().last = true;
  names.insert(names.begin(), parts.begin(), parts.end());
}

WalkedPath Fail(WalkedPath& walked, int err, const std::string& in) {
  walked.err = err;
  walked.error = SystemErrorText(err);
  walked.blockedIn = in;
  return std::move(walked);
}

// Shows step to check (its ACL read first): true to go on, else the refusal is in walked.
bool Allowed(const StepCheck& check, PathStep& step, int holder, const std::string& name,
             WalkedPath& walked) {
  if (!check) return true;
  if (S_ISDIR(step.st.st_mode) || S_ISREG(step.st.st_mode)) {
    std::optional<std::vector<AclGrant>> acl = ReadAcl(step, holder, name);
    step.aclUnknown = !acl.has_value();
    if (acl) step.acl = std::move(*acl);
  }
  std::string refusal = check(step);
  if (refusal.empty()) return true;
  walked.error = std::move(refusal);
  walked.refused = true;
  return false;
}

AfterFolderOpened AfterFolderHook() {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  return registry.afterFolder;
}

// The walk of names from the folders walked into so far ("/" first: a dot-dot goes back one,
// as the kernel's lookup does from where a link led).
WalkedPath WalkNames(FolderTrail trail, std::deque<Name> names, const StepCheck& check) {
  WalkedPath walked;
  const AfterFolderOpened afterFolder = AfterFolderHook();
  auto& folders = trail.folders;
  int links = 0;
  while (!names.empty()) {
    const Name name = names.front();
    names.pop_front();
    const std::string& holderPath = folders.back().second;
    const int holder = folders.back().first->get();
    if (name.last) walked.namedIn = Dup(holder);
    if (name.text == ".") continue;
    if (name.text == "..") {
      if (folders.size() > 1) folders.pop_back();
      continue;
    }
    UniqueFd fd(::openat(holder, name.text.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    PathStep step;
    if (!fd || ::fstat(fd.get(), &step.st) != 0) return Fail(walked, errno, holderPath);
    step.path = Join(holderPath, name.text);
    step.fd = fd.get();
    if (!Allowed(check, step, holder, name.text, walked)) return walked;
    if (S_ISLNK(step.st.st_mode)) {
      if (++links > MaxLinks) return Fail(walked, ELOOP, holderPath);
      std::string target(PATH_MAX, '\0');
      const ssize_t got = ::readlinkat(fd.get(), "", target.data(), target.size());
      if (got < 0) return Fail(walked, errno, holderPath);
      if (got == 0) return Fail(walked, ENOENT, holderPath);
      if (static_cast<std::size_t>(got) == target.size()) {
        return Fail(walked, ENAMETOOLONG, holderPath);
      }
      target.resize(static_cast<std::size_t>(got));
      Split(names, target, false);
      if (target[0] == '/') folders.resize(1);
      continue;
    }
    if (S_ISDIR(step.st.st_mode)) {
      folders.emplace_back(std::make_shared<const UniqueFd>(std::move(fd)), step.path);
      if (afterFolder) afterFolder(step.path);
      continue;
    }
    if (!names.empty()) return Fail(walked, ENOTDIR, step.path);
    walked.folder = Dup(holder);
    walked.object = std::move(fd);
    walked.st = step.st;
    walked.name = name.text;
    walked.resolved = step.path;
    return walked;
  }
  // The path ends in a folder: the object is the last one walked into.
  walked.object = Dup(folders.back().first->get());
  walked.resolved = folders.back().second;
  if (!walked.object || ::fstat(walked.object.get(), &walked.st) != 0) {
    return Fail(walked, errno, walked.resolved);
  }
  walked.name = ".";
  walked.folder = Dup(folders.size() > 1 ? folders[folders.size() - 2].first->get()
                                         : walked.object.get());
  if (!walked.namedIn) walked.namedIn = Dup(walked.folder.get());
  walked.trail = std::move(trail);
  return walked;
}

}  // namespace

WalkedPath WalkPath(const std::string& path, const StepCheck& check) {
  WalkedPath walked;
  std::deque<Name> names;
  const bool relative = !path.empty() && path[0] != '/';
  const std::string here = relative ? CurrentDirectory() : std::string();
  // A current folder the system cannot name (removed, or out of reach): a relative path is
  // not walked from `/` instead.
  if (relative && here.front() != '/') return Fail(walked, ENOENT, here);
  Split(names, relative ? here + "/" + path : path, true);

  UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  PathStep step;
  step.path = "/";
  if (!root || ::fstat(root.get(), &step.st) != 0) return Fail(walked, errno, "/");
  step.fd = root.get();
  if (!Allowed(check, step, -1, "/", walked)) return walked;
  FolderTrail trail;
  trail.folders.emplace_back(std::make_shared<const UniqueFd>(std::move(root)), "/");
  return WalkNames(std::move(trail), std::move(names), check);
}

WalkedPath WalkPathFrom(const FolderTrail& from, const std::string& rest,
                        const StepCheck& check) {
  if (from.folders.empty()) {
    WalkedPath walked;
    return Fail(walked, EBADF, {});
  }
  std::deque<Name> names;
  Split(names, rest, true);
  return WalkNames(from, std::move(names), check);
}

OpenResult OpenWalkedFile(const WalkedPath& walked, int access) {
  OpenResult result;
  if (!walked.ok()) {
    result.error = walked.error;
    return result;
  }
  // Looked at before it is opened: opening a FIFO can block or wake a writer waiting on it,
  // and opening a device can act on the device (a tape rewinds).
  if (std::string refusal = RefusalOfType(walked.st.st_mode); !refusal.empty()) {
    result.error = std::move(refusal);
    return result;
  }
  // Its own name in its own folder, no link followed, and O_NONBLOCK until fstat has
  // confirmed it is the regular file looked at. No O_CREAT, no O_TRUNC.
  UniqueFd fd(::openat(walked.folder.get(), walked.name.c_str(),
                       access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    result.errorNumber = errno;
    result.error = SystemErrorText(result.errorNumber);
    return result;
  }
  if (std::string refusal = RefusalOfType(st.st_mode); !refusal.empty()) {
    result.error = std::move(refusal);
    return result;
  }
  if (st.st_dev != walked.st.st_dev || st.st_ino != walked.st.st_ino) {
    result.error = "it was replaced while it was being opened";
    return result;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    result.error = SystemErrorText(errno);
    return result;
  }
  if (walked.namedIn) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
    if (registry.files.count(key) == 0) registry.order.push_back(key);
    registry.files[key] = {Dup(walked.namedIn.get()), walked.resolved, BornOf(fd.get())};
    while (registry.order.size() > RecordsKept) {
      registry.files.erase(registry.order.front());
      registry.order.pop_front();
    }
  }
  result.fd = std::move(fd);
  return result;
}

WalkedFolder WalkedFolderOf(int fd) {
  WalkedFolder found;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return found;
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  const auto it = registry.files.find({st.st_dev, st.st_ino});
  if (it == registry.files.end() || it->second.born != BornOf(fd)) return found;
  found.folder = Dup(it->second.namedIn.get());
  found.resolved = it->second.resolved;
  return found;
}

}  // namespace app
