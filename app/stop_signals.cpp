#include "app/stop_signals.h"

#include <signal.h>

namespace app {

namespace {

volatile sig_atomic_t stopFlag = 0;

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int StopSignalCount = sizeof StopSignals / sizeof StopSignals[0];
struct sigaction oldStop[StopSignalCount];
struct sigaction oldPipe;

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
  sigaction(SIGPIPE, &ignore, &oldPipe);
}

StopSignalGuard::~StopSignalGuard() {
  for (int i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &oldStop[i], nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
}

bool StopSignalled() { return stopFlag != 0; }

}  // namespace app
