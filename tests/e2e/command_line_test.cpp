// The command line: --help and --version answer on standard output without touching the
// terminal; anything else is refused before a file is opened, so a mistyped option can never
// turn into a real rewrite of the user base.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string Drain(int fd) {
  std::string text;
  std::array<char, 4096> buffer;
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) text.append(buffer.data(), n);
  return text;
}

// Runs the program with separate pipes for its two output streams. The outputs are small,
// so reading one stream to its end before the other cannot block.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& ra) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    setenv("RA", ra.c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    std::vector<char*> argv{const_cast<char*>(USERCREDIT_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome o;
  o.out = Drain(out[0]);
  o.err = Drain(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Case {
  std::vector<std::string> args;
  int code;
  const char* stdoutHas;  // nullptr: stdout must stay empty
  const char* stderrHas;  // nullptr: stderr must stay empty
};

TEST(CommandLine, AnswersOrRefusesWithoutOpeningAnything) {
  e2e::SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.Root() + "/RA/MSGBASE/USERS.BBS";
  const std::string before = ReadFile(users);
  struct stat st0{};
  ASSERT_EQ(stat(users.c_str(), &st0), 0);

  const Case cases[] = {
      {{"--help"}, 0, "Usage: usercredit", nullptr},
      {{"--version"}, 0, "usercredit 1.0", nullptr},
      {{"--dry-run"}, 2, nullptr, "unexpected argument '--dry-run'"},
      {{"-h"}, 2, nullptr, "Usage: usercredit"},
      {{"--help", "--version"}, 2, nullptr, "Usage: usercredit"},
      {{""}, 2, nullptr, "Usage: usercredit"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "'" + a + "' ";
    SCOPED_TRACE("arguments: " + shown);
    const Outcome o = RunProgram(c.args, bbs.Ra());
    EXPECT_EQ(o.code, c.code);
    if (c.stdoutHas) {
      EXPECT_NE(o.out.find(c.stdoutHas), std::string::npos) << o.out;
    } else {
      EXPECT_EQ(o.out, "");
    }
    if (c.stderrHas) {
      EXPECT_NE(o.err.find(c.stderrHas), std::string::npos) << o.err;
    } else {
      EXPECT_EQ(o.err, "");
    }
    // Plain text only: no escape sequence that would change the terminal's modes.
    EXPECT_EQ((o.out + o.err).find('\033'), std::string::npos);
  }

  struct stat st1{};
  ASSERT_EQ(stat(users.c_str(), &st1), 0);
  EXPECT_EQ(ReadFile(users), before);
  EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
}

TEST(CommandLine, HelpInATerminalLeavesItsModesAlone) {
  e2e::Terminal term;
  e2e::Options options;
  options.argv = {USERCREDIT_BINARY, "--help"};
  ASSERT_TRUE(term.Start(options)) << term.Error();
  const auto status = term.WaitExit();
  ASSERT_TRUE(status) << term.Dump();
  EXPECT_TRUE(status->exited && status->code == 0) << status->ToString();
  EXPECT_EQ(term.Output().find('\033'), std::string::npos);
  EXPECT_FALSE(term.AltScreen());
  EXPECT_TRUE(term.ScreenContains("Usage: usercredit")) << term.Dump();
}

}  // namespace
