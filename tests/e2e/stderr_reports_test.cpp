// What a command says on standard error when standard output cannot carry what it had to say,
// when it was asked to say nothing, or when a --no-undo pass could not leave its marker: the
// data lost is told of, a damaged file is told of even under --silent, and the exit status is
// the work's own.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_run.h"
#include "harness.h"

namespace e2e {
namespace {

using test_support::CreditOf;
using test_support::ReadFileBytes;
using test_support::RecordSize;

using Bytes = std::vector<std::uint8_t>;

Outcome RunCli(const SampleBbs& bbs, const std::vector<std::string>& args) {
  return RunProgram({args, {{"RA", bbs.Ra()}}, "", false});
}

// The program started with standard output closed (`usercredit ARGS >&-`) and standard error
// read by the test.
Outcome RunWithStdoutClosed(const SampleBbs& bbs, const std::vector<std::string>& args) {
  Run run{{"-c", "exec \"$UC\" \"$@\" >&-", "sh"}, {{"RA", bbs.Ra()}, {"UC", USERCREDIT_BINARY}},
          "", false};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.program = "/bin/sh";
  return RunProgram(run);
}

std::vector<std::int32_t> Credits(const Bytes& bytes) {
  std::vector<std::int32_t> credits;
  for (std::size_t at = 0; at + RecordSize <= bytes.size(); at += RecordSize) {
    credits.push_back(CreditOf(bytes.data() + at));
  }
  return credits;
}

std::vector<std::int32_t> Plus(std::vector<std::int32_t> credits, std::int32_t amount) {
  for (std::int32_t& credit : credits) credit += amount;
  return credits;
}

const std::string WriteErrorLine =
    "usercredit: write error on standard output: Bad file descriptor\n";

// A closed standard output is a write error as coreutils' programs take it: every command that
// has data to write says so, naming standard output and the reason, and exits 1; one with
// nothing to write (-qq) has nothing to lose. A pass still goes through to its end and says so.
TEST(ClosedStandardOutput, IsAWriteErrorForEveryCommandThatWritesData) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  ASSERT_EQ(RunCli(bbs, {"-qq", "add", "1"}).code, 0);  // a journal for history to list
  const Bytes before = ReadFileBytes(users);
  const std::vector<std::vector<std::string>> looks = {
      {"history"}, {"--json", "history"}, {"where"}, {"--json", "where"}, {"stats"},
      {"--json", "stats"}, {"--help"}, {"--version"},
  };
  for (const auto& args : looks) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = RunWithStdoutClosed(bbs, args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, WriteErrorLine);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n", "add", "1"}, {"--json", "-n", "fix-zero"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = RunWithStdoutClosed(bbs, args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err.rfind(WriteErrorLine, 0), 0u) << o.err;
    EXPECT_NE(o.err.find("the dry run over " + users + " was complete all the same"),
              std::string::npos)
        << o.err;
  }
  EXPECT_TRUE(ReadFileBytes(users) == before) << "a look at the file changed it";

  const Outcome pass = RunWithStdoutClosed(bbs, {"add", "2"});
  EXPECT_EQ(pass.code, 1);
  EXPECT_EQ(pass.err.rfind(WriteErrorLine, 0), 0u) << pass.err;
  EXPECT_NE(pass.err.find("the pass over " + users + " was complete all the same"),
            std::string::npos)
      << pass.err;
  const Outcome silent = RunWithStdoutClosed(bbs, {"-qq", "add", "3"});
  EXPECT_EQ(silent.code, 0) << silent.err;
  EXPECT_EQ(silent.err, "");
  EXPECT_EQ(Credits(ReadFileBytes(users)), Plus(Credits(before), 5));
}

// A users file ending in a partial record is damaged, which --silent does not hide: the silence
// is for a run that went through cleanly, and cron mails what reaches standard error. Without
// --silent the summary says it, as before.
TEST(SilentRun, StillTellsOfAPartialRecordAtTheEnd) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  {
    std::ofstream out(users, std::ios::binary | std::ios::app);
    out << std::string(100, 'x');
  }
  const std::vector<std::int32_t> before = Credits(ReadFileBytes(users));
  const std::string told =
      "usercredit: " + users + " ends in a partial record of 100 bytes, which was left unchanged\n";
  const std::vector<std::vector<std::string>> silentRuns = {
      {"-qq", "add", "5"}, {"--silent", "--json", "add", "5"}, {"-qq", "-n", "subtract", "1"},
      {"-qq", "undo"},
  };
  for (const auto& args : silentRuns) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = RunCli(bbs, args);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, told);
  }
  const Bytes after = ReadFileBytes(users);
  EXPECT_EQ(Credits(after), Plus(before, 5)) << "two adds of 5, one taken back";
  EXPECT_EQ(after.size() % RecordSize, 100u);

  const Outcome quiet = RunCli(bbs, {"-q", "add", "5"});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_NE(quiet.out.find("The user file ends in a partial record of 100 bytes"),
            std::string::npos)
      << quiet.out;
}

// A --no-undo pass leaves a marker so that an undo of an earlier pass knows this one ran. Where
// none can be kept (here the journal folder's name is taken by a plain file) the pass still
// runs, as asked, and exits 0, but says that the marker is missing, naming the folder and the
// reason. A pass that changed no credit would have kept no marker: nothing to say.
TEST(NoUndoPass, SaysWhenItsMarkerCouldNotBeKept) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const std::string folder = bbs.Ra() + "/MSGBASE/UCUNDO";
  std::ofstream(folder) << "not a folder\n";
  const std::vector<std::int32_t> before = Credits(ReadFileBytes(users));

  const Outcome o = RunCli(bbs, {"-qq", "--no-undo", "add", "5"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "usercredit: The undo journal cannot be kept in " + folder +
                       ": Not a directory; no marker could be kept: an undo of an earlier pass "
                       "will not know this pass ran\n");
  EXPECT_EQ(Credits(ReadFileBytes(users)), Plus(before, 5));

  const Outcome nothing = RunCli(bbs, {"-q", "--no-undo", "add", "0"});
  EXPECT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_EQ(nothing.err, "");
  // Where the folder can be used, the marker is kept and nothing is said.
  ASSERT_EQ(::unlink(folder.c_str()), 0);
  const Outcome kept = RunCli(bbs, {"-q", "--no-undo", "add", "5"});
  EXPECT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(kept.err, "");
  EXPECT_NE(RunCli(bbs, {"history"}).out.find("add 5 (--no-undo)"), std::string::npos);
}

}  // namespace
}  // namespace e2e
