// The DOS path mapping's look-ups (app/bbs/dos_path.h) on the real tree, made the way the
// files of the BBS are reached: each path walked from `/` one name at a time on descriptors
// (app/bbs/path_walk.h) with a check at every step, and a folder listed through the descriptor
// its walk opened, never by its path again. With the account rule as the check, a root run's
// mapping takes the account's rights at the same step as the walk to CONFIG.RA does, so nothing
// past that step is listed or looked at as root.
//
// A folder a look-up reached is kept (by the path the mapping asked for), and a later look-up
// below it goes on from its descriptors, as one walk would: once the run acts as the account,
// a folder of the account's under one the account may not enter is still looked at as the
// walk to the file itself sees it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/bbs/dos_path.h"
#include "app/bbs/path_walk.h"

namespace app {

class WalkingLister final : public DirectoryLister {
 public:
  explicit WalkingLister(StepCheck check) : check_(std::move(check)) {}

  std::optional<std::vector<std::string>> List(const std::string& dir) override;
  bool Exists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;

  // The check's first refusal. From then on nothing more is looked at: every look-up fails.
  const std::string& refusal() const { return refusal_; }

  // The first look-up the system refused for want of rights (EACCES, EPERM).
  struct Denied {
    std::string path;    // the path asked for
    std::string folder;  // the resolved folder the walk was stopped in (or that was listed)
    std::string reason;  // the system's text
  };
  const std::optional<Denied>& denied() const { return denied_; }

 private:
  WalkedPath Walk(const std::string& path);
  void NoteDenied(const std::string& path, int err, const std::string& folder);

  StepCheck check_;
  std::map<std::string, FolderTrail> folders_;  // by the path asked for
  std::string refusal_;
  std::optional<Denied> denied_;
};

}  // namespace app
