// What a test needs to run usercredit as another account (nobody): a folder that account can
// enter whatever the checkout's place (a build inside root's 0700 home cannot be reached by
// anyone else), holding a copy of the program, for the test's BBS to be made in too.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace test_support {

// The account the tests run the program as, and its group.
inline constexpr uid_t NobodyUid = 65534;
inline constexpr gid_t NobodyGid = 65534;

// A fresh folder under /tmp, mode 0755, with a copy of the built usercredit (mode 0755) in it;
// removed with all it holds on destruction. When it cannot be made, Ok() is false and Error()
// says why, for the test to skip with.
class ReachableFolder {
 public:
  ReachableFolder();
  ~ReachableFolder();
  ReachableFolder(const ReachableFolder&) = delete;
  ReachableFolder& operator=(const ReachableFolder&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const std::string& Path() const { return path_; }
  const std::string& Program() const { return program_; }  // the copy of usercredit

 private:
  std::string path_;
  std::string program_;
  std::string error_;
};

// Gives path and everything below it (links themselves, not what they reach) to uid and gid.
// Empty, or the path that could not be given and why.
std::string GiveTree(const std::string& path, uid_t uid, gid_t gid);

// Empty, or a path below path (path included) not owned by uid (and, when given, by group
// gid), named with its owner and group.
std::string NotOwnedBy(const std::string& path, uid_t uid,
                       std::optional<gid_t> gid = std::nullopt);

}  // namespace test_support
