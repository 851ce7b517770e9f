// The stop watchdog: a thread that waits for stop requests and, when the main thread has not
// ended the program within a moment of one, ends it itself.
//
// The main thread honours a stop at its next safe point (between records in a pass, in every
// input wait), which it reaches within milliseconds unless a system call holds it: in practice
// a write to a terminal whose reader has stopped reading, where ncurses waits for room as long
// as it takes. Then the watchdog halts the main thread where it stands, flushes the file a
// pass registered (SetStopFlushFiles), drops the terminal output nobody took, puts the terminal
// back, leaves the stop report on standard error if there is one and ends with 255.
//
// Why ending the process from here cannot tear a record: it is the same as being killed (which
// a pass already survives), plus a flush. A pass writes each record, or block of records, with
// positioned writes of whole records in which only Credit differs from what is on disk, and
// Credit is 4 bytes at a 4-byte-aligned offset, so it never straddles a page: a write the
// process dies in, in whatever page it dies, leaves each Credit wholly old or wholly new and
// every other byte as it was, and writes reach the file in order, so the rewritten records
// stay a prefix. The halt signal also lands only between system calls: a write to the file
// that has begun is finished first. The flush then gets to storage what the walk wrote.
#include "screen/stop_watchdog.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "screen/clock.h"
#include "screen/kit.h"
#include "screen/signals.h"
#include "screen/write_all.h"

