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

// After undo: the first field of each history line that is an ID of 8 hexadecimal digits,
// from the program as it was typed; nothing when history shows no IDs.
TEST(BashCompletion, UndoCompletesTheIdsHistoryShows) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/uc-completion-" +
                          std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string stub = dir + "/usercredit";
  {
    std::ofstream out(stub);
    out << "#!/bin/sh\n"
           "[ \"$1\" = history ] || exit 2\n"
           "printf '1a2b3c4d\\t2026-12-22T09:15:09+01:00\\tlimit 200\\n'\n"
           "printf '2026-12-22 09:14:32\\tadd 100\\t12 records rewritten\\n'\n"
           "printf 'DEADBEEF\\t2026-12-01T03:00:00+01:00\\tadd 100\\n'\n"
           "printf '1234567\\tseven\\n123456789\\tnine\\nzzzzzzzz\\tletters\\n'\n"
           "printf '0badf00d\\n'\n"  // a line that is an ID alone, no tab
           "echo 'usercredit: something is wrong' >&2\n";
  }
  ASSERT_EQ(chmod(stub.c_str(), 0755), 0);

  EXPECT_EQ(Candidates({stub, "undo", ""}), (Words{"1a2b3c4d", "DEADBEEF", "0badf00d"}));
  EXPECT_EQ(Candidates({stub, "-n", "undo", "1a"}), Words{"1a2b3c4d"});
  EXPECT_EQ(Candidates({"usercredit", "undo", "D"}, "PATH=" + Quoted(dir) + ":$PATH"),
            Words{"DEADBEEF"});
  EXPECT_EQ(Candidates({stub, "undo", "1a2b3c4d", ""}), Words{});  // one ID only
  EXPECT_EQ(Candidates({stub, "history", ""}), Words{});

  // The program itself: the pass just run, by the ID its history line starts with.
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string ra = "export RA=" + Quoted(bbs.Ra());
  std::string ignored;
  ASSERT_TRUE(RunToCompletion({"env", "RA=" + bbs.Ra(), USERCREDIT_BINARY, "-q", "add", "1"},
                              DefaultTimeoutMs, &ignored));
  const Words ids = Candidates({USERCREDIT_BINARY, "undo", ""}, ra);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids.front().size(), 8u);
  EXPECT_EQ(ids.front().find_first_not_of("0123456789abcdef"), std::string::npos) << ids.front();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace e2e
