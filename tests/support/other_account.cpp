/*
 * Builds a folder and program copy that a second account can reach, and changes or checks the
 * ownership of whole trees. Failures come back as text, never as exceptions from the filesystem
 * calls, which all take an error_code; an empty string means success. The two tree functions
 * handle the top path first, then walk below it and stop at the first problem.
 */
#include "tests/support/other_account.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tests/support/sample_bbs.h"

namespace test_support {

namespace fs = std::filesystem;

ReachableFolder::ReachableFolder() {
  // /tmp itself, not TMPDIR: TMPDIR may be a private folder of the account running the tests.
  std::string pattern = "/tmp/usercredit-reach-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "no folder for another account to reach: mkdtemp in /tmp: " +
             std::string(std::strerror(errno));
    return;
  }
  path_ = pattern;
  // mkdtemp creates the folder with mode 0700, which would keep the other account out.
  if (::chmod(path_.c_str(), 0755) != 0) {
    error_ = "chmod 0755 " + path_ + ": " + std::strerror(errno);
    return;
  }
  program_ = path_ + "/usercredit";
  std::error_code err;
  fs::copy_file(ProgramPath(), program_, err);
  // A failed copy skips the chmod, so err decides whether the message comes from it or from errno.
  if (err || ::chmod(program_.c_str(), 0755) != 0) {
    error_ = "no copy of the program for another account to run: " + std::string(ProgramPath()) +
             " to " + program_ + ": " + (err ? err.message() : std::strerror(errno));
    return;
  }
  // Every folder above must let the account through; /tmp does unless the system is odd.
  if (::access("/tmp", X_OK) != 0) error_ = "/tmp cannot be entered";
}

ReachableFolder::~ReachableFolder() {
  // path_ is set once the folder exists, so a constructor that failed later still gets its folder
  // removed here.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string GiveTree(const std::string& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0) return path + ": " + std::strerror(errno);
  std::error_code err;
  // symlink_status does not follow a link, so a link to a folder ends here and its target is left
  // alone.
  if (!fs::is_directory(fs::symlink_status(path, err))) return {};
  for (fs::recursive_directory_iterator it(path, err), end; !err && it != end; it.increment(err)) {
    const std::string entry = it->path().string();
    if (::lchown(entry.c_str(), uid, gid) != 0) return entry + ": " + std::strerror(errno);
  }
  // A failed step ends the walk with err set; entries already handed over stay so.
  return err ? path + ": " + err.message() : std::string();
}

std::string NotOwnedBy(const std::string& path, uid_t uid, std::optional<gid_t> gid) {
  auto check = [uid, gid](const std::string& entry) -> std::string {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return entry + ": " + std::strerror(errno);
    // Without gid, an entry of 65534:0 passes for uid 65534; with gid 65534 it is reported.
    if (st.st_uid != uid || (gid && st.st_gid != *gid)) {
      return entry + " belongs to uid " + std::to_string(st.st_uid) + ", gid " +
             std::to_string(st.st_gid);
    }
    return {};
  };
  if (std::string problem = check(path); !problem.empty()) return problem;
  std::error_code err;
  if (!fs::is_directory(fs::symlink_status(path, err))) return {};
  for (fs::recursive_directory_iterator it(path, err), end; !err && it != end; it.increment(err)) {
    if (std::string problem = check(it->path().string()); !problem.empty()) return problem;
  }
  return err ? path + ": " + err.message() : std::string();
}

}  // namespace test_support
