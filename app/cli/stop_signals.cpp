#include "app/cli/stop_signals.h"

#include <signal.h>

namespace app {

namespace {

volatile sig_atomic_t stopFlag = 0;

// The signals whose default would end the program with the file half done: each asks for a
// stop between blocks of records instead, as in the menu.
constexpr int StopSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                               SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
constexpr int StopSignalCount = sizeof StopSignals / sizeof StopSignals[0];
struct sigaction oldStop[StopSignalCount];
// Ignored, so that the write fails instead: a reader gone (EPIPE) ends the output with exit 1,
// a file-size limit (EFBIG) is a failed write of the record, named as any other.
constexpr int IgnoredSignals[] = {SIGPIPE, SIGXFSZ};
constexpr int IgnoredSignalCount = sizeof IgnoredSignals / sizeof IgnoredSignals[0];
struct sigaction oldIgnored[IgnoredSignalCount];

// C linkage names are global even in an unnamed namespace: this one must differ from the
// screen session's.
extern "C" void OnCommandLineStopSignal(int) { stopFlag = 1; }

}  // namespace

StopSignalGuard::StopSignalGuard() {
  stopFlag = 0;
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a write blocked on a full pipe wakes up
  action.sa_handler = OnCommandLineStopSignal;
  for (int i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &action, &oldStop[i]);
  struct sigaction ignore{};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  for (int i = 0; i < IgnoredSignalCount; ++i) sigaction(IgnoredSignals[i], &ignore, &oldIgnored[i]);
}

StopSignalGuard::~StopSignalGuard() {
  for (int i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &oldStop[i], nullptr);
  for (int i = 0; i < IgnoredSignalCount; ++i) sigaction(IgnoredSignals[i], &oldIgnored[i], nullptr);
}

bool StopSignalled() { return stopFlag != 0; }

}  // namespace app
