// The command line, run as cron would run it: no terminal, a plain environment, and each
// command line checked by its exit status, standard output, standard error and the user file's
// bytes afterwards. Usage errors are refused before anything is opened, so a mistyped option
// can never turn into a rewrite of the user base.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_run.h"
#include "harness.h"
#include "tests/support/other_account.h"

namespace e2e {
namespace {

using test_support::CreditOf;
using test_support::ReadFileBytes;
using test_support::RecordSize;
using test_support::SetCredit;

using Bytes = std::vector<std::uint8_t>;

// Record `record` (0-based) of a user file's bytes.
std::uint8_t* RecordAt(Bytes& bytes, std::size_t record) { return &bytes[record * RecordSize]; }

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
    const std::int32_t credit = CreditOf(RecordAt(bytes, r));
    if (op.selects(credit)) SetCredit(RecordAt(bytes, r), op.update(credit));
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
  std::string out;          // exact; "@/" stands for the sample's root folder
  const char* errHas;       // nullptr: standard error stays empty
  const Operation* change;  // what the file must show afterwards; Nothing: byte-identical
};

class CommandLineTable : public testing::Test {
 protected:
  // Each case on a fresh sample, as cron would run it: RA and nothing else.
  void Check(const Case& c) {
    SampleBbs bbs;
    ASSERT_TRUE(bbs.Ok()) << bbs.Error();
    const std::string users = bbs.UsersFile();
    const Bytes before = ReadFileBytes(users);
    ASSERT_EQ(before.size(), 12 * RecordSize);
    struct stat st0 {};
    ASSERT_EQ(stat(users.c_str(), &st0), 0);

    const Outcome o = RunProgram({c.args, {{"RA", bbs.Ra()}}, "", false});
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(MaskedIds(o.out), Replaced(c.out, "@/", bbs.Root() + "/"));
    if (c.errHas) {
      EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
      EXPECT_EQ(o.err.back(), '\n');
      // A usage error is the program's own words from the first line: no message of
      // getopt's (opterr) comes before it.
      if (c.code == 2) {
        EXPECT_EQ(o.err.rfind(c.errHas, 0), 0u) << o.err;
      }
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
      {{"fix-zero"}, 0, Listing(FixZero, FixZeroSummary) + PassIdText, nullptr, &FixZero},
      {{"add", "250"}, 0, Listing(Add250, TotalSummary) + PassIdText, nullptr, &Add250},
      {{"subtract", "100"}, 0, Listing(Subtract100, TotalSummary) + PassIdText, nullptr,
       &Subtract100},
      {{"limit", "500"}, 0, Listing(Limit500, LimitSummary) + PassIdText, nullptr, &Limit500},
      {{"--dry-run", "fix-zero"}, 0, Listing(FixZero, FixZeroSummary) + DryRun, nullptr, &Nothing},
      {{"add", "250", "-n"}, 0, Listing(Add250, TotalSummary) + DryRun, nullptr, &Nothing},
      {{"-n", "subtract", "100"}, 0, Listing(Subtract100, TotalSummary) + DryRun, nullptr,
       &Nothing},
      {{"limit", "-n", "500"}, 0, Listing(Limit500, LimitSummary) + DryRun, nullptr, &Nothing},
      {{"-q", "add", "250"}, 0, "12 Total users\n" + PassIdText, nullptr, &Add250},
      {{"limit", "500", "--quiet"}, 0, "12 Total users\n4 Users had credit reduced\n" + PassIdText,
       nullptr, &Limit500},
      // Silent: nothing at all on standard output when all went well, the file as rewritten.
      {{"-qq", "add", "250"}, 0, "", nullptr, &Add250},
      {{"--silent", "limit", "500"}, 0, "", nullptr, &Limit500},
      {{"-q", "--json", "-q", "fix-zero"}, 0, "", nullptr, &FixZero},
      {{"-nqq", "fix-zero"}, 0, "", nullptr, &Nothing},
      // --no-undo keeps no journal, so no ID to name.
      {{"-q", "--no-undo", "add", "250"}, 0, "12 Total users\n", nullptr, &Add250},
      {{"-nq", "fix-zero"}, 0, "12 Total users\n5 Users with less than 1 credit \n"
                               "7 Users with credit balance\n" + DryRun, nullptr, &Nothing},
      {{"--", "add", "250"}, 0, Listing(Add250, TotalSummary) + PassIdText, nullptr, &Add250},
      {{"add", "--", "250"}, 0, Listing(Add250, TotalSummary) + PassIdText, nullptr, &Add250},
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
      {{"add", "1", "--wait"}, 2, "", "usercredit: option '--wait' needs SECONDS", &Nothing},
      {{"--wait=soon", "add", "1"}, 2, "", "usercredit: --wait 'soon' is not a whole number",
       &Nothing},
      {{"--quiet=1", "add", "1"}, 2, "", "usercredit: option '--quiet=1' takes no value",
       &Nothing},
      // A number the check takes as 0 is still a minus sign, as an option or as an operand.
      {{"add", "-0"}, 2, "", "usercredit: AMOUNT '-0' has a minus sign: give a whole number",
       &Nothing},
      {{"limit", "--", "-00"}, 2, "", "usercredit: AMOUNT '-00' has a minus sign", &Nothing},
      {{"--silent", "where"}, 2, "", "usercredit: option '--silent' does not apply to 'where'",
       &Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("arguments: " + Shown(c.args));
    Check(c);
  }
}

// undo's ID is checked before anything is opened: an empty $ID in a script must never become a
// plain undo of the newest pass, and a word that cannot be an ID is a usage error.
TEST_F(CommandLineTable, AnUndoIdThatCannotBeOneIsAUsageError) {
  const char* const ids[] = {"", "zz", "123", "123456789", "12g4", "0x1a2b", " 1a2b", "1a2b-"};
  for (const char* id : ids) {
    SCOPED_TRACE(std::string("ID '") + id + "'");
    const std::string said = std::string("usercredit: ID '") + id + "' is " +
                             (*id == '\0' ? "empty" : "not an ID");
    Check({{"undo", id}, 2, "", said.c_str(), &Nothing});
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
  // The manual's footer names the version the program says it is (the project's, in
  // CMakeLists.txt): .TH USERCREDIT 1 "date" "usercredit VERSION" "User Commands".
  std::ifstream manual(std::string(SOURCE_DIR) + "/doc/usercredit.1");
  std::string th;
  ASSERT_TRUE(std::getline(manual, th));
  const Outcome version = RunProgram({{"--version"}, {}, "", false});
  const std::string said = version.out.substr(0, version.out.find('\n'));
  EXPECT_NE(th.find("\"" + said + "\""), std::string::npos) << th << " vs " << said;
}

TEST_F(CommandLineTable, AFailedWriteToStandardOutputIsAnError) {
  for (const char* info : {"--version", "--help"}) {
    SCOPED_TRACE(info);
    const Outcome o = RunProgram({{info}, {}, "/dev/full", false});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "usercredit: write error on standard output: No space left on device\n");
  }
  // The pass itself was done: the message says so, with the ID its summary would have ended
  // with, and the file shows it.
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const Bytes before = ReadFileBytes(users);
  const Outcome o = RunProgram({{"add", "250"}, {{"RA", bbs.Ra()}}, "/dev/full", false});
  EXPECT_EQ(o.code, 1);
  const std::string id = RunProgram({{"history"}, {{"RA", bbs.Ra()}}, "", false}).out.substr(0, 8);
  EXPECT_EQ(o.err, "usercredit: write error on standard output: No space left on device\n"
                   "usercredit: the pass over " + users +
                       " was complete all the same: 12 records read, 12 changed; ID " + id +
                       ": 'usercredit undo " + id + "' takes this pass back\n");
  EXPECT_TRUE(ReadFileBytes(users) == Applied(before, Add250));

  // A command that changes nothing is no exception: only a closed pipe (its reader gone) ends
  // it quietly, and a full disk is not one.
  const Bytes after = ReadFileBytes(users);
  const std::vector<std::vector<std::string>> looks = {
      {"history"}, {"--json", "history"}, {"where"},  {"where", "--json"},
      {"stats"},   {"--json", "stats"},   {"-n", "add", "1"}, {"--json", "-n", "fix-zero"},
      {"-n", "undo"},
  };
  for (const auto& args : looks) {
    SCOPED_TRACE(Shown(args));
    const Outcome look = RunProgram({args, {{"RA", bbs.Ra()}}, "/dev/full", false});
    EXPECT_EQ(look.code, 1) << look.err;
    EXPECT_NE(
        look.err.find("usercredit: write error on standard output: No space left on device\n"),
        std::string::npos)
        << look.err;
  }
  EXPECT_TRUE(ReadFileBytes(users) == after) << "a look at the file changed it";
}

// The listing's reader goes away (`usercredit add 1 | head -1`) long before the end of a large
// file: the listing stops there, but the pass goes on to the last record, so no half-changed
// file is left for a second run to change twice. Exit 1, not the 255 of a stop, and standard
// error says that the file was rewritten in full.
TEST(CommandLineOutput, AClosedPipeCutsTheListingShortNeverThePass) {
  constexpr int Users = 20000;  // a listing far beyond any buffer of the program or a pipe
  SampleBbs bbs(Users);
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const Bytes before = ReadFileBytes(users);
  ASSERT_EQ(before.size(), std::size_t{Users} * RecordSize);
  const Operation add1{[](std::int32_t c) { return c != std::numeric_limits<std::int32_t>::max(); },
                       [](std::int32_t c) { return c + 1; }};
  e2e::Run run{{"add", "1"}, {{"RA", bbs.Ra()}}, "", false};
  run.closedPipeOut = true;
  const Outcome o = RunProgram(run);
  EXPECT_EQ(o.code, 1) << o.err;
  // Named by its ID, as the summary it could not write would have named it.
  const std::string id = RunProgram({{"history"}, {{"RA", bbs.Ra()}}, "", false}).out.substr(0, 8);
  EXPECT_EQ(o.err, "usercredit: write error on standard output: Broken pipe\n"
                   "usercredit: the listing was cut short; the pass over " + users +
                       " went on to its end and rewrote the file in full: " +
                       std::to_string(Users) + " records read, " + std::to_string(Users) +
                       " changed; ID " + id + ": 'usercredit undo " + id +
                       "' takes this pass back\n");
  EXPECT_TRUE(ReadFileBytes(users) == Applied(before, add1)) << "not every record was rewritten";
}

// A command that changes nothing ends quietly on a closed pipe, as `seq 100 | head` does: no
// message, exit status 0, so `set -o pipefail` scripts can cut its output short. The file is
// left as it was (a dry run stops reading at once).
TEST(CommandLineOutput, ACommandThatChangesNothingEndsQuietlyOnAClosedPipe) {
  constexpr int Users = 20000;  // a dry run's listing far beyond any buffer
  SampleBbs bbs(Users);
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const Outcome pass = RunProgram({{"-qq", "add", "1"}, {{"RA", bbs.Ra()}}, "", false});
  ASSERT_EQ(pass.code, 0) << pass.err;
  const Bytes before = ReadFileBytes(users);
  const std::vector<std::vector<std::string>> looks = {
      {"history"}, {"--json", "history"}, {"where"},  {"where", "--json"},
      {"stats"},   {"--json", "stats"},   {"-n", "add", "1"}, {"--json", "-n", "fix-zero"},
      {"-n", "undo"}, {"--help"}, {"--version"},
  };
  for (const auto& args : looks) {
    SCOPED_TRACE(Shown(args));
    e2e::Run run{args, {{"RA", bbs.Ra()}}, "", false};
    run.closedPipeOut = true;
    const Outcome o = RunProgram(run);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
  }
  EXPECT_TRUE(ReadFileBytes(users) == before) << "a look at the file changed it";
}

// A file-size limit below the user file's size (`ulimit -f` in a cron job) is a failed write
// like any other, never a sudden end by SIGXFSZ: without --no-undo the journal cannot be made
// and nothing is changed; with it, the pass stops at the first record past the limit.
TEST(CommandLineFileSizeLimit, IsAFailedWriteNotASuddenEnd) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const Bytes before = ReadFileBytes(users);
  const rlim_t threeRecords = 3 * RecordSize;

  e2e::Run journalled{{"add", "250"}, {{"RA", bbs.Ra()}}, "", false};
  journalled.fileSizeLimit = threeRecords;
  const Outcome refused = RunProgram(journalled);
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_NE(refused.err.find("undo journal"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("File too large"), std::string::npos) << refused.err;
  EXPECT_TRUE(ReadFileBytes(users) == before);

  e2e::Run unjournalled{{"--no-undo", "-q", "add", "250"}, {{"RA", bbs.Ra()}}, "", false};
  unjournalled.fileSizeLimit = threeRecords;
  const Outcome cut = RunProgram(unjournalled);
  EXPECT_EQ(cut.code, 1) << cut.err;
  EXPECT_NE(cut.err.find("Record 4 of the user file " + users + " could not be written: File "
                         "too large"),
            std::string::npos)
      << cut.err;
  Bytes expected = Applied(before, Add250);
  std::copy(before.begin() + 3 * RecordSize, before.end(), expected.begin() + 3 * RecordSize);
  EXPECT_TRUE(ReadFileBytes(users) == expected) << "records 1-3 rewritten, the rest as before";
}

// Another program holds the file's lock; a stop request while the command waits for it (here
// SIGALRM, a second into the two seconds' wait) ends it as a stop, exit 255, with nothing
// changed: not as a file that could not be opened.
TEST(CommandLineLock, AStopWhileWaitingForTheLockIsAStop) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const Bytes before = ReadFileBytes(users);
  const int holder = ::open(users.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);

  e2e::Run run{{"add", "250"}, {{"RA", bbs.Ra()}}, "", false};
  run.alarmSeconds = 1;
  const Outcome o = RunProgram(run);
  ::close(holder);
  EXPECT_EQ(o.code, 255) << o.err;
  EXPECT_NE(o.err.find("nothing was changed"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("cannot be opened"), std::string::npos) << o.err;
  EXPECT_TRUE(ReadFileBytes(users) == before);
}

// Another program holding USERS.BBS while a test runs the program: an fcntl record lock, as a
// DOS emulator takes for a BBS node, or a flock, as flock(1) takes around a script, here in a
// child process that is no ancestor of the program. Held from construction until Release.
class LockHolder {
 public:
  enum Kind { Record, Flock, SharedFlock };
  LockHolder(const std::string& path, Kind kind) {
    if (kind == Record) {
      fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) != 0) Release();
      return;
    }
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      // Only the test keeps the release pipe's writing end: its close is the release.
      ::close(release[1]);
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0 && ::flock(fd, kind == SharedFlock ? LOCK_SH : LOCK_EX) == 0) {
        ssize_t ignored = ::write(ready[1], "h", 1);
        (void)ignored;
        char byte;
        while (::read(release[0], &byte, 1) != 0) {
        }
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte;
    if (child_ > 0 && ::read(ready[0], &byte, 1) == 1) fd_ = -2;  // held, by the child
    ::close(ready[0]);
    if (fd_ == -1) Release();
  }
  ~LockHolder() { Release(); }
  bool Holding() const { return fd_ != -1; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  int fd_ = -1;  // the record lock's descriptor, or -2 while the child holds its flock
  pid_t child_ = -1;
  int release_ = -1;
};

// With holder holding USERS.BBS, `usercredit --wait=60 -q add 250` waits, past the default
// wait, and runs once the holder lets go, long before its minute is over.
void RunsOnceTheHolderLetsGo(const SampleBbs& bbs, LockHolder& holder) {
  constexpr auto DefaultWait = std::chrono::seconds(2);  // without --wait, as the manual says
  const std::string users = bbs.UsersFile();
  const Bytes before = ReadFileBytes(users);
  ASSERT_TRUE(holder.Holding());
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    const std::string ra = "RA=" + bbs.Ra();
    const std::string home = std::string("HOME=") + (std::getenv("HOME") ? std::getenv("HOME") : "");
    const std::string state = std::string("XDG_STATE_HOME=") +
                              (std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "");
    char* envp[] = {const_cast<char*>(ra.c_str()), const_cast<char*>(home.c_str()),
                    const_cast<char*>(state.c_str()), nullptr};
    char* argv[] = {const_cast<char*>(USERCREDIT_BINARY), const_cast<char*>("--wait=60"),
                    const_cast<char*>("-q"), const_cast<char*>("add"), const_cast<char*>("250"),
                    nullptr};
    execve(argv[0], argv, envp);
    _exit(127);
  }
  ::close(out[1]);
  // The command opens the file, then waits for its lock: once its descriptor of the file is
  // there, it is waiting (or about to), whatever its speed.
  const auto hasFileOpen = [&] {
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code link;
      if (std::filesystem::read_symlink(entry.path(), link) == users) return true;
    }
    return false;
  };
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::ScaledMs(10000));
  while (!hasFileOpen()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the command never opened the file";
    pollfd p{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5), 0) << "the command ended while the file was held";
  }
  // Held on past the default wait, which alone would give up meanwhile.
  const auto heldUntil = std::chrono::steady_clock::now() + DefaultWait +
                         std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < heldUntil) {
    pollfd p{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10), 0) << "the command ended while the file was held";
  }
  EXPECT_TRUE(ReadFileBytes(users) == before);
  holder.Release();
  std::string text;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, test_support::ScaledMs(10000)) <= 0) break;
    char buffer[512];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_EQ(MaskedIds(text), "12 Total users\n" + PassIdText);
  EXPECT_TRUE(ReadFileBytes(users) == Applied(before, Add250));
}

