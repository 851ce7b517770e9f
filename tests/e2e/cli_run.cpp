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
#include <regex>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {

// Reads both streams to their ends together, so a long listing can never block the program.
Outcome RunProgram(const Run& run) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    if (run.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{run.fileSizeLimit, run.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (run.alarmSeconds != 0) alarm(run.alarmSeconds);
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
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {USERCREDIT_BINARY};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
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
  if (open_ends > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

std::string MaskedIds(const std::string& text) {
  static const std::regex pass("^ID ([0-9a-f]{8}): 'usercredit undo ([0-9a-f]{8})' takes",
                               std::regex::multiline);
  for (std::sregex_iterator it(text.begin(), text.end(), pass), end; it != end; ++it) {
    EXPECT_EQ((*it)[1], (*it)[2]) << "the line names two IDs: " << it->str();
  }
  static const std::regex id("^ID [0-9a-f]{8}:|'usercredit undo [0-9a-f]{8}'",
                             std::regex::multiline);
  std::string out;
  std::size_t from = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), id), end; it != end; ++it) {
    const std::size_t at = static_cast<std::size_t>(it->position());
    out += text.substr(from, at - from);
    out += it->str()[0] == 'I' ? "ID @ID:" : "'usercredit undo @ID'";
    from = at + static_cast<std::size_t>(it->length());
  }
  return out + text.substr(from);
}

}  // namespace e2e
