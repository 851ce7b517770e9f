// The bash completion script as bash runs it: sourced into a plain bash with no
// bash-completion package, COMP_WORDS and COMP_CWORD set as bash sets them, and the function
// called. What it offers is checked against the program's own --help, so a command or option
// added to the program and not to the script shows here.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

const std::string Script = std::string(SOURCE_DIR) + "/packaging/bash-completion/usercredit";

// Single quotes for the shell.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Completed {
  bool ran = false;
  std::string output;  // the candidates, one per line, or bash's complaint
};

// Completes the last of words, as bash would after a Tab there, and returns the candidates.
// prelude runs first (PATH, RA).
Completed Complete(const std::vector<std::string>& words, const std::string& prelude = "") {
  std::string line = "set -eu; " + (prelude.empty() ? "" : prelude + "; ") + ". " +
                     Quoted(Script) + "; COMP_WORDS=(";
  for (const std::string& w : words) line += Quoted(w) + " ";
  line += "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; COMP_LINE=\"${COMP_WORDS[*]}\";" +
          " _usercredit " + Quoted(words.front()) + " " + Quoted(words.back()) + " " +
          Quoted(words.size() > 1 ? words[words.size() - 2] : words.front()) +
          "; printf '%s\\n' \"${COMPREPLY[@]+${COMPREPLY[@]}}\"";
  Completed c;
  const std::optional<ExitStatus> status =
      RunToCompletion({"bash", "--norc", "--noprofile", "-c", line}, DefaultTimeoutMs, &c.output);
  c.ran = status && status->exited && status->code == 0;
  return c;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Candidates(const std::vector<std::string>& words,
                                    const std::string& prelude = "") {
  const Completed c = Complete(words, prelude);
  EXPECT_TRUE(c.ran) << c.output;
  return Lines(c.output);
}

using Words = std::vector<std::string>;

TEST(BashCompletion, CommandsAndOptionsWhereTheyBelong) {
  const struct {
    Words words;
    Words offered;
  } cases[] = {
      {{"usercredit", ""},
       {"fix-zero", "add", "subtract", "limit", "undo", "history", "where", "stats"}},
      {{"usercredit", "s"}, {"subtract", "stats"}},
      {{"usercredit", "-n", "--quiet", "li"}, {"limit"}},  // options before the command
      {{"usercredit", "--d"}, {"--dry-run"}},
      {{"usercredit", "add", "--q"}, {"--quiet"}},  // and after it
      {{"usercredit", "history", "--j"}, {"--json"}},
      {{"usercredit", "add", ""}, {}},  // an AMOUNT is not guessed
      {{"usercredit", "add", "5", ""}, {}},
      {{"usercredit", "where", "s"}, {}},  // one command only
      {{"usercredit", "--", "-"}, {}},  // after --, no options
      // --wait and its SECONDS, as bash splits them: "--wait=5" is "--wait", "=", "5".
      {{"usercredit", "--wait", "=", "5", "s"}, {"subtract", "stats"}},
      {{"usercredit", "--wait", "5", "li"}, {"limit"}},
      {{"usercredit", "--wait=5", "li"}, {"limit"}},  // where = breaks no word
      {{"usercredit", "--wa", "0", "-q", "h"}, {"history"}},  // as short as getopt takes it
      {{"usercredit", "-q", "--wait", "=", "0", "add", ""}, {}},
      {{"usercredit", "add", "--wait", "=", "2", ""}, {}},  // the AMOUNT is still to come
      {{"usercredit", "--wait", ""}, {}},       // the SECONDS is not guessed
      {{"usercredit", "--wait", "="}, {}},      // nor right after the =
      {{"usercredit", "--wait", "=", "5"}, {}},
      {{"usercredit", "--", "--wait", "5", ""}, {}},  // after --, an operand like any
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(Candidates(c.words), c.offered);
  }
  // Sourcing it registers the function for the command.
  std::string registered;
  ASSERT_TRUE(RunToCompletion({"bash", "--norc", "--noprofile", "-c",
                               ". " + Quoted(Script) + " && complete -p usercredit"},
                              DefaultTimeoutMs, &registered));
  EXPECT_EQ(registered, "complete -F _usercredit usercredit\n");
}

// Every command and long option --help names is offered, and nothing else.
TEST(BashCompletion, OffersWhatTheHelpLists) {
  std::string help;
  const std::optional<ExitStatus> status =
      RunToCompletion({USERCREDIT_BINARY, "--help"}, DefaultTimeoutMs, &help);
  ASSERT_TRUE(status && status->exited && status->code == 0) << help;

  std::set<std::string> commands, options;
  bool inCommands = false;
  for (const std::string& line : Lines(help)) {
    if (line == "Commands:") {
      inCommands = true;
    } else if (inCommands && line.rfind("  ", 0) == 0) {
      commands.insert(line.substr(2, line.find(' ', 2) - 2));
    } else {
      inCommands = false;
    }
    // A long option: "--" and a letter, at the start, after a blank or a parenthesis.
    for (std::size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at + 2)) {
      if (at > 0 && line[at - 1] != ' ' && line[at - 1] != '(') continue;
      std::size_t end = at + 2;
      while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) ||
                                   line[end] == '-')) {
        ++end;
      }
      if (end > at + 2 && line[at + 2] != '-') options.insert(line.substr(at, end - at));
    }
  }
  ASSERT_GE(commands.size(), 8u) << help;
  ASSERT_GE(options.size(), 6u) << help;
  const Words offeredCommands = Candidates({"usercredit", ""});
  EXPECT_EQ(std::set<std::string>(offeredCommands.begin(), offeredCommands.end()), commands);
  const Words offeredOptions = Candidates({"usercredit", "--"});
  EXPECT_EQ(std::set<std::string>(offeredOptions.begin(), offeredOptions.end()), options);
}