// --wait=SECONDS against another program holding the file's lock: 0 gives up at once, a wait
// longer than the holder's outlasts it and the command then runs. A dry run waits the same
// way for its shared lock (a write lock asked on its read-only descriptor would fail and be
// taken for a file system without locks, running beside the holder).
TEST(CommandLineLock, WaitSaysHowLongToWaitForAFileInUse) {
  constexpr auto DefaultWait = std::chrono::seconds(2);  // without --wait, as the manual says
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const Bytes before = ReadFileBytes(users);
  // A pass's line says what being held off meant for it; a look at the file (a dry run,
  // where, stats) changes nothing in any case and does not say so.
  const std::string inUse = "usercredit: \"C:\\RA\\MSGBASE\\USERS.BBS\" (" + users +
                            ") is in use by another program, ";
  const std::string nothingChanged = "so nothing was changed, ";

  const struct {
    std::vector<std::string> args;
    std::string how;
  } refused[] = {
      {{"--wait=0", "add", "250"},
       nothingChanged + "without waiting for it (--wait=SECONDS waits for it)"},
      {{"--wait=0", "-n", "add", "250"}, "without waiting for it (--wait=SECONDS waits for it)"},
      {{"--wait=1", "-n", "add", "250"}, "after waiting 1 second for it (--wait=SECONDS waits "
                                         "longer)"},
      {{"--wait=0", "where"}, "without waiting for it (--wait=SECONDS waits for it)"},
      {{"--wait=0", "stats"}, "without waiting for it (--wait=SECONDS waits for it)"},
      // Silent changes nothing of a failure: the message, the status.
      {{"--wait=0", "-qq", "add", "250"},
       nothingChanged + "without waiting for it (--wait=SECONDS waits for it)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(Shown(c.args));
    LockHolder holder(users, LockHolder::Record);
    ASSERT_TRUE(holder.Holding());
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = RunProgram({c.args, {{"RA", bbs.Ra()}}, "", false});
    const auto took = std::chrono::steady_clock::now() - start;
    holder.Release();
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_EQ(o.err, inUse + c.how + "\n");
    if (c.args.back() != "where") {  // where still names CONFIG.RA
      EXPECT_EQ(o.out, "");
    }
    if (c.args.front() == "--wait=1") {
      EXPECT_GE(took, std::chrono::seconds(1)) << "it gave up before its wait was over";
    } else {
      EXPECT_LT(took, DefaultWait) << "it waited all the same";
    }
  }
  EXPECT_TRUE(ReadFileBytes(users) == before);

  // The holder lets go once the command is certainly waiting for it.
  LockHolder holder(users, LockHolder::Record);
  RunsOnceTheHolderLetsGo(bbs, holder);
}

// flock(1) around a script holds a pass off as a record lock does: a pass and a dry run give
// up at once with --wait=0, a dry run reads beside a shared flock (readers share), and a pass
// waits for the holder and runs once it lets go. A flock the program's own ancestor holds (the
// test here, as `flock USERS.BBS usercredit ...` or `flock -s` would), exclusive or shared, is
// the wrapper it runs under: it runs.
TEST(CommandLineLock, AFlockHolderHoldsAPassOffAsARecordLockDoes) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const Bytes before = ReadFileBytes(users);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--wait=0", "add", "250"}, {"--wait=0", "-n", "add", "250"}}) {
    SCOPED_TRACE(Shown(args));
    LockHolder holder(users, LockHolder::Flock);
    ASSERT_TRUE(holder.Holding());
    const Outcome o = RunProgram({args, {{"RA", bbs.Ra()}}, "", false});
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find("(" + users + ") is in use by another program"), std::string::npos)
        << o.err;
  }
  {
    LockHolder reader(users, LockHolder::SharedFlock);
    ASSERT_TRUE(reader.Holding());
    const Outcome o = RunProgram({{"--wait=0", "-n", "-q", "add", "250"}, {{"RA", bbs.Ra()}}, "", false});
    EXPECT_EQ(o.code, 0) << o.err;
    const Outcome pass = RunProgram({{"--wait=0", "add", "250"}, {{"RA", bbs.Ra()}}, "", false});
    EXPECT_EQ(pass.code, 1) << "a pass beside a reader's flock: " << pass.err;
  }
  EXPECT_TRUE(ReadFileBytes(users) == before);

  LockHolder holder(users, LockHolder::Flock);
  RunsOnceTheHolderLetsGo(bbs, holder);

  // The wrapper's flock exclusive (`flock USERS.BBS usercredit ...`) or shared (`flock -s`).
  for (const int kind : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(kind == LOCK_EX ? "flock" : "flock -s");
    const Bytes once = ReadFileBytes(users);
    const int own = ::open(users.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ASSERT_EQ(::flock(own, kind), 0);
    const Outcome wrapped =
        RunProgram({{"--wait=0", "-q", "add", "250"}, {{"RA", bbs.Ra()}}, "", false});
    ::close(own);
    EXPECT_EQ(wrapped.code, 0) << wrapped.err;
    EXPECT_TRUE(ReadFileBytes(users) == Applied(once, Add250));
  }
}

