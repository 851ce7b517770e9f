// Signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT only raise a flag; SIGWINCH too. Input is read
// with a short timeout, so a blocking read never hides a flag for long. The crash signals
// write the reset bytes, put the shell's terminal modes back and die of the signal.
#include "screen/signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "screen/kit.h"

namespace screen::signals {

namespace {

volatile sig_atomic_t stopFlag = 0;
volatile sig_atomic_t resizeFlag = 0;

// For the crash handler, which may only use what is already in memory: the bytes that put the
// terminal back and the terminal modes from before the session.
char resetBytes[512];
std::size_t resetLength = 0;
termios shellModes{};
bool haveShellModes = false;
int ttyFd = -1;

// SIGQUIT (Ctrl-\\) too: left at its default it would dump core and leave the terminal in
// the program's modes.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int StopSignalCount = sizeof StopSignals / sizeof StopSignals[0];
constexpr int CrashSignalCount = sizeof CrashSignals / sizeof CrashSignals[0];

struct sigaction oldStop[StopSignalCount]{};
struct sigaction oldResize{};
struct sigaction oldCrash[CrashSignalCount]{};

extern "C" void OnStopSignal(int) { stopFlag = 1; }
extern "C" void OnResizeSignal(int) { resizeFlag = 1; }

extern "C" void OnCrashSignal(int sig) {
  if (ttyFd >= 0) {
    if (resetLength > 0) {
      ssize_t ignored = write(ttyFd, resetBytes, resetLength);
      (void)ignored;
    }
    if (haveShellModes) tcsetattr(ttyFd, TCSANOW, &shellModes);
  }
  // The handler was installed with SA_RESETHAND: the signal raised again takes its default
  // action (a core dump, usually) once this handler returns.
  raise(sig);
}

}  // namespace

void Install() {
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read wakes up
  action.sa_handler = OnStopSignal;
  for (int i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &action, &oldStop[i]);
  action.sa_handler = OnResizeSignal;
  sigaction(SIGWINCH, &action, &oldResize);
  struct sigaction crash{};
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND;
  crash.sa_handler = OnCrashSignal;
  for (int i = 0; i < CrashSignalCount; ++i) sigaction(CrashSignals[i], &crash, &oldCrash[i]);
}

void Restore() {
  for (int i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &oldStop[i], nullptr);
  sigaction(SIGWINCH, &oldResize, nullptr);
  for (int i = 0; i < CrashSignalCount; ++i) sigaction(CrashSignals[i], &oldCrash[i], nullptr);
}

void AttachTerminal(int outFd, int inFd) {
  ttyFd = outFd;
  haveShellModes = tcgetattr(inFd, &shellModes) == 0;
}

void SetResetBytes(std::string_view bytes) {
  resetLength = std::min(bytes.size(), sizeof resetBytes);
  std::memcpy(resetBytes, bytes.data(), resetLength);
}

void DetachTerminal() {
  ttyFd = -1;
  resetLength = 0;
}

bool StopRaised() { return stopFlag != 0; }
void RaiseStop() { stopFlag = 1; }
bool ResizePending() { return resizeFlag != 0; }
void ClearResize() { resizeFlag = 0; }

void ClearFlags() {
  stopFlag = 0;
  resizeFlag = 0;
}

}  // namespace screen::signals

namespace screen {

bool StopRequested() { return signals::StopRaised(); }

}  // namespace screen
