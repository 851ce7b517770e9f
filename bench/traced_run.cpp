/*
 * Runs a command under ptrace and reports its time, peak memory, exit status and error text.
 * RunTraced forks, and the child asks to be traced before it execs, so the parent's wait loop sees
 * a stop at the exec, then one at the exit, where VmHwmKiB reads the peak from /proc. Once the
 * child is reaped, FileText collects its standard error from the scratch file, which is then
 * deleted.
 */
#include "bench/traced_run.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace bench {

namespace {

long VmHwmKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // strtol skips the padding and stops at the unit: "VmHWM:   5120 kB" gives 5120.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& names) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    bool drop = false;
    // A prefix match, so the "=" belongs in the name: "TERM=" leaves TERMINFO=... alone, while
    // "TERM" would drop it too.
    for (const std::string& name : names) drop = drop || entry.rfind(name, 0) == 0;
    if (!drop) env.emplace_back(entry);
  }
  return env;
}

std::optional<TracedRun> RunTraced(std::vector<std::string> args, std::vector<std::string> env,
                                   const std::string& errPath, std::string& error) {
  std::vector<char*> argv;
  // execve wants mutable, null-terminated pointer arrays; these point into args and env, which
  // must stay unchanged until the fork.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Close-on-exec drops these descriptors in the program, while the copies dup2 makes lack the
  // flag and survive as its standard streams.
  const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (nullFd < 0 || errFd < 0) {
    error = std::string("cannot open the command's standard streams: ") + std::strerror(errno);
    if (nullFd >= 0) ::close(nullFd);
    if (errFd >= 0) ::close(errFd);
    return std::nullopt;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(nullFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);  // refused: runs untraced
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(nullFd);
  ::close(errFd);
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return std::nullopt;
  }
  TracedRun run;
  int status = 0;
  struct rusage usage {};
  for (;;) {
    if (::wait4(pid, &status, 0, &usage) < 0) {
      if (errno == EINTR) continue;
      error = std::string("wait4: ") + std::strerror(errno);
      return std::nullopt;
    }
    // Anything but a stop means the child has ended and been reaped, so usage and status are
    // final.
    if (!WIFSTOPPED(status)) break;
    int pass = 0;  // the signal to hand on, for a stop that is not one of ours
    if (WSTOPSIG(status) == SIGTRAP && !run.traced) {
      // Stopped at the exec: from here on, stop it again at its exit.
      run.traced = true;
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               reinterpret_cast<void*>(static_cast<long>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)));
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      run.peakRssKiB = VmHwmKiB(pid);
    } else {
      // A signal meant for the program is delivered on resuming; with 0 it would be swallowed.
      pass = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
  }
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count();
  if (!run.traced) run.peakRssKiB = usage.ru_maxrss;
  // A failed execve also lands here, as exit code 127, not as nullopt.
  run.exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.status = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status));
  run.errText = FileText(errPath);
  std::error_code ignored;
  std::filesystem::remove(errPath, ignored);
  return run;
}

}  // namespace bench
