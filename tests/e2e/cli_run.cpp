/*
 * Forks a child, sets up its signals, limits, user and streams, and executes the program there,
 * while the parent drains two pipes and then reaps it for the exit code and peak memory. The
 * child's settings must be in place before execve, which carries them into the program.
 * Separately, the text it printed can have its pass IDs replaced by a fixed mark, so that tests
 * compare output whose IDs differ from run to run.
 */
#include "cli_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {

// Reads both streams to their ends together, so a long listing can never block the program.
Outcome RunProgram(const Run& run) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // A signal ignored by the test process would stay ignored across execve, so each goes back to
    // its default.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    if (run.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{run.fileSizeLimit, run.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // A pending alarm survives execve; if the program leaves SIGALRM alone, the run ends with code
    // 128 + 14 = 142.
    if (run.alarmSeconds != 0) alarm(run.alarmSeconds);
    // Groups go first and the user last: once the uid is 65534, the process may no longer change
    // its groups.
    if (run.asNobody && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                         setresuid(65534, 65534, 65534) != 0)) {
      _exit(126);
    }
    if (run.closeStandardStreams) {
      close(0);
      close(1);
      close(2);
    } else {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      // With the read end closed before the program starts, its first write to standard output
      // meets a broken pipe.
      if (run.closedPipeOut) {
        int gone[2];
        if (pipe(gone) != 0) _exit(126);
        close(gone[0]);
        dup2(gone[1], 1);
        close(gone[1]);
      } else if (run.stdoutPath.empty()) {
        dup2(out[1], 1);
      } else {
        const int target = open(run.stdoutPath.c_str(), O_WRONLY);
        dup2(target, 1);
      }
      dup2(err[1], 2);
    }
    // The test process's scratch HOME and XDG_STATE_HOME, unless the run names its own, so
    // that undo journals never land in the real home. An empty value given leaves one out.
    std::map<std::string, std::string> vars = run.env;
    for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
      if (const char* value = std::getenv(name); value != nullptr && !vars.count(name)) {
        vars[name] = value;
      }
    }
    std::vector<std::string> env;
    for (const auto& [name, value] : vars) {
      if (!value.empty()) env.push_back(name + "=" + value);
    }
    // These pointers lead into the strings of env, which must not grow or change from here on.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {run.program.empty() ? USERCREDIT_BINARY : run.program};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent's copies of the write ends must go, or read would never report the end of a stream.
  close(out[1]);
  close(err[1]);
  Outcome o;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&o.out, &o.err};
  int open_ends = 2;
  while (open_ends > 0) {
    // A hung program fails the test instead of hanging it.
    if (poll(fds, 2, test_support::ScaledMs(10000)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::array<char, 4096> buffer;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        into[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_ends;
      }
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  // Streams still open here mean that poll timed out or failed; the kill keeps wait4 from
  // blocking, and the code becomes 128 + 9 = 137.
  if (open_ends > 0) kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  o.peakKiB = usage.ru_maxrss;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

namespace {

bool IsIdAt(const std::string& text, std::size_t at) {
  if (at + 8 > text.size()) return false;
  for (std::size_t i = at; i < at + 8; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Everything before from is already in out. "ID 0123abcd: 'usercredit undo 0123abcd'" becomes "ID
// @ID: 'usercredit undo @ID'"; lines of another form are copied unchanged.
std::string MaskedIds(const std::string& text) {
  const std::string head = "ID ", command = ": 'usercredit undo ";
  std::string out;
  std::size_t from = 0;
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    if (text.compare(line, head.size(), head) == 0 && IsIdAt(text, line + head.size()) &&
        line + head.size() + 8 < end && text[line + head.size() + 8] == ':') {
      const std::size_t id = line + head.size();
      out += text.substr(from, id - from) + "@ID";
      from = id + 8;
      // A pass's line names the same ID again, in the command that takes it back.
      if (text.compare(id + 8, command.size(), command) == 0) {
        const std::size_t again = id + 8 + command.size();
        EXPECT_TRUE(IsIdAt(text, again) && text.compare(again, 8, text, id, 8) == 0)
            << "the line names two IDs: " << text.substr(line, end - line);
        out += text.substr(from, again - from) + "@ID";
        from = again + 8;
      }
    }
    line = end + 1;
  }
  // A second ID cut short by the end of the text can leave from beyond it, where substr would
  // throw.
  return out + (from < text.size() ? text.substr(from) : std::string());
}

}  // namespace e2e
