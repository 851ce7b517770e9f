// Signals, all in one table below: a stop request only raises a flag (and wakes the stop
// watchdog), a resize too; a crash writes the reset bytes, puts the shell's terminal modes
// back and dies of the signal; a file-size limit is ignored so that the write fails instead.
// Input is read with a short timeout, so a blocking read never hides a flag for long.
#include "screen/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "screen/kit.h"
#include "screen/write_all.h"

namespace screen::signals {

namespace {

volatile sig_atomic_t stopFlag = 0;
volatile sig_atomic_t resizeFlag = 0;
volatile sig_atomic_t stopWakeFd = -1;

// For the handlers, which may only use what is already in memory: the bytes that put the
// terminal back and the terminal modes from before the session.
// resetBytes[0] is CAN, which ends an escape sequence cut short: sent first when output was
// abandoned, so that the terminal does not take the reset as the rest of a sequence.
char resetBytes[512] = {'\030'};
std::size_t resetLength = 0;  // after the CAN
termios shellModes{};
bool haveShellModes = false;
int ttyFd = -1;
// The same terminal opened again, non-blocking: a file description of our own, so that its
// O_NONBLOCK does not reach the shell that shares ttyFd's. -1 when it could not be opened.
int quickTtyFd = -1;

enum class Action {
  Stop,    // raise the stop flag: the program ends with 255 at the next safe point
  Crash,   // put the terminal back, then die of the signal
  Resize,  // raise the resize flag
  Ignore,  // the system call that caused it fails with an error the program reports
};

struct SignalRule {
  int signal;
  Action action;
};

// The signals the program takes over, and what each does instead of its default action, which
// would end the program with the terminal raw, in the alternate screen and with mouse
// reporting on. Not every signal that ends a process by default is here: SIGPWR, SIGIO,
// SIGSTKFLT and the real-time signals keep their default action, as the program does not
// expect them (the stop watchdog takes one real-time signal for its own use).
//
// A signal that someone sends to ask the program to end, or that tells it its terminal or
// its time is gone, is a stop request: the pass finishes the record it is rewriting, the file
// is flushed and the program ends with 255, as after Ctrl-C. Dying at once would gain nothing
// and could not flush. A signal that says the program itself went wrong is a crash: nothing
// of its state can be trusted, so it only restores the terminal and dies of the signal (a
// core dump where the system keeps them), as the default action would have.
constexpr SignalRule Rules[] = {
    {SIGINT, Action::Stop},     // Ctrl-C
    {SIGQUIT, Action::Stop},    // Ctrl-\ : by default it dumps core, which helps nobody here
    {SIGTERM, Action::Stop},    // kill, shutdown, systemd
    {SIGHUP, Action::Stop},     // the terminal hung up
    {SIGPIPE, Action::Stop},    // a write to a reader that is gone: for the terminal, a hangup
    {SIGUSR1, Action::Stop},    // no meaning of their own here, so only "please end"
    {SIGUSR2, Action::Stop},
    {SIGALRM, Action::Stop},    // the program sets no timers: these come from someone who
    {SIGVTALRM, Action::Stop},  //   wants it to end by a time (timeout(1) can send any of them)
    {SIGPROF, Action::Stop},
    {SIGXCPU, Action::Stop},    // the CPU-time soft limit: the hard limit's SIGKILL follows,
                                //   so end now while the file can still be flushed
    {SIGSEGV, Action::Crash},
    {SIGBUS, Action::Crash},
    {SIGFPE, Action::Crash},
    {SIGILL, Action::Crash},
    {SIGABRT, Action::Crash},   // abort(), a failed assertion, a sanitizer's report
    {SIGSYS, Action::Crash},    // a forbidden system call (a seccomp filter)
    {SIGTRAP, Action::Crash},   // a breakpoint no debugger caught
    {SIGWINCH, Action::Resize},
    {SIGXFSZ, Action::Ignore},  // the file-size limit: the write fails with EFBIG instead, and
                                //   the pass reports it like any other failed write
};
constexpr int RuleCount = sizeof Rules / sizeof Rules[0];

struct sigaction replaced[RuleCount]{};

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  RaiseStop();
  errno = saved;
}

extern "C" void OnResizeSignal(int) { resizeFlag = 1; }

extern "C" void OnCrashSignal(int sig) {
  PutTerminalBack(false);
  // The handler was installed with SA_RESETHAND: the signal raised again takes its default
  // action (a core dump, usually) once this handler returns.
  raise(sig);
}

}  // namespace

void Install() {
  for (int i = 0; i < RuleCount; ++i) {
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read wakes up
    switch (Rules[i].action) {
      case Action::Stop: action.sa_handler = OnStopSignal; break;
      case Action::Resize: action.sa_handler = OnResizeSignal; break;
      case Action::Crash:
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        action.sa_handler = OnCrashSignal;
        break;
      case Action::Ignore: action.sa_handler = SIG_IGN; break;
    }
    sigaction(Rules[i].signal, &action, &replaced[i]);
  }
}

void Restore() {
  for (int i = 0; i < RuleCount; ++i) sigaction(Rules[i].signal, &replaced[i], nullptr);
}

void AttachTerminal(int outFd, int inFd) {
  ttyFd = outFd;
  haveShellModes = tcgetattr(inFd, &shellModes) == 0;
  char name[PATH_MAX];
  if (quickTtyFd < 0 && ttyname_r(outFd, name, sizeof name) == 0) {
    quickTtyFd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
}

void SetResetBytes(std::string_view bytes) {
  resetLength = std::min(bytes.size(), sizeof resetBytes - 1);
  std::memcpy(resetBytes + 1, bytes.data(), resetLength);
}

void DetachTerminal() {
  ttyFd = -1;
  resetLength = 0;
  if (quickTtyFd >= 0) close(quickTtyFd);
  quickTtyFd = -1;
}

void PutTerminalBack(bool abandonPending) {
  if (ttyFd < 0) return;
  const int saved = errno;
  // TCOFLUSH drops what was written but not yet read by the terminal: on a pseudo-terminal,
  // what its master (an ssh daemon, a terminal emulator) has not taken.
  if (abandonPending) tcflush(ttyFd, TCOFLUSH);
  if (resetLength > 0) {
    const char* bytes = abandonPending ? resetBytes : resetBytes + 1;
    const std::size_t length = abandonPending ? resetLength + 1 : resetLength;
    if (quickTtyFd >= 0) {
      if (!WriteAll(quickTtyFd, bytes, length) && !abandonPending) {
        // The terminal is not reading: the screen it would show is lost anyway, the reset
        // must not be.
        tcflush(ttyFd, TCOFLUSH);
        WriteAll(quickTtyFd, resetBytes, resetLength + 1);
      }
    } else {
      // Only the shared, blocking descriptor: write once there is room for the bytes.
      pollfd room{ttyFd, POLLOUT, 0};
      if (poll(&room, 1, 0) == 1 || abandonPending) {
        WriteAll(ttyFd, bytes, length);
      } else {
        tcflush(ttyFd, TCOFLUSH);
        WriteAll(ttyFd, resetBytes, resetLength + 1);
      }
    }
  }
  // TCSANOW: the modes change at once, without waiting for output to drain.
  if (haveShellModes) tcsetattr(ttyFd, TCSANOW, &shellModes);
  errno = saved;
}

bool StopRaised() { return stopFlag != 0; }

void RaiseStop() {
  stopFlag = 1;
  if (stopWakeFd >= 0) {
    ssize_t ignored = write(stopWakeFd, "s", 1);
    (void)ignored;
  }
}

void SetStopWake(int fd) { stopWakeFd = fd; }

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
