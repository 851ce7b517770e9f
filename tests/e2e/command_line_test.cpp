// The command line, run as cron would run it: no terminal, a plain environment, and each
// command line checked by its exit status, standard output, standard error and the user file's
// bytes afterwards. Usage errors are refused before anything is opened, so a mistyped option
// can never turn into a rewrite of the user base.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

constexpr std::size_t RecordSize = 1016;
constexpr std::size_t CreditOffset = 440;

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

struct Run {
  std::vector<std::string> args;
  // The whole environment of the program, besides the scratch HOME and XDG_STATE_HOME.
  std::map<std::string, std::string> env;
  std::string stdoutPath;                  // empty: a pipe the test reads
  bool closeStandardStreams = false;       // start with 0, 1 and 2 closed
};

// Reads both streams to their ends together, so a long listing can never block the program.
Outcome RunProgram(const Run& run) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    if (run.closeStandardStreams) {
      close(0);
      close(1);
      close(2);
    } else {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      if (run.stdoutPath.empty()) {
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
    if (poll(fds, 2, 10000) <= 0) break;  // a hung program fails the test instead of hanging it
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

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int32_t CreditAt(const Bytes& bytes, std::size_t record) {
  const std::size_t at = record * RecordSize + CreditOffset;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return static_cast<std::int32_t>(value);
}

void SetCreditAt(Bytes& bytes, std::size_t record, std::int32_t credit) {
  const std::size_t at = record * RecordSize + CreditOffset;
  const auto value = static_cast<std::uint32_t>(credit);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The sample BBS's users as the listing shows them: UTF-8 names, credits before any change.
struct SampleUser {
  const char* name;
  std::int32_t credit;
};
const SampleUser SampleUsers[] = {
    {"Sysop", 99999},         {"Jürgen Müller", 0},   {"Renée Dubois", -50},
    {"Björn Ström", 250},     {"Maria Peña", 1},      {"Anna Häkkinen", -1},
    {"Tom Baker", 20000},     {"Helène Martin", 35000}, {"Kees de Vries", 0},
    {"Carl Johansson", 750},  {"Dave Smith", -2000},  {"A Very Long Name Of Thirty Five Chr", 5},
};

struct Operation {
  std::function<bool(std::int32_t)> selects;
  std::function<std::int32_t(std::int32_t)> update;
};

// The lines a command lists for the sample, then its summary lines.
std::string Listing(const Operation& op, const std::vector<std::string>& summary) {
  std::string text;
  int number = 0;
  for (const SampleUser& u : SampleUsers) {
    ++number;
    if (!op.selects(u.credit)) continue;
    text += std::to_string(number) + "\t" + u.name + "\t" + std::to_string(u.credit) + "\t" +
            std::to_string(op.update(u.credit)) + "\n";
  }
  for (const std::string& line : summary) text += line + "\n";
  return text;
}

Bytes Applied(Bytes bytes, const Operation& op) {
  for (std::size_t r = 0; r < bytes.size() / RecordSize; ++r) {
    const std::int32_t credit = CreditAt(bytes, r);
    if (op.selects(credit)) SetCreditAt(bytes, r, op.update(credit));
  }
  return bytes;
}

const Operation FixZero{[](std::int32_t c) { return c < 1; }, [](std::int32_t) { return 1; }};
const Operation Add250{[](std::int32_t) { return true; }, [](std::int32_t c) { return c + 250; }};
const Operation Subtract100{[](std::int32_t) { return true; },
                            [](std::int32_t c) { return c - 100; }};
const Operation Limit500{[](std::int32_t c) { return c > 500; }, [](std::int32_t) { return 500; }};
const Operation Nothing{[](std::int32_t) { return false; }, [](std::int32_t c) { return c; }};

const std::vector<std::string> FixZeroSummary = {
    "12 Total users", "5 Users with less than 1 credit ", "7 Users with credit balance"};
const std::vector<std::string> TotalSummary = {"12 Total users"};
const std::vector<std::string> LimitSummary = {"12 Total users", "4 Users had credit reduced"};

std::string Shown(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "'" + a + "' ";
  return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct Case {
  std::vector<std::string> args;
  int code;
  std::string out;          // exact; "@" stands for the sample's root folder
  const char* errHas;       // nullptr: standard error stays empty
  const Operation* change;  // what the file must show afterwards; Nothing: byte-identical
};

class CommandLineTable : public testing::Test {
 protected:
  // Each case on a fresh sample, as cron would run it: RA and nothing else.
  void Check(const Case& c) {
    SampleBbs bbs;
    ASSERT_TRUE(bbs.Ok()) << bbs.Error();
    const std::string users = bbs.Root() + "/RA/MSGBASE/USERS.BBS";
    const Bytes before = ReadFileBytes(users);
    ASSERT_EQ(before.size(), 12 * RecordSize);
    struct stat st0 {};
    ASSERT_EQ(stat(users.c_str(), &st0), 0);

    const Outcome o = RunProgram({c.args, {{"RA", bbs.Ra()}}, "", false});
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, Replaced(c.out, "@", bbs.Root()));
    if (c.errHas) {
      EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
      EXPECT_EQ(o.err.back(), '\n');
    } else {
      EXPECT_EQ(o.err, "");
    }
    // Plain text only: no escape sequence, no carriage return of a progress line.
    EXPECT_EQ((o.out + o.err).find_first_of("\033\r"), std::string::npos);

    const Bytes after = ReadFileBytes(users);
    EXPECT_TRUE(after == Applied(before, *c.change)) << "the file is not as the command says";
    if (c.change == &Nothing) {
      struct stat st1 {};
      ASSERT_EQ(stat(users.c_str(), &st1), 0);
      EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec) << "the file was written";
      EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec) << "the file was written";
    }
  }
};

const std::string DryRun = "Dry run: nothing was written to @/RA/MSGBASE/USERS.BBS\n";

TEST_F(CommandLineTable, EachOperationAndItsDryRun) {
  const Case cases[] = {
      {{"fix-zero"}, 0, Listing(FixZero, FixZeroSummary), nullptr, &FixZero},
      {{"add", "250"}, 0, Listing(Add250, TotalSummary), nullptr, &Add250},
      {{"subtract", "100"}, 0, Listing(Subtract100, TotalSummary), nullptr, &Subtract100},
      {{"limit", "500"}, 0, Listing(Limit500, LimitSummary), nullptr, &Limit500},
      {{"--dry-run", "fix-zero"}, 0, Listing(FixZero, FixZeroSummary) + DryRun, nullptr, &Nothing},
      {{"add", "250", "-n"}, 0, Listing(Add250, TotalSummary) + DryRun, nullptr, &Nothing},
      {{"-n", "subtract", "100"}, 0, Listing(Subtract100, TotalSummary) + DryRun, nullptr,
       &Nothing},
      {{"limit", "-n", "500"}, 0, Listing(Limit500, LimitSummary) + DryRun, nullptr, &Nothing},
      {{"-q", "add", "250"}, 0, "12 Total users\n", nullptr, &Add250},
      {{"limit", "500", "--quiet"}, 0, "12 Total users\n4 Users had credit reduced\n", nullptr,
       &Limit500},
      {{"-nq", "fix-zero"}, 0, "12 Total users\n5 Users with less than 1 credit \n"
                               "7 Users with credit balance\n" + DryRun, nullptr, &Nothing},
      {{"--", "add", "250"}, 0, Listing(Add250, TotalSummary), nullptr, &Add250},
      {{"add", "--", "250"}, 0, Listing(Add250, TotalSummary), nullptr, &Add250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("arguments: " + Shown(c.args));
    Check(c);
  }
}

TEST_F(CommandLineTable, UsageErrorsNameTheArgumentAndOpenNothing) {
  const Case cases[] = {
      {{"add", "-5"}, 2, "", "usercredit: AMOUNT '-5' is out of range", &Nothing},
      {{"add", "100000"}, 2, "", "usercredit: AMOUNT '100000' is out of range", &Nothing},
      {{"subtract", "1.5"}, 2, "", "usercredit: AMOUNT '1.5' is not a whole number", &Nothing},
      {{"limit", "1e3"}, 2, "", "usercredit: AMOUNT '1e3' is not a whole number", &Nothing},
      {{"add", ""}, 2, "", "usercredit: AMOUNT '' is not a whole number", &Nothing},
      {{"add"}, 2, "", "usercredit: missing AMOUNT after 'add'", &Nothing},
      {{"-n", "add", "1", "2"}, 2, "", "usercredit: unexpected argument '2'", &Nothing},
      {{"frob"}, 2, "", "usercredit: unknown command 'frob'", &Nothing},
      {{""}, 2, "", "usercredit: unknown command ''", &Nothing},
      {{"--frob", "add", "1"}, 2, "", "usercredit: unknown option '--frob'", &Nothing},
      {{"add", "1", "-x"}, 2, "", "usercredit: unknown option '-x'", &Nothing},
      {{"--dry-run"}, 2, "", "usercredit: no command given", &Nothing},
      {{"--help", "extra"}, 2, "", "usercredit: unexpected argument 'extra'", &Nothing},
      {{"--help", "--version"}, 2, "", "usercredit: unexpected argument '--version'", &Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("arguments: " + Shown(c.args));
    Check(c);
  }
}

TEST_F(CommandLineTable, HelpAndVersion) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    SampleBbs bbs;
    const Outcome o = RunProgram({{help}, {{"RA", bbs.Ra()}}, "", false});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.rfind("Usage: usercredit", 0), 0u) << o.out;
    for (const char* command : {"fix-zero", "add AMOUNT", "subtract AMOUNT", "limit AMOUNT",
                                "where", "--dry-run", "--quiet", "--help", "--version"}) {
      EXPECT_NE(o.out.find(command), std::string::npos) << command;
    }
  }
  for (const char* version : {"--version", "-V"}) {
    const Outcome o = RunProgram({{version}, {}, "", false});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "usercredit 1.0.0\n");
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(CommandLineTable, AFailedWriteToStandardOutputIsAnError) {
  for (const char* info : {"--version", "--help"}) {
    SCOPED_TRACE(info);
    const Outcome o = RunProgram({{info}, {}, "/dev/full", false});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "usercredit: cannot write to standard output: No space left on device\n");
  }
  // The pass itself was done: the message says so, and the file shows it.
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.Root() + "/RA/MSGBASE/USERS.BBS";
  const Bytes before = ReadFileBytes(users);
  const Outcome o = RunProgram({{"add", "250"}, {{"RA", bbs.Ra()}}, "/dev/full", false});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "usercredit: cannot write to standard output: No space left on device\n"
                   "usercredit: the pass over " + users +
                       " was complete all the same: 12 records read, 12 changed\n");
  EXPECT_TRUE(ReadFileBytes(users) == Applied(before, Add250));
}

