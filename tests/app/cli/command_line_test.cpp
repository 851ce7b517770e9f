// Parsing the command line: which action, command, options and amount an argument list
// gives, and that every refusal names the argument that is wrong.
#include "app/cli/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Action = app::ParsedCommandLine::Action;

// Builds an argument vector as main would get it: the program name first and a null pointer after
// the last word, which getopt-style parsers expect. The pointers lead into words, so words must
// not grow once they are taken. Both vectors are gone on return, so the tests depend on the result
// keeping no pointer into them.
app::ParsedCommandLine Parse(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"usercredit"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return app::ParseCommandLine(static_cast<int>(words.size()), argv.data());
}

// Quotes each argument so that an empty one or a leading space is visible in a failure message.
std::string Shown(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "'" + a + "' ";
  return out;
}

TEST(CommandLineParse, NoArgumentsAtAllIsTheMenu) {
  // Just the empty list leads to the menu; options without a command, such as "-n" alone, are
  // refused in a later table.
  EXPECT_EQ(Parse({}).action, Action::Menu);
}

TEST(CommandLineParse, CommandsOptionsAndAmounts) {
  // Options may stand before, between or after the command and its amount, and short ones may
  // share a dash. Commands without an amount report 0, and "007" is read as decimal 7, not as
  // octal.
  const struct {
    std::vector<std::string> args;
    const char* command;
    std::int32_t amount;
    bool dryRun;
    bool quiet;
  } cases[] = {
      {{"fix-zero"}, "fix-zero", 0, false, false},
      {{"add", "250"}, "add", 250, false, false},
      {{"subtract", "0"}, "subtract", 0, false, false},
      {{"limit", "99999"}, "limit", 99999, false, false},
      {{"limit", "007"}, "limit", 7, false, false},
      {{"where"}, "where", 0, false, false},
      {{"-n", "add", "1"}, "add", 1, true, false},
      {{"add", "1", "--dry-run"}, "add", 1, true, false},
      {{"add", "--quiet", "1"}, "add", 1, false, true},
      {{"-nq", "fix-zero"}, "fix-zero", 0, true, true},
      {{"fix-zero", "-qn"}, "fix-zero", 0, true, true},
      {{"--dry", "--qu", "limit", "5"}, "limit", 5, true, true},  // unique abbreviations
      {{"-n", "--", "add", "3"}, "add", 3, true, false},
      {{"add", "--", "3"}, "add", 3, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const app::ParsedCommandLine parsed = Parse(c.args);
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    // Checked first because the next line follows the pointer.
    ASSERT_NE(parsed.command, nullptr);
    EXPECT_EQ(parsed.command->name, c.command);
    EXPECT_EQ(parsed.invocation.amount, c.amount);
    EXPECT_EQ(parsed.invocation.dryRun, c.dryRun);
    EXPECT_EQ(parsed.invocation.quiet, c.quiet);
  }
}

// --json is every command's, stats none of the pass options'.
TEST(CommandLineParse, JsonForEveryCommand) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--json", "stats"},
                                             {"history", "--json"},
                                             {"where", "--js"},
                                             {"-q", "add", "--json", "5"},
                                             {"undo", "--json", "-n"}}) {
    SCOPED_TRACE(Shown(args));
    const app::ParsedCommandLine parsed = Parse(args);
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    EXPECT_TRUE(parsed.invocation.json);
  }
  EXPECT_FALSE(Parse({"stats"}).invocation.json);
  // The refusal uses the option's long name although the short one was typed.
  const app::ParsedCommandLine refused = Parse({"stats", "-n"});
  EXPECT_EQ(refused.action, Action::Usage);
  EXPECT_EQ(refused.error, "option '--dry-run' does not apply to 'stats'");
}

