// Runs a piece of kit code in a child process whose terminal is a pseudo-terminal, so the kit
// starts real ncurses. The child checks what ncurses holds (its own cells, colours and
// cursor) and reports failures back; the parent plays the terminal: it collects every byte
// the child writes and types what the child asks it to.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace screen::testing {

struct TerminalOptions {
  int cols = 80;
  int rows = 25;
  std::string term = "xterm-256color";
  std::string locale = "C.UTF-8";
  std::vector<std::pair<std::string, std::string>> env;  // set in the child, after the above
  int timeoutMs = 10000;  // at an unloaded machine's speed: stretched by test_support::TimeScale()
};

// The child's side.
class Child {
 public:
  explicit Child(int controlFd) : controlFd_(controlFd) {}
  // Has the parent type these bytes into the terminal.
  void Type(const std::string& bytes);
  // Has the parent resize the terminal (as a window manager does: the child gets SIGWINCH).
  void ResizeTerminal(int cols, int rows);
  // Has the parent wait before it carries out what it is asked next (ms stretched by
  // test_support::TimeScale(), as the deadlines are).
  void ParentWaits(int ms);
  // Records a failure unless ok; the parent turns it into a test failure.
  bool Check(bool ok, const std::string& what);
  int failures() const { return failures_; }

 private:
  void Send(char kind, const std::string& payload);
  int controlFd_;
  int failures_ = 0;
};

struct TerminalOutcome {
  bool exited = false;   // normal exit, with exitCode
  int exitCode = -1;
  int signal = 0;        // the signal that ended it, when it did not exit
  bool timedOut = false;
  std::string output;    // everything the child wrote to the terminal
  std::string failures;  // the child's failed checks, one per line

  // For assertion messages.
  std::string Describe() const;
};

// The child runs `body` and then exits 0, or 1 when a check failed.
TerminalOutcome RunInTerminal(const TerminalOptions& options, const std::function<void(Child&)>& body);

}  // namespace screen::testing