// flock(1)'s descriptor form, `( flock 9; usercredit -q add 250 ) 9<USERS.BBS`: flock(1)
// locks the description of the shell's descriptor 9 and is gone before the program starts with
// it, so no ancestor holds the lock; the description the program holds is the wrapper's lock
// all the same, and the pass runs. A descriptor of the file that holds no lock, or a shared
// lock beside another program's, is no wrapper for that other program's flock.
TEST(CommandLineLock, FlocksDescriptorFormIsTheWrappersLock) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock(1) (util-linux)";
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const auto wrapped = [&](const std::string& lock) {
    e2e::Run run{{"-c", "( " + lock + " \"$UC\" --wait=0 -q add 250 ) 9<\"$USERS\""},
                 {{"RA", bbs.Ra()}, {"UC", USERCREDIT_BINARY}, {"USERS", users},
                  {"PATH", "/usr/bin:/bin"}},
                 "", false};
    run.program = "/bin/sh";
    return RunProgram(run);
  };
  const Bytes before = ReadFileBytes(users);
  for (const char* lock : {"flock 9;", "flock -s 9;"}) {
    SCOPED_TRACE(lock);
    const Bytes now = ReadFileBytes(users);
    const Outcome o = wrapped(lock);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(ReadFileBytes(users) == Applied(now, Add250));
  }
  const Bytes twice = ReadFileBytes(users);
  EXPECT_TRUE(twice == Applied(Applied(before, Add250), Add250));
  {
    LockHolder other(users, LockHolder::Flock);
    ASSERT_TRUE(other.Holding());
    const Outcome o = wrapped("");
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find("is in use by another program"), std::string::npos) << o.err;
  }
  {
    LockHolder reader(users, LockHolder::SharedFlock);
    ASSERT_TRUE(reader.Holding());
    const Outcome o = wrapped("flock -s 9;");
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find("is in use by another program"), std::string::npos) << o.err;
  }
  EXPECT_TRUE(ReadFileBytes(users) == twice);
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
  const std::string menu_users = menu_bbs.UsersFile();
  const std::string cli_users = cli_bbs.UsersFile();
  Bytes original = ReadFileBytes(menu_users);
  ASSERT_TRUE(original == ReadFileBytes(cli_users)) << "the generator is not deterministic";
  // Two credits near the limits of the field, for Add and Subtract to hold there.
  SetCredit(RecordAt(original, 0), 2147483600);
  SetCredit(RecordAt(original, 1), -2147483600);
  for (const std::string& path : {menu_users, cli_users}) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(original.data()),
               static_cast<std::streamsize>(original.size()));
    ASSERT_TRUE(file.good());
  }

  Terminal t;
  ASSERT_TRUE(StartOnMenu(t, ProgramOptions(menu_bbs.Ra()))) << t.Dump();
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
    [](const testing::TestParamInfo<FaceCase>& p) { return std::string(p.param.name); });