namespace screen {

namespace {

// The main thread's chance to end the program in order after a stop request. Generous next
// to the few milliseconds it needs, so a merely busy machine never takes the emergency path,
// and short enough that the whole stop stays within about a second.
constexpr long GraceMs = 800;
// How long the halted main thread is given to say it has stopped. It says so as soon as it
// next runs, which on a busy machine can take a while, and until then a write it was in the
// middle of may still add to the terminal's output: the reset must come after that. Only a
// thread stuck in a system call that signals cannot interrupt (storage that does not answer)
// uses up the wait; it writes nothing to the terminal meanwhile.
constexpr long HaltWaitMs = 1000;

constexpr char WakeStop = 's';
constexpr char WakeQuit = 'q';
constexpr char WakeHalted = 'h';

int wakeRead = -1;
int wakeWrite = -1;
bool running = false;
pthread_t watchdogThread;
pthread_t mainThread;
int haltSignal = 0;
struct sigaction replacedHalt{};
std::atomic<int> flushFds[2] = {-1, -1};

// The report, double-buffered so that the watchdog never reads a line the main thread is
// halfway through setting (the main thread may be halted at any instruction).
struct ReportBuffer {
  char text[512];
  std::size_t length = 0;
};
ReportBuffer reports[2];
std::atomic<int> publishedReport{-1};
int reportFd = -1;
bool reportFdOwned = false;

// The next byte on the wake pipe, or 0 when none came by deadlineMs (-1: wait for ever).
char NextWake(long deadlineMs) {
  for (;;) {
    const long left = deadlineMs < 0 ? -1 : std::max(0L, deadlineMs - NowMs());
    pollfd wake{wakeRead, POLLIN, 0};
    const int ready = poll(&wake, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    char byte = 0;
    const ssize_t n = read(wakeRead, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return 0;
  }
}

// Runs on the main thread: tells the watchdog it has stopped, and stays stopped. Every signal
// is blocked while it runs, so nothing else runs on this thread again.
extern "C" void OnHaltSignal(int) {
  ssize_t ignored = write(wakeWrite, &WakeHalted, 1);
  (void)ignored;
  sigset_t all;
  sigfillset(&all);
  for (;;) sigsuspend(&all);
}

void WriteReport() {
  const int which = publishedReport.load();
  if (which < 0 || reportFd < 0) return;
  char line[sizeof reports[0].text + 1];
  const std::size_t length = reports[which].length;
  std::memcpy(line, reports[which].text, length);
  line[length] = '\n';
  // A terminal is written through a non-blocking descriptor; a pipe or file only when it has
  // room now. Best effort: the exit status tells what happened either way.
  pollfd room{reportFd, POLLOUT, 0};
  if (poll(&room, 1, 0) != 1) return;
  WriteAll(reportFd, line, length + 1);
}

[[noreturn]] void EmergencyEnd() {
  pthread_kill(mainThread, haltSignal);
  const long deadline = NowMs() + HaltWaitMs;
  for (char wake; (wake = NextWake(deadline)) != 0;) {
    if (wake == WakeHalted) break;
  }
  for (const std::atomic<int>& flushFd : flushFds) {
    if (const int fd = flushFd.load(); fd >= 0) {
      while (fdatasync(fd) != 0 && errno == EINTR) {
      }
    }
  }
  signals::PutTerminalBack(true);
  WriteReport();
  _exit(255);
}

extern "C" void* RunWatchdog(void*) {
  if (!signals::StopRaised()) {
    for (;;) {
      const char wake = NextWake(-1);
      if (wake == WakeQuit || wake == 0) return nullptr;
      if (wake == WakeStop) break;
    }
  }
  const long deadline = NowMs() + GraceMs;
  for (;;) {
    const char wake = NextWake(deadline);
    if (wake == WakeQuit) return nullptr;
    if (wake == 0) break;
  }
  EmergencyEnd();
}

// Standard error as the watchdog may write it: a terminal opened again non-blocking (its own
// file description, so the shell's stays blocking), anything else as it is.
void OpenReportFd() {
  char name[PATH_MAX];
  if (isatty(STDERR_FILENO) && ttyname_r(STDERR_FILENO, name, sizeof name) == 0) {
    reportFd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    reportFdOwned = reportFd >= 0;
    return;
  }
  reportFd = STDERR_FILENO;
  reportFdOwned = false;
}

}  // namespace

void StartStopWatchdog() {
  if (running) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeRead = fds[0];
  wakeWrite = fds[1];
  mainThread = pthread_self();
  haltSignal = SIGRTMIN;
  struct sigaction halt{};
  sigfillset(&halt.sa_mask);
  halt.sa_handler = OnHaltSignal;
  sigaction(haltSignal, &halt, &replacedHalt);
  OpenReportFd();

  // Stop requests write to the pipe before the thread exists: one that lands after the
  // thread has looked at the flag still wakes it. StopStopWatchdog takes it back on failure.
  signals::SetStopWake(wakeWrite);
  // The watchdog takes no signals: each one meant for the process reaches the main thread,
  // whose handlers are written for it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  running = pthread_create(&watchdogThread, nullptr, RunWatchdog, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!running) StopStopWatchdog();
}

void StopStopWatchdog() {
  signals::SetStopWake(-1);
  if (running) {
    // The pipe may be full of stop bytes the watchdog has not read: wait for room.
    for (;;) {
      const ssize_t n = write(wakeWrite, &WakeQuit, 1);
      if (n == 1 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      pollfd room{wakeWrite, POLLOUT, 0};
      poll(&room, 1, 10);
    }
    pthread_join(watchdogThread, nullptr);
    running = false;
  }
  if (haltSignal != 0) sigaction(haltSignal, &replacedHalt, nullptr);
  haltSignal = 0;
  if (wakeRead >= 0) close(wakeRead);
  if (wakeWrite >= 0) close(wakeWrite);
  wakeRead = wakeWrite = -1;
  if (reportFdOwned) close(reportFd);
  reportFd = -1;
  reportFdOwned = false;
}

void SetWatchdogReport(std::string_view line) {
  const int next = publishedReport.load() == 0 ? 1 : 0;
  ReportBuffer& buffer = reports[next];
  buffer.length = std::min(line.size(), sizeof buffer.text);
  std::memcpy(buffer.text, line.data(), buffer.length);
  publishedReport.store(line.empty() ? -1 : next);
}

void SetStopFlushFiles(int first, int second) {
  flushFds[0].store(first);
  flushFds[1].store(second);
}

}  // namespace screen
