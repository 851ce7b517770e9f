// Every test process runs with a home folder and a state folder of its own, made fresh in the
// temporary folder and removed at the end, so that no test (nor a program a test starts,
// which inherits them) ever keeps undo journals in the real home.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class ScratchHome {
 public:
  ScratchHome() : owner_(::getpid()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "usercredit-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
  }
  ~ScratchHome() {
    // Only the process that made it; a forked child leaves it to its parent.
    if (::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  pid_t owner_;
  std::string root_;
};

const ScratchHome scratchHome;

}  // namespace