TEST(CommandLineListing, NamesReachTheOutputOnlyAsGlyphs) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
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
// Messages

// The words a sysop on Linux gets: a folder that does not exist named as such, with its path;
// paths shown without a doubled or mixed separator; a look at the file (where, stats, history,
// a dry run) never saying that nothing was changed; an argument turned away named.
TEST(CommandLineMessages, SayWhatHappenedInLinuxTerms) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string root = bbs.Root();
  const std::string nowhere = "/usercredit-nowhere-" + std::to_string(getpid());
  const struct {
    std::vector<std::string> args;
    std::string ra;
    bool held;  // another program holds the users file's lock
    int code;
    std::string err;  // a part of standard error
  } cases[] = {
      {{"where"}, nowhere, false, 1,
       "\"" + nowhere + "/Config.ra\": " + nowhere + " does not exist."},
      {{"-n", "add", "1"}, nowhere + "/RA", false, 1,
       "\"" + nowhere + "/RA/Config.ra\": " + nowhere + " does not exist."},
      {{"stats"}, root + "/gone/RA", false, 1,
       "\"" + root + "/gone/RA/Config.ra\": " + root + "/gone does not exist."},
      // A missing file in a folder that is there keeps the case rule's words.
      {{"where"}, root + "/RA/MSGBASE", false, 1,
       "\"" + root + "/RA/MSGBASE/Config.ra\": no \"Config.ra\" in " + root + "/RA/MSGBASE."},
      {{"--wait=0", "stats"}, bbs.Ra(), true, 1,
       "usercredit: \"C:\\RA\\MSGBASE\\USERS.BBS\" (" + bbs.UsersFile() +
           ") is in use by another program, without waiting"},
      {{"--wait=0", "-n", "fix-zero"}, bbs.Ra() + "/", true, 1,
       "is in use by another program, without"},
      {{"--wait=0", "where"}, bbs.Ra(), true, 1, "is in use by another program, without"},
      {{"--wait=0", "add", "1"}, bbs.Ra(), true, 1,
       "is in use by another program, so nothing was changed, without"},
      {{"add", "-0"}, bbs.Ra(), false, 2, "usercredit: AMOUNT '-0' has a minus sign"},
      {{"undo", ""}, bbs.Ra(), false, 2, "usercredit: ID '' is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args) + "RA=" + c.ra);
    int holder = -1;
    if (c.held) {
      holder = ::open(bbs.UsersFile().c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
    }
    const Outcome o = RunProgram({c.args, {{"RA", c.ra}}, "", false});
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    for (const char* mixed : {"\\\\", "/\\", "\\/", "//"}) {
      EXPECT_EQ(o.err.find(mixed), std::string::npos) << mixed << " in " << o.err;
    }
    const bool looks = c.args.back() == "where" || c.args.back() == "stats" ||
                       std::find(c.args.begin(), c.args.end(), "-n") != c.args.end();
    if (looks) {
      EXPECT_EQ(o.err.find("nothing was changed"), std::string::npos) << o.err;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// where

TEST(CommandLineWhere, NamesBothFilesHowTheyWereFoundAndTheRecordCount) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string root = bbs.Root();
  const std::string walk = "USERS.BBS\t" + root + "/RA/MSGBASE/USERS.BBS\tfrom \"C:\\RA\\MSGBASE\\USERS.BBS\": ";
  const Outcome o = RunProgram({{"where"}, {{"RA", bbs.Ra()}}, "", false});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "CONFIG.RA\t" + root + "/RA/CONFIG.RA\tfrom \"" + root +
                       "/RA/Config.ra\": a Linux path\n" + walk + "drive C: is " + root +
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

// chmod 444 protects the file, also from root (whose access ignores the mode, and who runs
// this suite): a pass is refused before it starts, naming the file and its mode, and nothing
// is written or journalled. A dry run only reads, so it works (it fails if it opens the file
// for writing); `where` still names the file and counts its records, and fails the check for
// the pass that could not write it.
TEST(CommandLineReadOnly, APassIsRefusedADryRunAndWhereRead) {
  // The rows run as nobody need the program and the sample where nobody can reach them.
  const test_support::ReachableFolder reach;
  if (!reach.Ok()) GTEST_SKIP() << "the program cannot be run as nobody here: " << reach.Error();
  SampleBbs bbs(-1, reach.Path());
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const Bytes before = ReadFileBytes(users);
  ASSERT_EQ(::chmod(users.c_str(), 0444), 0);
  const std::string refusal =
      "usercredit: The user file cannot be opened for reading and writing, so nothing was "
      "changed: \"C:\\RA\\MSGBASE\\USERS.BBS\" (" + users +
      "): it is read-only (mode 0444, r--r--r--): its owner may not write it\n";
  // where only looks: the same words without what it would mean for a pass.
  const std::string whereRefusal = Replaced(refusal, ", so nothing was changed", "");
  // Without root the system refuses to open the file for writing by itself.
  const std::string denied =
      "usercredit: The user file cannot be opened for reading and writing: "
      "\"C:\\RA\\MSGBASE\\USERS.BBS\" (" + users + "): Permission denied\n";
  for (const std::string& dir : {bbs.Root(), bbs.Ra(), bbs.Ra() + "/MSGBASE"}) {
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0) << dir;  // for the rows run without root
  }
  const struct {
    std::vector<std::string> args;
    bool asNobody;
    int code;
    const char* outHas;       // nullptr: nothing on standard output
    const std::string* err;   // nullptr: nothing on standard error
  } cases[] = {
      {{"add", "250"}, false, 1, nullptr, &refusal},
      {{"--no-undo", "fix-zero"}, false, 1, nullptr, &refusal},
      {{"undo"}, false, 1, nullptr, &refusal},
      {{"--dry-run", "add", "250"}, false, 0, "12 Total users\n", nullptr},
      {{"where"}, false, 1, "Records\t12\n", &whereRefusal},
      {{"--dry-run", "add", "250"}, true, 0, "12 Total users\n", nullptr},
      {{"where"}, true, 1, "Records\t12\n", &denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args) + (c.asNobody ? "as nobody" : "as root"));
    // Without root, the root rows cannot be run, and the others run as the test's own user.
    if (!c.asNobody && ::geteuid() != 0) continue;
    e2e::Run run{c.args, {{"RA", bbs.Ra()}}, "", false};
    run.asNobody = c.asNobody && ::geteuid() == 0;
    if (run.asNobody) run.program = reach.Program();
    const Outcome o = RunProgram(run);
    EXPECT_EQ(o.code, c.code) << o.err;
    if (c.outHas == nullptr) {
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_NE(o.out.find(c.outHas), std::string::npos) << o.out;
    }
    EXPECT_EQ(o.err, c.err != nullptr ? *c.err : "");
  }
  EXPECT_TRUE(ReadFileBytes(users) == before);
  struct stat st {};
  ASSERT_EQ(::stat(users.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u) << "the mode was changed";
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

  // RA was right, and CONFIG.RA is there but empty: the file is damaged, RA is not to blame.
  const std::string config = root + "/RA/CONFIG.RA";
  const std::vector<std::uint8_t> kept = test_support::ReadFileBytes(config);
  ASSERT_TRUE(std::ofstream(config, std::ios::trunc).good());
  const Outcome empty = RunProgram({{"where"}, {{"RA", bbs.Ra()}}, "", false});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "usercredit: The BBS configuration (CONFIG.RA) cannot be used: " + config +
                           ": 0 bytes long, shorter than 6331 bytes: the file is damaged.\n");
  {
    std::ofstream restore(config, std::ios::binary | std::ios::trunc);
    restore.write(reinterpret_cast<const char*>(kept.data()),
                  static_cast<std::streamsize>(kept.size()));
    ASSERT_TRUE(restore.good());
  }

  // The configuration is there, the user file is not: the first line still answers.
  ASSERT_TRUE(std::filesystem::remove(root + "/RA/MSGBASE/USERS.BBS"));
  const Outcome missing = RunProgram({{"where"}, {{"RA", bbs.Ra()}}, "", false});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out.rfind("CONFIG.RA\t" + root + "/RA/CONFIG.RA\t", 0), 0u) << missing.out;
  EXPECT_EQ(missing.out.find("USERS.BBS\t"), std::string::npos) << missing.out;
  EXPECT_EQ(missing.err.rfind("usercredit: The user file cannot be opened for reading and "
                              "writing: ", 0),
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
  const std::string users = bbs.UsersFile();
  const Bytes before = ReadFileBytes(users);

  // stdin from /dev/null, stdout and stderr pipes, no TERM, no locale; HOME and the state
  // folder only the test's scratch ones.
  const Outcome o = RunProgram({{"add", "250"}, {{"RA", bbs.Ra()}}, "", false});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(MaskedIds(o.out), Listing(Add250, TotalSummary) + PassIdText);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(ReadFileBytes(users) == Applied(before, Add250));

  // All three standard streams closed: the file opened then must not become one of them. The
  // listing is lost, which the exit status says (the messages have nowhere to go).
  const Outcome closed = RunProgram({{"fix-zero"}, {{"RA", bbs.Ra()}}, "", true});
  EXPECT_EQ(closed.code, 1);
  const Bytes fixed = Applied(Applied(before, Add250), FixZero);
  const Bytes now = ReadFileBytes(users);
  EXPECT_EQ(now.size(), before.size()) << "something was written into the user file";
  EXPECT_TRUE(now == fixed);
}

// ---------------------------------------------------------------------------------------------
// undo and history

// The summary of an undo, as the command writes it after the records changed since; a real one
// ends with the ID of the journal it kept.
std::string UndoSummary(const std::string& what, int restored, int already, int changed,
                        bool dryRun = false) {
  const auto records = [](int n) { return std::to_string(n) + (n == 1 ? " record " : " records "); };
  return std::string(dryRun ? "Would undo " : "Undid ") + what + " of " + "@TIME (@JOURNAL)\n" +
         records(restored) + (dryRun ? "would be restored\n" : "restored\n") + records(already) +
         "already restored\n" + records(changed) +
         (dryRun ? "changed since the pass, would be left alone\n"
                 : "changed since the pass, left alone\n" + UndoIdText);
}

// The time and the journal's name vary from run to run: "@TIME (@JOURNAL)" stands for them.
std::string Masked(const std::string& text) {
  std::string out;
  std::size_t from = 0;
  const std::string marker = " of ";
  for (std::size_t at; (at = text.find("Undid ", from)) != std::string::npos ||
                       (at = text.find("Would undo ", from)) != std::string::npos;) {
    const std::size_t of = text.find(marker, at);
    const std::size_t end = text.find('\n', at);
    if (of == std::string::npos || end == std::string::npos || of > end) break;
    out += text.substr(from, of + marker.size() - from) + "@TIME (@JOURNAL)";
    from = end;
  }
  return MaskedIds(out + text.substr(from));
}

// A history line without its time: what ran, and how it ended.
std::vector<std::string> HistoryWithoutTimes(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = out.substr(from, end - from);
    // The ID, eight hex digits, then "2026-12-22T09:15:09+01:00": each then a tab.
    EXPECT_EQ(line.size() > 35 && line[8] == '\t' && line[13] == '-' && line[19] == 'T' &&
                  line[22] == ':' && line[31] == ':' && line[34] == '\t',
              true)
        << line;
    std::string rest = line.substr(std::min<std::size_t>(35, line.size()));
    const std::size_t reverted = rest.find("\treverted ");
    if (reverted != std::string::npos) {
      // The ID of the pass it reverted, which is the line after it here.
      EXPECT_EQ(rest.substr(reverted + 10), out.substr(end + 1, 8)) << line;
      rest = rest.substr(0, reverted) + "\treverted @JOURNAL";
    }
    lines.push_back(rest);
  }
  return lines;
}

class CommandLineUndo : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bbs_.Ok()) << bbs_.Error();
    state_ = bbs_.Root() + "/state";
  }
  Outcome Run(const std::vector<std::string>& args) {
    return RunProgram({args, {{"RA", bbs_.Ra()}, {"XDG_STATE_HOME", state_}}, "", false});
  }
  std::string Users() const { return bbs_.UsersFile(); }
  // The journals' folder, beside USERS.BBS.
  std::string Journals() const { return bbs_.Ra() + "/MSGBASE/UCUNDO"; }

  SampleBbs bbs_;
  std::string state_;
};

