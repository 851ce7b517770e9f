// Stop requests for work without a screen: Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), SIGTERM and
// SIGHUP only set a flag, which a pass reads between records, so a record is never left half
// written and the file is flushed and closed before the program ends. The screen session has
// handlers of its own; this is for the command line.
#pragma once

namespace app {

// Installs the handlers for its lifetime (and ignores SIGPIPE, so a closed pipe on standard
// output is a failed write with a reason instead of a sudden end); restores the old ones.
class StopSignalGuard {
 public:
  StopSignalGuard();
  ~StopSignalGuard();
  StopSignalGuard(const StopSignalGuard&) = delete;
  StopSignalGuard& operator=(const StopSignalGuard&) = delete;
};

bool StopSignalled();

}  // namespace app
