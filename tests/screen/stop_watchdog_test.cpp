// The stop watchdog's emergency end, in a child process: after a stop request the child's
// main thread stands still (as it does in a write to a terminal nobody reads), so only the
// watchdog can end it. It must flush the files a pass registered, journal first, leave the
// stop report on standard error as a whole line, and end with 255.
//
// The flushes are seen through this binary's own fdatasync (below), which every call in the
// kit reaches, the kit being linked in statically: it notes the call on standard error, so
// that the one stream shows the flushes and the report in the order they were made.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "screen/kit.h"
#include "screen/signals.h"
#include "screen/stop_watchdog.h"
#include "tests/support/deadlines.h"

namespace {

// Whether fdatasync notes its calls on standard error: only in the children below.
bool noteFlushes = false;

}  // namespace

extern "C" int fdatasync(int fd) {
  if (noteFlushes) {
    char note[32];
    const int length = std::snprintf(note, sizeof note, "<fdatasync %d>", fd);
    if (length > 0) {
      ssize_t ignored = write(STDERR_FILENO, note, static_cast<std::size_t>(length));
      (void)ignored;
    }
  }
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace screen {
namespace {

// Descriptors the child registers, at numbers fixed so that the notes can name them.
constexpr int JournalFd = 40;
constexpr int UsersFd = 41;

struct WatchdogCase {
  const char* name;
  bool files;           // a pass registered its journal and users file
  const char* report;   // the stop report set, "" for none
  const char* stderrBytes;  // what standard error must get, notes of the flushes included
};

// What the child wrote to standard error and how it ended; the child is killed when it has
// not ended by the deadline, which is how a watchdog that never acts shows.
struct Ending {
  std::string stderrBytes;
  bool exited = false;
  int code = -1;
  int signal = 0;
};

Ending RunStalledChild(const WatchdogCase& c) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    if (c.files) {
      for (const int fd : {JournalFd, UsersFd}) {
        const int opened = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (opened < 0 || dup2(opened, fd) != fd) _exit(120);
        close(opened);
      }
    }
    noteFlushes = true;
    StartStopWatchdog();
    if (c.files) SetStopFlushFiles(JournalFd, UsersFd);
    SetStopReport(c.report);
    signals::RaiseStop();
    // Never honoured: the stop request is the watchdog's to carry out.
    for (;;) pause();
  }
  close(err[1]);
  Ending ending;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(test_support::ScaledMs(10000));
  for (bool open = true; open && std::chrono::steady_clock::now() < deadline;) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[1024];
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n > 0) {
      ending.stderrBytes.append(buffer, static_cast<std::size_t>(n));
    } else {
      open = false;
    }
  }
  close(err[0]);
  // Its standard error closes as it exits, a moment before it can be waited for.
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    usleep(10000);
  }
  if (waited != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ending.signal = SIGKILL;
    return ending;
  }
  ending.exited = WIFEXITED(status);
  ending.code = ending.exited ? WEXITSTATUS(status) : -1;
  ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ending;
}

TEST(StopWatchdog, EndsAStalledProgramWithItsFilesFlushedAndItsReportAsALine) {
  const WatchdogCase cases[] = {
      {"a pass's files and stop report", true,
       "usercredit: stopped after record 6 of 12 of /srv/RA/USERS.BBS: records 1-6 were "
       "changed, 7-12 were not",
       "<fdatasync 40><fdatasync 41>usercredit: stopped after record 6 of 12 of "
       "/srv/RA/USERS.BBS: records 1-6 were changed, 7-12 were not\n"},
      {"files but no report", true, "", "<fdatasync 40><fdatasync 41>"},
      {"nothing registered", false, "", ""},
  };
  for (const WatchdogCase& c : cases) {
    const Ending ending = RunStalledChild(c);
    EXPECT_TRUE(ending.exited && ending.code == 255)
        << c.name << ": exited " << ending.exited << " with " << ending.code << ", signal "
        << ending.signal << (ending.signal == SIGKILL ? " (killed at the deadline)" : "");
    EXPECT_EQ(ending.stderrBytes, c.stderrBytes) << c.name;
  }
}

}  // namespace
}  // namespace screen