// What a kill and a damaged page leave behind never stands in the way of the passes before:
// a pass whose journal lost its entry page is marked partly undone, and the next plain undo
// passes over it, saying so; a journal whose header was never whole is named as set aside
// (once: the undo's own journal prunes it).
TEST_F(CommandLineUndo, ADamagedPageOrATornHeaderNeverBlocksThePassBefore) {
  const Bytes before = ReadFileBytes(Users());
  ASSERT_EQ(Run({"-q", "add", "1"}).code, 0);
  const Bytes afterOlder = ReadFileBytes(Users());
  ASSERT_EQ(Run({"-q", "add", "250"}).code, 0);
  const std::string folder = Journals();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  {
    // The newer pass's only entry page zeroed.
    std::fstream f(names[1], std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(8192);
    const std::string zeros(4096, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  const Outcome first = Run({"undo"});
  EXPECT_EQ(first.code, 1);
  EXPECT_NE(first.err.find("is damaged"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("partly undone"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("can be run again"), std::string::npos) << first.err;

  // Killed between the two pages of its header: the first written, the second not.
  const std::string torn = folder + "/20991231-000000-000000000-1.journal";
  {
    Bytes header = ReadFileBytes(names[0]);
    header.resize(4096);
    header.resize(8192 + 4096, 0);
    std::ofstream(torn, std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    ASSERT_EQ(::chmod(torn.c_str(), 0600), 0);
  }
  const Outcome history = Run({"history"});
  EXPECT_EQ(history.code, 0);
  EXPECT_NE(history.err.find("The undo journal " + torn + " was never made whole, so it covered nothing"),
            std::string::npos)
      << history.err;
  EXPECT_EQ(history.err.find("damaged"), std::string::npos) << history.err;

  // The sysop takes the newer pass back by hand (its journal could not).
  std::ofstream(Users(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(afterOlder.data()), static_cast<std::streamsize>(afterOlder.size()));

  const Outcome second = Run({"undo"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("Undid add 1 of "), std::string::npos) << second.out;
  EXPECT_NE(second.err.find("(add 250 of "), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("was partly undone already, and no record of it is left that an undo "
                            "could restore; this undo takes back an older pass"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find(torn + " was never made whole"), std::string::npos) << second.err;
  EXPECT_FALSE(std::filesystem::exists(torn));
  EXPECT_EQ(Run({"history"}).err.find("never made whole"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(Users()), before);
}

TEST_F(CommandLineUndo, EachOperationIsTakenBackExactly) {
  const struct {
    std::vector<std::string> args;
    const Operation* op;
    std::string what;
    int selected;  // records the pass rewrote
  } cases[] = {
      {{"fix-zero"}, &FixZero, "fix-zero", 5},
      {{"add", "250"}, &Add250, "add 250", 12},
      {{"subtract", "100"}, &Subtract100, "subtract 100", 12},
      {{"limit", "500"}, &Limit500, "limit 500", 4},
  };
  const Bytes before = ReadFileBytes(Users());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome pass = Run(c.args);
    ASSERT_EQ(pass.code, 0) << pass.err;
    const Bytes changed = Applied(before, *c.op);
    ASSERT_TRUE(ReadFileBytes(Users()) == changed);

    // A dry run says what an undo would do and leaves everything as it is.
    const Outcome dry = Run({"undo", "--dry-run"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(Masked(dry.out), UndoSummary(c.what, c.selected, 0, 0, true) +
                                   Replaced(DryRun, "@", bbs_.Root()));
    EXPECT_EQ(dry.err, "");
    EXPECT_TRUE(ReadFileBytes(Users()) == changed) << "the dry run wrote";

    const Outcome undo = Run({"undo"});
    EXPECT_EQ(undo.code, 0) << undo.err;
    EXPECT_EQ(Masked(undo.out), UndoSummary(c.what, c.selected, 0, 0));
    EXPECT_EQ(undo.err, "");
    EXPECT_TRUE(ReadFileBytes(Users()) == before) << "the file is not as it was before the pass";
  }
  const Outcome history = Run({"history"});
  EXPECT_EQ(history.code, 0) << history.err;
  EXPECT_EQ(HistoryWithoutTimes(history.out),
            (std::vector<std::string>{
                "undo of limit 500\t4 records rewritten\tran to its end\treverted @JOURNAL",
                "limit 500\t4 records rewritten\tran to its end\tundone",
                "undo of subtract 100\t12 records rewritten\tran to its end\treverted @JOURNAL",
                "subtract 100\t12 records rewritten\tran to its end\tundone",
                "undo of add 250\t12 records rewritten\tran to its end\treverted @JOURNAL",
                "add 250\t12 records rewritten\tran to its end\tundone",
                "undo of fix-zero\t5 records rewritten\tran to its end\treverted @JOURNAL",
                "fix-zero\t5 records rewritten\tran to its end\tundone",
            }));
}

TEST_F(CommandLineUndo, RecordsChangedSinceThePassAreLeftAloneAndListed) {
  const Bytes before = ReadFileBytes(Users());
  ASSERT_EQ(Run({"add", "250"}).code, 0);
  // The BBS changed two users after the pass: Jürgen Müller (record 2) and Tom Baker (7).
  Bytes now = ReadFileBytes(Users());
  SetCredit(RecordAt(now, 1), 777);
  // What Tom had before the pass, put back by something else: no undo of the pass restored it,
  // so it is changed since too (and stays pending), though it holds the before-credit.
  SetCredit(RecordAt(now, 6), 20000);
  {
    std::fstream file(Users(), std::ios::binary | std::ios::in | std::ios::out);
    file.write(reinterpret_cast<const char*>(now.data()), static_cast<std::streamsize>(now.size()));
  }
  const Outcome undo = Run({"undo"});
  // A record left alone: not a success, and history says so.
  EXPECT_EQ(undo.code, 1) << undo.err;
  EXPECT_EQ(Masked(undo.out), "2\tJürgen Müller\t250\t777\n7\tTom Baker\t20250\t20000\n" +
                                 UndoSummary("add 250", 10, 0, 2));
  const std::string lines = Run({"history"}).out;  // the undo, then the pass
  const std::string id = lines.substr(lines.find('\n') + 1, 8);
  EXPECT_EQ(undo.err, "usercredit: the pass " + id +
                          " (add 250) was partly undone: 1 record changed since left alone; 1 "
                          "record holds its before-credit, put there by another pass or program; "
                          "it is marked so; those records stay pending: 'usercredit undo " +
                          id + "' restores each that holds what the pass wrote again\n");
  Bytes expected = before;
  SetCredit(RecordAt(expected, 1), 777);
  EXPECT_TRUE(ReadFileBytes(Users()) == expected);
  const std::string history = Run({"history"}).out;
  EXPECT_NE(history.find("add 250\t12 records rewritten\tran to its end\tpartly undone: 2 "
                         "records pending\n"),
            std::string::npos)
      << history;

  // Quiet: the counts only.
  ASSERT_EQ(Run({"subtract", "5"}).code, 0);
  const Outcome quiet = Run({"undo", "-q"});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(Masked(quiet.out), UndoSummary("subtract 5", 12, 0, 0));

  // Silent: nothing on standard output, whether the undo went through or left a record alone;
  // the partly undone line and its exit status stay.
  for (const bool changedSince : {false, true}) {
    SCOPED_TRACE(changedSince ? "a record changed since" : "all restored");
    ASSERT_EQ(Run({"-qq", "add", "3"}).code, 0);
    if (changedSince) {
      Bytes bytes = ReadFileBytes(Users());
      SetCredit(RecordAt(bytes, 3), 12345);
      std::fstream file(Users(), std::ios::binary | std::ios::in | std::ios::out);
      file.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    const Outcome silent = Run({"undo", "--silent"});
    EXPECT_EQ(silent.code, changedSince ? 1 : 0) << silent.err;
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err.find("partly undone") != std::string::npos, changedSince) << silent.err;
  }
}

TEST_F(CommandLineUndo, UndoAfterUndoRevertsTheEarlierPassThenStops) {
  const Bytes before = ReadFileBytes(Users());
  ASSERT_EQ(Run({"fix-zero"}).code, 0);
  const Bytes afterFirst = ReadFileBytes(Users());
  ASSERT_EQ(Run({"limit", "500"}).code, 0);

  const Outcome second = Run({"undo"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(Masked(second.out), UndoSummary("limit 500", 4, 0, 0));
  EXPECT_TRUE(ReadFileBytes(Users()) == afterFirst);
  const Outcome first = Run({"undo"});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(Masked(first.out), UndoSummary("fix-zero", 5, 0, 0));
  EXPECT_TRUE(ReadFileBytes(Users()) == before);

  const Outcome none = Run({"undo"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "usercredit: Nothing to undo: " + Journals() + " keeps no pass over " +
                          Users() + " with a record an undo could restore now\n");
  EXPECT_TRUE(ReadFileBytes(Users()) == before);
}

TEST_F(CommandLineUndo, AReplacedOrResizedFileIsRefused) {
  ASSERT_EQ(Run({"add", "250"}).code, 0);
  const Bytes changed = ReadFileBytes(Users());
  struct stat old {};
  ASSERT_EQ(stat(Users().c_str(), &old), 0);

  // A copy renamed over the original, as an editor saves: the same bytes, another inode.
  const std::string copy = Users() + ".new";
  std::filesystem::copy_file(Users(), copy);
  std::filesystem::rename(copy, Users());
  struct stat replaced {};
  ASSERT_EQ(stat(Users().c_str(), &replaced), 0);
  const Outcome undo = Run({"undo"});
  EXPECT_EQ(undo.code, 1);
  EXPECT_EQ(undo.out, "");
  EXPECT_NE(undo.err.find("has been replaced by another file"), std::string::npos) << undo.err;
  EXPECT_NE(undo.err.find("inode " + std::to_string(old.st_ino) + ", 12192 bytes"),
            std::string::npos)
      << undo.err;
  EXPECT_NE(undo.err.find("inode " + std::to_string(replaced.st_ino) + ", 12192 bytes"),
            std::string::npos)
      << undo.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == changed);

  // The new file's own pass can be undone; then the old one's journal is refused again.
  ASSERT_EQ(Run({"fix-zero"}).code, 0);
  EXPECT_EQ(Run({"undo"}).code, 0);
  EXPECT_TRUE(ReadFileBytes(Users()) == changed);
  EXPECT_EQ(Run({"undo"}).code, 1);

  // Grown by a record: the same inode, another size.
  ASSERT_EQ(RunProgram({{"add", "1"}, {{"RA", bbs_.Ra()}, {"XDG_STATE_HOME", state_ + "2"}}, "",
                        false})
                .code,
            0);
  Bytes grown = ReadFileBytes(Users());
  grown.resize(grown.size() + RecordSize, 0);
  {
    std::fstream file(Users(), std::ios::binary | std::ios::in | std::ios::out);
    file.write(reinterpret_cast<const char*>(grown.data()), static_cast<std::streamsize>(grown.size()));
  }
  const Outcome resized =
      RunProgram({{"undo"}, {{"RA", bbs_.Ra()}, {"XDG_STATE_HOME", state_ + "2"}}, "", false});
  EXPECT_EQ(resized.code, 1);
  EXPECT_NE(resized.err.find("has changed size"), std::string::npos) << resized.err;
  EXPECT_NE(resized.err.find("12192 bytes"), std::string::npos) << resized.err;
  EXPECT_NE(resized.err.find("13208 bytes"), std::string::npos) << resized.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == grown);
}

// Where the folder beside USERS.BBS cannot be had, the pass does not start, says why and
// names --no-undo, which runs it anyway.
TEST_F(CommandLineUndo, WithoutAJournalThePassDoesNotStart) {
  const Bytes before = ReadFileBytes(Users());
  const std::string msgbase = bbs_.Ra() + "/MSGBASE";
  const bool root = ::geteuid() == 0;
  // Root's row runs the program as nobody, who needs a copy it can reach.
  const test_support::ReachableFolder reach;
  if (root && !reach.Ok()) GTEST_SKIP() << "the program cannot be run as nobody here: " << reach.Error();
  const struct {
    const char* what;
    std::function<void()> set, unset;
    bool asNobody;
    std::string err;
  } cases[] = {
      {"a file where the folder goes",
       [&] { std::ofstream(Journals()) << "x"; },
       [&] { std::filesystem::remove(Journals()); }, false,
       "usercredit: The undo journal cannot be kept in " + Journals() +
           ": Not a directory, so nothing was changed (--no-undo runs a pass without one)\n"},
      // A BBS folder this account cannot make anything in, though it may write USERS.BBS:
      // under root, the pass runs as nobody over a world-writable USERS.BBS.
      {"a BBS folder it cannot write",
       [&] {
         if (root) {
           for (const std::string& dir : {bbs_.Root(), bbs_.Ra(), msgbase}) ::chmod(dir.c_str(), 0755);
           ::chmod(Users().c_str(), 0666);
         } else {
           ::chmod(msgbase.c_str(), 0555);
         }
       },
       [&] {
         ::chmod(msgbase.c_str(), 0755);
         ::chmod(Users().c_str(), 0644);
       },
       root,
       "usercredit: The undo journal cannot be kept in " + Journals() +
           ": the folder could not be made beside " + Users() +
           ": Permission denied, so nothing was changed (--no-undo runs a pass without one)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    e2e::Run run{{"add", "250"}, {{"RA", bbs_.Ra()}, {"XDG_STATE_HOME", state_}}, "", false};
    run.asNobody = c.asNobody;
    if (c.asNobody) run.program = reach.Program();
    const Outcome o = RunProgram(run);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_TRUE(ReadFileBytes(Users()) == before) << "a record was written";

    // On purpose, without one.
    run.args = {"add", "250", "--no-undo", "-q"};
    const Outcome unjournalled = RunProgram(run);
    EXPECT_EQ(unjournalled.code, 0) << unjournalled.err;
    EXPECT_EQ(unjournalled.out, "12 Total users\n");
    EXPECT_TRUE(ReadFileBytes(Users()) == Applied(before, Add250));
    c.unset();
    std::ofstream file(Users(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
  }
  // A pass run without a journal leaves its header alone: history shows it, undo cannot take
  // it back and says so.
  EXPECT_FALSE(std::filesystem::exists(state_));
  const Outcome history0 = Run({"history"});
  EXPECT_EQ(history0.code, 0);
  EXPECT_EQ(history0.out, "");
  EXPECT_EQ(history0.err, "usercredit: Nothing in the history: " + Journals() +
                              " keeps no pass over " + Users() + "\n");
  EXPECT_FALSE(std::filesystem::exists(Journals())) << "history made the journal folder";
  EXPECT_EQ(Run({"add", "1", "--no-undo"}).code, 0);
  const std::string history = Run({"history"}).out;
  EXPECT_NE(history.find("\tadd 1 (--no-undo)\t12 records rewritten\tran to its end"
                         "\tcannot be undone\n"),
            std::string::npos)
      << history;
  const Outcome undo = Run({"undo"});
  EXPECT_EQ(undo.code, 1);
  EXPECT_NE(undo.err.find("ID " + history.substr(0, 8) + " (add 1 of "), std::string::npos)
      << undo.err;
}

// Root's cron job and the BBS's own account over one BBS that account owns: both keep their
// journals beside USERS.BBS, both see both passes, and each undoes the other's.
TEST_F(CommandLineUndo, TwoAccountsSeeAndUndoOneHistory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two accounts";
  const test_support::ReachableFolder reach;
  if (!reach.Ok()) GTEST_SKIP() << "the program cannot be run as nobody here: " << reach.Error();
  const Bytes before = ReadFileBytes(Users());
  const std::string msgbase = bbs_.Ra() + "/MSGBASE";
  for (const std::string& dir : {bbs_.Root(), bbs_.Ra(), msgbase}) {
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0) << dir;
  }
  ASSERT_EQ(::chown(msgbase.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(Users().c_str(), 65534, 65534), 0);
  const auto as = [&](bool nobody, const std::vector<std::string>& args) {
    // Each account's own state folder, as each has its own home.
    e2e::Run run{args, {{"RA", bbs_.Ra()}, {"XDG_STATE_HOME", state_ + (nobody ? "-nobody" : "")}},
                 "", false};
    run.asNobody = nobody;
    if (nobody) run.program = reach.Program();
    return RunProgram(run);
  };
  ASSERT_EQ(as(false, {"-q", "add", "250"}).code, 0);
  const Outcome second = as(true, {"-q", "fix-zero"});
  ASSERT_EQ(second.code, 0) << second.err;
  struct stat folder {};
  ASSERT_EQ(::stat(Journals().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_uid, 65534u) << "root's pass made the folder its own";
  for (const bool nobody : {false, true}) {
    SCOPED_TRACE(nobody ? "history as nobody" : "history as root");
    const Outcome history = as(nobody, {"history"});
    EXPECT_EQ(history.code, 0) << history.err;
    EXPECT_EQ(history.err, "");
    const std::vector<std::string> lines = HistoryWithoutTimes(history.out);
    ASSERT_EQ(lines.size(), 2u) << history.out;
    EXPECT_EQ(lines[0].rfind("fix-zero\t", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("add 250\t", 0), 0u) << lines[1];
  }
  // Root takes back nobody's pass, nobody takes back root's.
  const Outcome byRoot = as(false, {"undo"});
  EXPECT_EQ(byRoot.code, 0) << byRoot.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == Applied(before, Add250));
  const Outcome byNobody = as(true, {"undo"});
  EXPECT_EQ(byNobody.code, 0) << byNobody.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == before);
  EXPECT_FALSE(std::filesystem::exists(state_ + "/usercredit")) << "a journal went to root's state folder";
}

// A journal an earlier version left in the account's state folder is in the same history as
// the ones beside USERS.BBS, and is taken back and marked where it is.
TEST_F(CommandLineUndo, AJournalInTheOldStateFolderIsListedAndUndone) {
  const Bytes before = ReadFileBytes(Users());
  ASSERT_EQ(Run({"-q", "add", "250"}).code, 0);
  std::string journal;
  for (const auto& entry : std::filesystem::directory_iterator(Journals())) {
    journal = entry.path().filename().string();
  }
  ASSERT_FALSE(journal.empty());
  const std::string old = state_ + "/usercredit";
  std::filesystem::create_directories(old);
  ASSERT_EQ(::chmod(old.c_str(), 0700), 0);
  std::filesystem::rename(Journals() + "/" + journal, old + "/" + journal);
  ASSERT_EQ(Run({"-q", "fix-zero"}).code, 0);

  const std::vector<std::string> lines = HistoryWithoutTimes(Run({"history"}).out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("fix-zero\t", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "add 250\t12 records rewritten\tran to its end\tnot undone");
  EXPECT_EQ(Run({"undo"}).code, 0);
  const Outcome second = Run({"undo"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == before);
  const std::string history = Run({"history"}).out;
  EXPECT_NE(history.find("\tadd 250\t12 records rewritten\tran to its end\tundone\n"),
            std::string::npos)
      << history;
  EXPECT_TRUE(std::filesystem::exists(old + "/" + journal));
  EXPECT_EQ(Run({"undo"}).code, 1) << "a pass was taken back twice";
}

// After a journalled pass, one with --no-undo: a plain undo refuses naming it, --force takes
// back the journalled one; undo ID names a pass; a pass that changes nothing keeps nothing.
TEST_F(CommandLineUndo, NoUndoPassThenUndoForceAndUndoById) {
  const Bytes before = ReadFileBytes(Users());
  ASSERT_EQ(Run({"fix-zero"}).code, 0);
  const std::string passId = Run({"history"}).out.substr(0, 8);
  ASSERT_EQ(Run({"fix-zero"}).code, 0);  // nothing left at or below 0: no journal
  EXPECT_EQ(Run({"history"}).out.substr(0, 8), passId) << "an empty pass was kept";
  ASSERT_EQ(Run({"add", "1", "--no-undo"}).code, 0);
  const std::string noUndoId = Run({"history"}).out.substr(0, 8);
  const Outcome refused = Run({"undo"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("ID " + noUndoId), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("'usercredit undo --force'"), std::string::npos) << refused.err;
  const Outcome unknown = Run({"undo", "0123abcd"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.err.find("no pass with ID 0123abcd"), std::string::npos) << unknown.err;
  const Outcome notAPass = Run({"undo", noUndoId});
  EXPECT_EQ(notAPass.code, 1);
  EXPECT_NE(notAPass.err.find("was run with --no-undo"), std::string::npos) << notAPass.err;
  EXPECT_EQ(Run({"history", "--force"}).code, 2);
  // Taken back by its ID: every record it fixed holds 1 more now, so all are left alone. An
  // undo that rewrote nothing keeps no journal, so it names none (an ID history never lists).
  const Outcome byIdJson = Run({"--json", "undo", passId});
  EXPECT_EQ(byIdJson.code, 1) << byIdJson.err;
  EXPECT_NE(byIdJson.out.find("\"type\":\"summary\""), std::string::npos) << byIdJson.out;
  EXPECT_NE(byIdJson.out.find("\"undo_id\":null"), std::string::npos) << byIdJson.out;
  const Outcome byId = Run({"undo", passId});
  EXPECT_EQ(byId.code, 1) << byId.err;
  EXPECT_NE(byId.err.find("was not undone: every record it rewrote was changed since"),
            std::string::npos)
      << byId.err;
  EXPECT_EQ(byId.out.find("this undo's journal"), std::string::npos) << byId.out;
  EXPECT_EQ(Run({"history"}).out.substr(0, 8), noUndoId) << "an undo that rewrote nothing was "
                                                           "kept";
  // The --no-undo pass written over by hand: now --force takes the journalled pass back whole.
  {
    Bytes now = ReadFileBytes(Users());
    for (std::size_t i = 0; i < 12; ++i) {
      SetCredit(RecordAt(now, i), CreditOf(RecordAt(now, i)) - 1);
    }
    std::fstream file(Users(), std::ios::binary | std::ios::in | std::ios::out);
    file.write(reinterpret_cast<const char*>(now.data()), static_cast<std::streamsize>(now.size()));
  }
  const Outcome forced = Run({"undo", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == before);
  EXPECT_EQ(Run({"undo", passId}).code, 1) << "undone twice";
}

// The records come back but the pass cannot be marked undone (its journal made immutable):
// that is no success, or cron would report one and a later undo would take the pass again.
TEST_F(CommandLineUndo, AnUndoWhosePassCannotBeMarkedIsExitOne) {
  const Bytes before = ReadFileBytes(Users());
  ASSERT_EQ(Run({"add", "250"}).code, 0);
  std::string journal;
  for (const auto& entry : std::filesystem::directory_iterator(Journals())) {
    journal = entry.path().string();
  }
  ASSERT_FALSE(journal.empty());
  const std::string quoted = "'" + journal + "'";
  if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not to be had here (not root, or a file system without it)";
  }
  struct Mutable {
    std::string command;
    ~Mutable() {
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    }
  } restore{"chattr -i " + quoted};

  const Outcome undo = Run({"undo"});
  EXPECT_EQ(undo.code, 1) << undo.err;
  EXPECT_NE(undo.err.find("could not be marked undone"), std::string::npos) << undo.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == before) << "the records were not taken back";
  const Outcome history = Run({"history"});
  EXPECT_NE(history.out.find("\tnot undone"), std::string::npos) << history.out;
}

}  // namespace
}  // namespace e2e
