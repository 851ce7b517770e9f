/*
 * Forks a child onto a fresh pseudo-terminal and plays the terminal for it from the parent, until
 * the child ends or the deadline passes. The child's requests travel over a separate pipe as a
 * kind byte, a 32-bit length and the payload, so they cannot mix with what it draws. One loop in
 * the parent collects both streams, carries out the requests in the order sent and reaps the
 * child. A request returns once it is written to the pipe, before the parent has acted on it.
 */
#include "terminal_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tests/support/deadlines.h"

namespace screen::testing {

namespace {

// A short write moves on and goes round again, and EINTR is retried; another error ends the loop
// without telling the caller.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Monotonic, so that a change of the wall clock cannot shorten or stretch the deadline.
long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Keeps the last `limit` bytes, the ones nearest to how the child ended. The limit counts bytes
// before escaping: a newline is one byte of it and comes out as \x0a. Bytes from 128 up pass
// unchanged, which keeps UTF-8 readable.
std::string Printable(const std::string& bytes, std::size_t limit) {
  std::string out;
  const std::size_t start = bytes.size() > limit ? bytes.size() - limit : 0;
  for (std::size_t i = start; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 27) {
      out += "\\e";
    } else if (c < 32 || c == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// The length goes in the machine's own byte order, which suits a parent and child forked from one
// program. A resize to "100 30" is 1 + 4 + 6 = 11 bytes.
void Child::Send(char kind, const std::string& payload) {
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::string message(1, kind);
  message.append(reinterpret_cast<const char*>(&size), sizeof size);
  message += payload;
  WriteAll(controlFd_, message.data(), message.size());
}

void Child::Type(const std::string& bytes) { Send('k', bytes); }

void Child::ResizeTerminal(int cols, int rows) {
  Send('r', std::to_string(cols) + " " + std::to_string(rows));
}

void Child::ParentWaits(int ms) { Send('w', std::to_string(ms)); }

// Hands ok back so that the body can stop early; the count decides the child's exit code.
bool Child::Check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures_;
    Send('f', what);
  }
  return ok;
}

std::string TerminalOutcome::Describe() const {
  std::string text;
  if (timedOut) text += "the child timed out\n";
  if (exited) {
    text += "exit code " + std::to_string(exitCode) + "\n";
  } else {
    text += "ended by signal " + std::to_string(signal) + "\n";
  }
  if (!failures.empty()) text += "failed checks:\n" + failures;
  text += "last output: " + Printable(output, 600) + "\n";
  return text;
}

TerminalOutcome RunInTerminal(const TerminalOptions& options,
                              const std::function<void(Child&)>& body) {
  TerminalOutcome outcome;
  int control[2];
  if (pipe(control) != 0) {
    outcome.failures = "pipe failed\n";
    return outcome;
  }
  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.cols);
  size.ws_row = static_cast<unsigned short>(options.rows);
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    outcome.failures = "openpty failed\n";
    return outcome;
  }
  // Empties stdio's buffers before the fork, or the child would inherit unwritten text and could
  // print it into its terminal.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    close(control[0]);
    // Only a session leader without a controlling terminal can take one with TIOCSCTTY, and having
    // it is what brings the child SIGWINCH on a resize.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (slave > STDERR_FILENO) close(slave);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // the crash tests die of their signal
    setenv("TERM", options.term.c_str(), 1);
    setenv("LC_ALL", options.locale.c_str(), 1);
    unsetenv("NO_COLOR");
    unsetenv("ESCDELAY");
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    Child child(control[1]);
    body(child);
    // _exit skips the exit handlers and static destructors inherited from the test program.
    _exit(child.failures() == 0 ? 0 : 1);
  }
  // The parent's copies must go, or its reads would not see the end when the child closes its own.
  close(slave);
  close(control[1]);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(control[0], F_SETFL, fcntl(control[0], F_GETFL) | O_NONBLOCK);

  std::string pending;  // control bytes not yet parsed
  bool masterOpen = true;
  bool controlOpen = true;
  bool reaped = false;
  int status = 0;
  const long deadline = NowMs() + test_support::ScaledMs(options.timeoutMs);
  // Reads both descriptors in turn until a round brings nothing, which relies on their being
  // non-blocking.
  auto drain = [&]() {
    char buffer[8192];
    for (;;) {
      bool any = false;
      if (masterOpen) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
          outcome.output.append(buffer, static_cast<std::size_t>(n));
          any = true;
        } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          masterOpen = false;  // EIO: every slave descriptor is closed
        }
      }
      if (controlOpen) {
        const ssize_t n = read(control[0], buffer, sizeof buffer);
        if (n > 0) {
          pending.append(buffer, static_cast<std::size_t>(n));
          any = true;
        } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          controlOpen = false;
        }
      }
      // A message may arrive in pieces: one with a 6-byte payload waits until 11 bytes are there,
      // and what follows it stays in pending.
      while (pending.size() >= 5) {
        std::uint32_t length = 0;
        std::memcpy(&length, pending.data() + 1, sizeof length);
        if (pending.size() < 5 + length) break;
        const std::string payload = pending.substr(5, length);
        if (pending[0] == 'k') {
          WriteAll(master, payload.data(), payload.size());
        } else if (pending[0] == 'r') {
          winsize wanted{};
          int cols = 0, rows = 0;
          std::sscanf(payload.c_str(), "%d %d", &cols, &rows);
          wanted.ws_col = static_cast<unsigned short>(cols);
          wanted.ws_row = static_cast<unsigned short>(rows);
          ioctl(master, TIOCSWINSZ, &wanted);
        } else if (pending[0] == 'w') {
          // Sleeps in the parent's only loop, so the requests behind this one wait too.
          const int ms = test_support::ScaledMs(std::atoi(payload.c_str()));
          timespec nap{ms / 1000, (ms % 1000) * 1000000L};
          nanosleep(&nap, nullptr);
        } else {
          outcome.failures += payload + "\n";
        }
        pending.erase(0, 5 + length);
      }
      if (!any) return;
    }
  };
  while (!reaped) {
    pollfd fds[2] = {{master, POLLIN, 0}, {control[0], POLLIN, 0}};
    // The 10 ms limit keeps the child's end and the deadline checked while the child is silent.
    poll(fds, 2, 10);
    drain();
    if (waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      // What the child wrote just before it ended can still be waiting in the pty and the pipe.
      drain();
      break;
    }
    if (NowMs() > deadline) {
      outcome.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      reaped = true;
      drain();
    }
  }
  close(master);
  close(control[0]);
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace screen::testing