TEST(CommandLineParse, HelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).action, Action::Help);
  EXPECT_EQ(Parse({"-h"}).action, Action::Help);
  // Help needs no command, and a harmless option before it does not get in the way.
  EXPECT_EQ(Parse({"-q", "--help"}).action, Action::Help);
  EXPECT_EQ(Parse({"--version"}).action, Action::Version);
  EXPECT_EQ(Parse({"-V"}).action, Action::Version);
}

TEST(CommandLineParse, RefusalsNameTheWrongArgument) {
  // A word like "-5" after a command is taken as an operand, not as an option, so the complaint is
  // about the amount. Sign, fraction and exponent forms count as malformed, while a whole number
  // outside the limits, even one too big for any integer type, is out of range. In a cluster such
  // as "-nx", just the letter at fault is named.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"add", "-5"}, "AMOUNT '-5' is out of range"},
      {{"add", "-50"}, "AMOUNT '-50' is out of range"},
      {{"subtract", "--", "-5"}, "AMOUNT '-5' is out of range"},
      {{"add", "100000"}, "AMOUNT '100000' is out of range"},
      {{"add", "99999999999999999999"}, "AMOUNT '99999999999999999999' is out of range"},
      {{"add", "1.5"}, "AMOUNT '1.5' is not a whole number"},
      {{"limit", "1e3"}, "AMOUNT '1e3' is not a whole number"},
      {{"add", "-1.5"}, "AMOUNT '-1.5' is not a whole number"},
      {{"add", "+5"}, "AMOUNT '+5' is not a whole number"},
      {{"add", " 5"}, "AMOUNT ' 5' is not a whole number"},
      {{"add", ""}, "AMOUNT '' is not a whole number"},
      {{"add"}, "missing AMOUNT after 'add'"},
      {{"-n", "limit"}, "missing AMOUNT after 'limit'"},
      {{"add", "1", "2"}, "unexpected argument '2'"},
      {{"fix-zero", "5"}, "unexpected argument '5'"},
      {{"where", "-5"}, "unexpected argument '-5'"},
      {{"-q", "where"}, "option '--quiet' does not apply to 'where'"},
      {{"history", "-nq"}, "option '--dry-run' does not apply to 'history'"},
      {{"history", "--no-undo"}, "option '--no-undo' does not apply to 'history'"},
      {{"frob"}, "unknown command 'frob'"},
      {{""}, "unknown command ''"},
      {{"ADD", "1"}, "unknown command 'ADD'"},
      {{"-"}, "unknown command '-'"},
      {{"--frob"}, "unknown option '--frob'"},
      {{"add", "1", "--frob=2"}, "unknown option '--frob=2'"},
      {{"--help=2"}, "option '--help=2' takes no value"},
      {{"-x"}, "unknown option '-x'"},
      {{"-nx", "add", "1"}, "unknown option '-x'"},
      {{"--help", "extra"}, "unexpected argument 'extra'"},
      {{"extra", "--help"}, "unexpected argument 'extra'"},
      {{"--version", "add", "1"}, "unexpected argument 'add'"},
      {{"--help", "--version"}, "unexpected argument '--version'"},
      {{"-V", "-h"}, "unexpected argument '-h'"},
      {{"-n"}, "no command given"},
      {{"--"}, "no command given"},
      // A name from a file or a paste cannot send terminal controls through the message.
      {{"\x1b[31mred"}, "unknown command '?[31mred'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const app::ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.action, Action::Usage);
    // Looks for a fragment, since the full message may go on with a hint.
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    // rfind with position 0 tests for a prefix. Each refusal of an AMOUNT, malformed or out of
    // range, must also tell the user which values are allowed.
    if (std::string(c.error).rfind("AMOUNT", 0) == 0) {
      EXPECT_NE(parsed.error.find("from 0 to 99999"), std::string::npos) << parsed.error;
    }
  }
}