// After undo: the IDs history --json marks undoable, in its order, from the program as it was
// typed; anything else in its lines (another type, an ID that is not one, a line cut short) is
// passed over.
TEST(BashCompletion, UndoCompletesTheUndoableIdsInHistorysOrder) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/uc-completion-" +
                          std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string stub = dir + "/usercredit";
  {
    std::ofstream out(stub);
    out << "#!/bin/sh\n"
           "[ \"$1 $2\" = '--json history' ] || exit 2\n"
           "cat <<'EOF'\n"
           "{\"type\":\"journal\",\"id\":\"fe000001\",\"kind\":\"pass\",\"undoable\":true}\n"
           "{\"type\":\"journal\",\"id\":\"0a000002\",\"kind\":\"undo\",\"undoable\":false}\n"
           "{\"type\":\"journal\",\"id\":\"1a2b3c4d\",\"kind\":\"pass\",\"undoable\":true,"
           "\"x\":1}\n"
           "{\"type\":\"journal\",\"id\":\"DEADBEEF\",\"undoable\":true}\n"
           "{\"type\":\"journal\",\"id\":\"1234567\",\"undoable\":true}\n"
           "{\"type\":\"journal\",\"id\":\"1a2b0000\",\"journal\":\"\\\",\\\"undoable\\\":true\"}\n"
           "{\"type\":\"summary\",\"id\":\"00000000\",\"undoable\":true}\n"
           "{\"type\":\"journal\",\"id\":\"00c0ffee\",\"undoable\":true\n"
           "{\"type\":\"journal\",\"id\":\"fa11ed00\",\"undoable\":false,"
           "\"undoable_with_force\":true}\n"
           "EOF\n"
           "echo 'usercredit: something is wrong' >&2\n";
  }
  ASSERT_EQ(chmod(stub.c_str(), 0755), 0);

  // Newest first as listed, not sorted: fe000001 before 1a2b3c4d.
  EXPECT_EQ(Candidates({stub, "undo", ""}), (Words{"fe000001", "1a2b3c4d"}));
  EXPECT_EQ(Candidates({stub, "-n", "undo", "1a"}), Words{"1a2b3c4d"});
  // After an option with a value, in either form: the value is no command.
  EXPECT_EQ(Candidates({stub, "--wait", "5", "undo", ""}), (Words{"fe000001", "1a2b3c4d"}));
  EXPECT_EQ(Candidates({stub, "--wait", "5", "-q", "undo", "1a"}), Words{"1a2b3c4d"});
  EXPECT_EQ(Candidates({stub, "--wait", "=", "5", "undo", ""}), (Words{"fe000001", "1a2b3c4d"}));
  EXPECT_EQ(Candidates({stub, "--wait", "5", "undo", "1a"}), Words{"1a2b3c4d"});
  EXPECT_EQ(Candidates({stub, "undo", "--wait", "=", "5", "f"}), Words{"fe000001"});
  EXPECT_EQ(Candidates({stub, "undo", "1A2"}), Words{"1a2b3c4d"});  // as undo takes it
  EXPECT_EQ(Candidates({"usercredit", "undo", "f"}, "PATH=" + Quoted(dir) + ":$PATH"),
            Words{"fe000001"});
  EXPECT_EQ(Candidates({stub, "undo", "1a2b3c4d", ""}), Words{});  // one ID only
  // With --force, on either side of undo: what undo --force can take back (a file saved over).
  EXPECT_EQ(Candidates({stub, "undo", "--force", "fa"}), Words{"fa11ed00"});
  EXPECT_EQ(Candidates({stub, "--force", "undo", "f"}), Words{"fa11ed00"});
  EXPECT_EQ(Candidates({stub, "undo", "fa"}), Words{});
  EXPECT_EQ(Candidates({stub, "history", ""}), Words{});
  // bash is told not to sort them (compopt outside a completion only complains, so a stand-in
  // records what it is asked).
  const std::string asked = dir + "/compopt";
  EXPECT_EQ(Candidates({stub, "undo", ""},
                       "compopt() { printf '%s\\n' \"$*\" >>" + Quoted(asked) + "; }"),
            (Words{"fe000001", "1a2b3c4d"}));
  std::ifstream in(asked);
  std::string options((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(options, "-o nosort\n");
  std::filesystem::remove_all(dir);
}

// The program itself over a mix of journals: of passes, undos, an undone pass, a --no-undo
// record, only the passes `undo ID` can take back are offered, newest first, each of which
// undo then takes.
TEST(BashCompletion, UndoOffersWhatTheProgramCanTakeBack) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string state = bbs.Root() + "/state";
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "RA=" + bbs.Ra(), "XDG_STATE_HOME=" + state,
                               USERCREDIT_BINARY});
    std::string out;
    const std::optional<ExitStatus> status = RunToCompletion(args, DefaultTimeoutMs, &out);
    EXPECT_TRUE(status && status->exited && status->code == 0) << out;
    return out;
  };
  const auto newestId = [&] {
    const std::string line = run({"history"});
    return line.substr(0, 8);
  };
  run({"-q", "add", "1"});
  const std::string first = newestId();
  run({"-q", "add", "2"});
  const std::string undone = newestId();
  run({"-q", "undo"});
  const std::string undo = newestId();
  run({"-q", "--no-undo", "add", "3"});
  const std::string unjournalled = newestId();
  run({"-q", "limit", "20000"});
  const std::string last = newestId();
  ASSERT_EQ(std::set<std::string>({first, undone, undo, unjournalled, last}).size(), 5u);

  const std::string env = "export RA=" + Quoted(bbs.Ra()) + " XDG_STATE_HOME=" + Quoted(state);
  EXPECT_EQ(Candidates({USERCREDIT_BINARY, "undo", ""}, env), (Words{last, first}));
  EXPECT_EQ(Candidates({USERCREDIT_BINARY, "undo", first.substr(0, 4)}, env), Words{first});
  EXPECT_EQ(Candidates({USERCREDIT_BINARY, "undo", undone.substr(0, 6)}, env), Words{});
  // And undo takes back what was offered, which is then offered no more.
  run({"-q", "undo", last.substr(0, 5)});
  EXPECT_EQ(Candidates({USERCREDIT_BINARY, "undo", ""}, env), Words{first});
}

}  // namespace
}  // namespace e2e