TEST(CommandLineInATerminal, HelpLeavesTheTerminalsModesAlone) {
  Terminal term;
  Options options;
  options.argv = {USERCREDIT_BINARY, "--help"};
  ASSERT_TRUE(term.Start(options)) << term.Error();
  const auto status = term.WaitExit();
  ASSERT_TRUE(status) << term.Dump();
  EXPECT_TRUE(status->exited && status->code == 0) << status->ToString();
  EXPECT_EQ(term.Output().find('\033'), std::string::npos);
  EXPECT_FALSE(term.AltScreen());
  // All of it on one screen.
  EXPECT_EQ(term.Row(1).rfind("Usage: usercredit", 0), 0u) << term.Dump();
}

// ---------------------------------------------------------------------------------------------
// One pass, two faces: each operation through the menu and from the command line, on copies
// of the same user base, leaves the same bytes.

struct FaceCase {
  const char* name;
  Key key;             // the menu's function key
  const char* prompt;  // the prompt's label; nullptr: no prompt
  const char* amount;
  std::vector<std::string> args;
};

void PrintTo(const FaceCase& c, std::ostream* out) { *out << c.name; }

class BothFacesTest : public testing::TestWithParam<FaceCase> {};

TEST_P(BothFacesTest, LeaveTheSameBytes) {
  const FaceCase& c = GetParam();
  // Generated users, with credits from far below zero to far above any limit.
  SampleBbs menu_bbs(300), cli_bbs(300);
  ASSERT_TRUE(menu_bbs.Ok()) << menu_bbs.Error();
  ASSERT_TRUE(cli_bbs.Ok()) << cli_bbs.Error();
  const std::string menu_users = menu_bbs.Root() + "/RA/MSGBASE/USERS.BBS";
  const std::string cli_users = cli_bbs.Root() + "/RA/MSGBASE/USERS.BBS";
  Bytes original = ReadFileBytes(menu_users);
  ASSERT_TRUE(original == ReadFileBytes(cli_users)) << "the generator is not deterministic";
  // Two credits near the limits of the field, for Add and Subtract to hold there.
  SetCreditAt(original, 0, 2147483600);
  SetCreditAt(original, 1, -2147483600);
  for (const std::string& path : {menu_users, cli_users}) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(original.data()),
               static_cast<std::streamsize>(original.size()));
    ASSERT_TRUE(file.good());
  }

  Terminal t;
  Options options;
  options.argv = {USERCREDIT_BINARY};
  options.Set("RA", menu_bbs.Ra());
  ASSERT_TRUE(t.Start(options)) << t.Error();
  ASSERT_TRUE(t.WaitForRow(24, "Provides information about the program")) << t.Dump();
  ASSERT_TRUE(t.WaitStable(100));
  t.Press(c.key);
  if (c.prompt != nullptr) {
    ASSERT_TRUE(t.WaitForRow(12, c.prompt)) << t.Dump();
    t.PressCtrl('e');
    t.Type(c.amount);
    t.Press(Key::Enter);
  }
  // The summary shows once the file is flushed and closed.
  ASSERT_TRUE(t.WaitForText("Press a key to continue", 20000)) << t.Dump();

  const Outcome o = RunProgram({c.args, {{"RA", cli_bbs.Ra()}}, "", false});
  EXPECT_EQ(o.code, 0) << o.err;
  const bool clamps = c.key == Key::F3 || c.key == Key::F4;
  EXPECT_EQ(o.out.find("\n1 credit was held at the limit of the Credit field") != std::string::npos,
            clamps)
      << o.out.substr(o.out.rfind("Total users"));

  const Bytes by_menu = ReadFileBytes(menu_users);
  EXPECT_FALSE(by_menu == original) << "the menu's pass changed nothing";
  EXPECT_TRUE(ReadFileBytes(cli_users) == by_menu) << "the two faces left different files";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, BothFacesTest,
    testing::Values(FaceCase{"FixZero", Key::F2, nullptr, "", {"fix-zero"}},
                    FaceCase{"Add", Key::F3, "ADD TO ALL USERS CREDIT", "250", {"add", "250"}},
                    FaceCase{"Subtract", Key::F4, "LOWER ALL USER CREDITS", "99999",
                             {"subtract", "99999"}},
                    FaceCase{"Limit", Key::F5, "LIMIT USER CREDITS TO SET AMOUNT", "500",
                             {"limit", "500"}}),
    [](const testing::TestParamInfo<FaceCase>& info) { return std::string(info.param.name); });

