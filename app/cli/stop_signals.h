// Stop requests for work without a screen: Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), SIGTERM,
// SIGHUP and the other signals that would end the program (SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU) only set a flag, which a pass reads between blocks of records,
// so a record is never left half written and the file is flushed and closed before the program
// ends. The screen session has
// handlers of its own; this is for the command line.
#pragma once

namespace app {

// Installs the handlers for its lifetime (and ignores SIGPIPE and SIGXFSZ, so a closed pipe on
// standard output or a file-size limit is a failed write with a reason instead of a sudden
// end); restores the old ones.
class StopSignalGuard {
 public:
  StopSignalGuard();
  ~StopSignalGuard();
  StopSignalGuard(const StopSignalGuard&) = delete;
  StopSignalGuard& operator=(const StopSignalGuard&) = delete;
};

bool StopSignalled();

}  // namespace app