// --wait=SECONDS: how long a command waits for the users file's lock; 2 s unless given, 0 for
// not at all. Every command that takes the lock accepts it; history takes none.
TEST(CommandLineParse, WaitSetsHowLongTheLockIsWaitedFor) {
  // The option is given in seconds and kept in milliseconds: "--wait=30" becomes 30000, and the
  // largest value, 86400, becomes 86400000. With "--wait 5 add 1" the separate word belongs to the
  // option and must not be mistaken for the command.
  const struct {
    std::vector<std::string> args;
    long long ms;
  } cases[] = {
      {{"add", "1"}, 2000},
      {{"--wait=0", "add", "1"}, 0},
      {{"--wait", "5", "add", "1"}, 5000},
      {{"add", "1", "--wait=30"}, 30000},
      {{"-n", "--wait=86400", "fix-zero"}, 86400000},
      {{"--wa=1", "undo"}, 1000},
      {{"where", "--wait=7"}, 7000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const app::ParsedCommandLine parsed = Parse(c.args);
    ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
    EXPECT_EQ(parsed.invocation.lockPatience.count(), c.ms);
  }
  // An empty value after "=" is a malformed number, while "--wait" as the last word has no value
  // at all; the two get different messages.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {
      {{"--wait=-1", "add", "1"}, "--wait '-1' is out of range: give a whole number of seconds "
                                  "from 0 to 86400"},
      {{"--wait=86401", "add", "1"}, "--wait '86401' is out of range"},
      {{"--wait=soon", "add", "1"}, "--wait 'soon' is not a whole number"},
      {{"--wait=1.5", "add", "1"}, "--wait '1.5' is not a whole number"},
      {{"--wait=", "add", "1"}, "--wait '' is not a whole number"},
      {{"add", "1", "--wait"}, "option '--wait' needs SECONDS"},
      {{"history", "--wait=1"}, "option '--wait' does not apply to 'history'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(Shown(c.args));
    const app::ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.action, Action::Usage);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
}

TEST(CommandLineParse, AParseLeavesNoStateForTheNext) {
  // An error in the middle of a cluster leaves getopt part way through it.
  EXPECT_EQ(Parse({"-xq", "add", "1"}).action, Action::Usage);
  // getopt keeps its position in global variables. The parse above stops at "x" with "q" still
  // unread, so without a reset this one could resume in the old cluster and miss or misread its
  // first option.
  const app::ParsedCommandLine parsed = Parse({"-q", "add", "1"});
  ASSERT_EQ(parsed.action, Action::Run) << parsed.error;
  EXPECT_TRUE(parsed.invocation.quiet);
  EXPECT_FALSE(parsed.invocation.dryRun);
}

TEST(CommandLineTexts, HelpListsEveryCommandAndOptionAndFitsAScreen) {
  const std::string help = app::HelpText();
  for (const app::Command& command : app::Commands()) {
    // The two leading spaces match a line of the command list, so a mention of the name within a
    // sentence is less likely to pass for an entry.
    EXPECT_NE(help.find("  " + std::string(command.name)), std::string::npos) << command.name;
    // Each command in the table must also be found by its own name, so that help cannot offer one
    // the parser does not know.
    EXPECT_NE(app::FindCommand(command.name), nullptr);
  }
  for (const char* option : {"-n, --dry-run", "-q, --quiet", "--no-undo", "--force", "--json",
                             "--wait=SECONDS", "-h, --help",
                             "-V, --version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  int lines = 0;
  std::size_t start = 0;
  // Walks from one line break to the next; end - start is the length without the break. 79 columns
  // and 24 lines fit a classic 80 by 24 terminal without wrapping or scrolling.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    ++lines;
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
  EXPECT_LE(lines, 24);
  // After the last break start points just behind it, so it equals the size only if no text
  // follows.
  EXPECT_EQ(start, help.size()) << "the help ends in a line break";

  const std::string usage = app::UsageErrorText("unknown command 'x'");
  // The program name and the reason come first, with the usage on the next line; what follows is
  // left open.
  EXPECT_EQ(usage.rfind("usercredit: unknown command 'x'\nUsage: usercredit", 0), 0u) << usage;
}

}  // namespace
