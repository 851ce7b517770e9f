/*
 * Prepares the folder that journals are kept in and works out which file a journal belongs to.
 * PrepareJournalFolder walks the path downwards, making what is missing, and ends with
 * JournalFolderPrivacyProblem, so a folder that was already there is held to the same rule as a
 * new one. Problems come back as text, with an empty string for success.
 */
#include "app/undo/journal_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/bbs/file_system.h"

namespace app {

namespace {

std::string OctalMode(mode_t mode) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
  return buffer;
}

}  // namespace

std::string JournalFolderPrivacyProblem(const std::string& folder) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test below, even when it points to a private folder.
  if (::lstat(folder.c_str(), &st) != 0) return JournalProblem(folder, SystemErrorText(errno));
  if (!S_ISDIR(st.st_mode)) return JournalProblem(folder, SystemErrorText(ENOTDIR));
  const uid_t me = ::geteuid();
  if (st.st_uid == me && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  // Someone else could put a journal there that an undo would apply, or take one away.
  std::string fix = st.st_uid == me ? "" : "chown " + std::to_string(me) + " " + folder + " && ";
  fix += "chmod 700 " + folder;
  return JournalProblem(folder, "it is not private (owner uid " + std::to_string(st.st_uid) +
                                    ", mode " + OctalMode(st.st_mode) +
                                    "; journals are kept only in a folder of uid " +
                                    std::to_string(me) +
                                    " that no one else can write to); fix it with: " + fix);
}

JournalFolderReady PrepareJournalFolder(const std::string& folder, const std::string& base,
                                        bool baseIsHome) {
  JournalFolderReady ready;
  if (!base.empty()) {
    struct stat st {};
    // Only a missing base ends the work here; another stat failure is left for the loop below to
    // meet and report.
    if (::stat(base.c_str(), &st) != 0 && errno == ENOENT) {
      // A home that does not exist (Debian's /nonexistent) is never made.
      ready.error = JournalProblem(folder, baseIsHome ? "there is no home folder (" + base +
                                                            " does not exist)"
                                                      : base + " does not exist");
      return ready;
    }
  }
  // The search starts at the slash that ends base. With base "/home/u" and folder
  // "/home/u/.local/state", the first prefix is "/home/u", which mkdir finds already there, then
  // "/home/u/.local", then the whole folder. Without a base, 1 skips the root's slash.
  const std::size_t from = base.empty() ? 1 : base.size();
  // Each missing folder below base is made 0700: the state folder is the user's own.
  for (std::size_t slash = folder.find('/', from);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (!prefix.empty()) {
      if (::mkdir(prefix.c_str(), 0700) == 0) {
        ready.made.push_back(prefix);
      } else {
        const int err = errno;
        struct stat st {};
        if (err != EEXIST) {
          ready.error = JournalProblem(folder, SystemErrorText(err));
          return ready;
        }
        // EEXIST says only that the name is taken, by a file of whatever type. stat follows links,
        // so a parent that is a link to a folder is accepted.
        if (::stat(prefix.c_str(), &st) != 0) {
          ready.error = JournalProblem(folder, SystemErrorText(errno));
          return ready;
        }
        if (!S_ISDIR(st.st_mode)) {
          ready.error = JournalProblem(folder, SystemErrorText(ENOTDIR));
          return ready;
        }
      }
    }
    if (slash == std::string::npos) break;
  }
  ready.error = JournalFolderPrivacyProblem(folder);
  return ready;
}

std::string EnsureJournalFolder(const std::string& folder) {
  return PrepareJournalFolder(folder).error;
}

std::int64_t BirthTimeNs(int fd) {
  struct statx stx {};
  // The empty path with AT_EMPTY_PATH asks about fd itself. The mask must be tested too, because
  // statx can succeed without supplying a birth time.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || (stx.stx_mask & STATX_BTIME) == 0) {
    return 0;
  }
  const std::int64_t ns = std::int64_t{stx.stx_btime.tv_sec} * 1000000000 + stx.stx_btime.tv_nsec;
  return ns == 0 ? 1 : ns;  // 0 means "not known"
}

// The path comes from the name, the other values from the open descriptor, so they describe the
// file being walked even if the name is given to another file meanwhile.
UsersFileIdentityResult IdentifyUsersFile(const std::string& path, int fd) {
  UsersFileIdentityResult result;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    result.error = path + ": " + SystemErrorText(errno);
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = path + ": " + SystemErrorText(errno);
    return result;
  }
  result.identity = {resolved.get(), static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                     BirthTimeNs(fd)};
  return result;
}

}  // namespace app