TEST(CommandLineListing, NamesReachTheOutputOnlyAsGlyphs) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.Root() + "/RA/MSGBASE/USERS.BBS";
  Bytes bytes = ReadFileBytes(users);
  // Record 2 (credit 0, so Fix Zero lists it): clear the screen, set the title, the 8-bit CSI,
  // a tab and a line break that would break the fields apart.
  const std::string name = "\x1b[2J\x1b]0;x\x07\x9b" "1m\t\n!";
  bytes[RecordSize] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), bytes.begin() + RecordSize + 1);
  {
    std::ofstream file(users, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const Outcome o = RunProgram({{"fix-zero"}, {{"RA", bbs.Ra()}}, "", false});
  EXPECT_EQ(o.code, 0) << o.err;
  // ESC is a left arrow, BEL a bullet, 0x9B a cent sign, TAB a circle, LF an inverse circle.
  EXPECT_EQ(o.out.find("2\t\u2190[2J\u2190]0;x\u2022\u00A21m\u25CB\u25D9!\t0\t1\n"), 0u)
      << o.out;
  EXPECT_EQ(o.out.find_first_of("\x1b\x07\r"), std::string::npos);
  EXPECT_EQ(o.out.find("\xC2\x9B"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// where

TEST(CommandLineWhere, NamesBothFilesHowTheyWereFoundAndTheRecordCount) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string root = bbs.Root();
  const std::string walk = "USERS.BBS\t" + root + "/RA/MSGBASE/USERS.BBS\tfrom \"C:\\RA\\MSGBASE\\\\USERS.BBS\": ";
  const Outcome o = RunProgram({{"where"}, {{"RA", bbs.Ra()}}, "", false});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "CONFIG.RA\t" + root + "/RA/CONFIG.RA\tfrom \"" + root +
                       "/RA\\Config.ra\": a Linux path\n" + walk + "drive C: is " + root +
                       ", the folder the walk up from " + root +
                       "/RA settled on (USERCREDIT_DRIVE_C is not set)\n"
                       "Records\t12\n");

  // The drive variable, and RA as a DOS path.
  const Outcome v = RunProgram(
      {{"where"}, {{"RA", "C:\\RA"}, {"USERCREDIT_DRIVE_C", root}}, "", false});
  EXPECT_EQ(v.code, 0) << v.err;
  EXPECT_EQ(v.out, "CONFIG.RA\t" + root + "/RA/CONFIG.RA\tfrom \"C:\\RA\\Config.ra\": drive C: is " +
                       root + ", from USERCREDIT_DRIVE_C\n" + walk + "drive C: is " + root +
                       ", from USERCREDIT_DRIVE_C\nRecords\t12\n");
}

TEST(CommandLineWhere, AMissingFileIsExitOneWithTheMenusWords) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string root = bbs.Root();

  // No configuration where RA points.
  const Outcome none = RunProgram({{"where"}, {{"RA", root + "/MSGBASE"}}, "", false});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.rfind("usercredit: The BBS configuration (CONFIG.RA) cannot be used: ", 0), 0u)
      << none.err;
  EXPECT_NE(none.err.find("Set RA to the RemoteAccess system directory."), std::string::npos)
      << none.err;
  // And RA not set at all: the message says so.
  const Outcome unset = RunProgram({{"where"}, {}, "", false});
  EXPECT_EQ(unset.code, 1);
  EXPECT_NE(unset.err.find("RA is not set"), std::string::npos) << unset.err;

  // The configuration is there, the user file is not: the first line still answers.
  ASSERT_TRUE(std::filesystem::remove(root + "/RA/MSGBASE/USERS.BBS"));
  const Outcome missing = RunProgram({{"where"}, {{"RA", bbs.Ra()}}, "", false});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out.rfind("CONFIG.RA\t" + root + "/RA/CONFIG.RA\t", 0), 0u) << missing.out;
  EXPECT_EQ(missing.out.find("USERS.BBS\t"), std::string::npos) << missing.out;
  EXPECT_EQ(missing.err.rfind("usercredit: The user file cannot be opened for reading and "
                              "writing, so nothing was changed: ", 0),
            0u)
      << missing.err;
  EXPECT_NE(missing.err.find("USERS.BBS"), std::string::npos) << missing.err;

  // The operations say the same and touch nothing.
  const Outcome add = RunProgram({{"add", "1"}, {{"RA", bbs.Ra()}}, "", false});
  EXPECT_EQ(add.code, 1);
  EXPECT_EQ(add.out, "");
  EXPECT_EQ(add.err.rfind("usercredit: The user file cannot be opened", 0), 0u) << add.err;
  EXPECT_FALSE(std::filesystem::exists(root + "/RA/MSGBASE/USERS.BBS")) << "the file was created";
}

// ---------------------------------------------------------------------------------------------
// No terminal at all.

TEST(CommandLineWithoutTerminal, RunsWithNoTermAndClosedStreams) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.Root() + "/RA/MSGBASE/USERS.BBS";
  const Bytes before = ReadFileBytes(users);

  // stdin from /dev/null, stdout and stderr pipes, no TERM, no HOME, no locale.
  const Outcome o = RunProgram({{"add", "250"}, {{"RA", bbs.Ra()}}, "", false});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Listing(Add250, TotalSummary));
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(ReadFileBytes(users) == Applied(before, Add250));

  // All three standard streams closed: the file opened then must not become one of them.
  const Outcome closed = RunProgram({{"fix-zero"}, {{"RA", bbs.Ra()}}, "", true});
  EXPECT_EQ(closed.code, 0);
  const Bytes fixed = Applied(Applied(before, Add250), FixZero);
  const Bytes now = ReadFileBytes(users);
  EXPECT_EQ(now.size(), before.size()) << "something was written into the user file";
  EXPECT_TRUE(now == fixed);
}

}  // namespace
}  // namespace e2e
