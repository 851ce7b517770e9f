#include "app/cli/command_line.h"

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "app/bbs/file_system.h"
#include "app/cli/command_line_text.h"
#include "app/cli/output_stream.h"
#include "app/pass/credit_rules.h"
#include "app/text/message_text.h"
#include "screen/number_field.h"

namespace app {

namespace {

// Shared by HelpText and UsageErrorText, so that both show the same form.
constexpr const char* Synopsis = "usercredit [OPTION]... COMMAND [AMOUNT]";

// Long only: running without an undo journal should be spelled out.
constexpr int NoUndoOption = 256;
constexpr int ForceOption = 257;
// Every command's output, so not one of the pass options.
constexpr int JsonOption = 258;
constexpr int WaitOption = 259;
constexpr int SilentOption = 260;

const option LongOptions[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"no-undo", no_argument, nullptr, NoUndoOption},
    {"force", no_argument, nullptr, ForceOption},
    {"json", no_argument, nullptr, JsonOption},
    {"wait", required_argument, nullptr, WaitOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"silent", no_argument, nullptr, SilentOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// '-': every operand comes back in order as option 1, so options may follow the command
// and nothing is reordered.
constexpr const char* ShortOptions = "-nqhV";

std::string Quoted(std::string_view text) { return "'" + PlainLineText(text) + "'"; }

// True for "-5" or "-12x", false for "-" alone and for "-n5". getopt takes such an argument for a
// cluster of short options, so the parser asks here before calling it an unknown option.
bool LooksNegative(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

std::string AmountError(std::string_view text) {
  const screen::NumberCheck check =
      text.empty() ? screen::NumberCheck{screen::NumberCheck::NotWhole, 0}
                   : screen::CheckNumber(text, AmountMin, AmountMax);
  const std::string range =
      "a whole number from " + std::to_string(AmountMin) + " to " + std::to_string(AmountMax);
  switch (check.kind) {
    case screen::NumberCheck::Accepted:
      // "-0" passes the prompt's check as 0; on a command line it is a minus sign that a
      // sysop meant for something, never silently nothing.
      if (text.front() == '-') return "AMOUNT " + Quoted(text) + " has a minus sign: give " + range;
      return {};
    case screen::NumberCheck::NotWhole:
      return "AMOUNT " + Quoted(text) + " is not a whole number: give " + range;
    case screen::NumberCheck::OutOfRange:
      return "AMOUNT " + Quoted(text) + " is out of range: give " + range;
  }
  return {};
}

// undo's ID: as history shows it (eight hex digits, any case) or a prefix of at least four of
// them. Anything else, an empty $ID in a script first of all, must never fall back to a plain
// undo of the newest pass.
std::string UndoIdError(std::string_view text) {
  constexpr std::size_t Shortest = 4, Longest = 8;
  const bool hex = text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  if (text.empty()) {
    return "ID '' is empty: give an ID as 'usercredit history' lists it (none: the newest pass)";
  }
  if (!hex || text.size() < Shortest || text.size() > Longest) {
    return "ID " + Quoted(text) +
           " is not an ID: give the eight hex digits 'usercredit history' lists, or at least "
           "the first four";
  }
  return {};
}

// --wait's value: whole seconds from 0 to WaitMaxSeconds, checked as an AMOUNT is.
std::string WaitError(std::string_view text) {
  // "--wait=" arrives as empty text and is refused as not a whole number; 0 and 86400 are both
  // accepted.
  const screen::NumberCheck check =
      text.empty() ? screen::NumberCheck{screen::NumberCheck::NotWhole, 0}
                   : screen::CheckNumber(text, 0, WaitMaxSeconds);
  const std::string range = "a whole number of seconds from 0 to " + std::to_string(WaitMaxSeconds);
  switch (check.kind) {
    case screen::NumberCheck::Accepted: return {};
    case screen::NumberCheck::NotWhole:
      return "--wait " + Quoted(text) + " is not a whole number: give " + range;
    case screen::NumberCheck::OutOfRange:
      return "--wait " + Quoted(text) + " is out of range: give " + range;
  }
  return {};
}

// Leaves command null and the invocation at its defaults; RunCommandLine reads only the error for
// Action::Usage.
ParsedCommandLine Refused(std::string error) {
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::Usage;
  parsed.error = std::move(error);
  return parsed;
}

// Repeats after a short write until all the text is out. It gives up silently on a failure, since
// standard error is the last place to report one.
void ToStderr(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Exact, case-sensitive match; null when there is none. The loop variable is a reference because
// the address returned must be that of the table entry, not of a copy.
const Command* FindCommand(std::string_view name) {
  for (const Command& command : Commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  if (argc <= 1) {
    ParsedCommandLine menu;
    menu.action = ParsedCommandLine::Action::Menu;
    return menu;
  }

  std::vector<std::string> words;
  bool dryRun = false, quiet = false, silent = false, noUndo = false, force = false,
       json = false;
  std::optional<std::chrono::milliseconds> wait;
  const char* passOption = nullptr;  // the first of them given, by its long name
  std::string infoOption;  // the first of --help and --version given
  char info = 0;
  opterr = 0;  // the messages are ours, naming the argument
  optind = 0;  // 0 starts getopt afresh, whatever an earlier parse left behind
  for (;;) {
    // The element the next call looks at (during a cluster such as -nq, still that one).
    const int at = optind == 0 ? 1 : optind;
    const int c = getopt_long(argc, argv, ShortOptions, LongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 1: words.emplace_back(optarg); break;
      case 'n':
        dryRun = true;
        if (passOption == nullptr) passOption = "--dry-run";
        break;
      case 'q':
        // Twice (-qq) is --silent.
        silent = silent || quiet;
        quiet = true;
        if (passOption == nullptr) passOption = "--quiet";
        break;
      case SilentOption:
        quiet = silent = true;
        if (passOption == nullptr) passOption = "--silent";
        break;
      case NoUndoOption:
        noUndo = true;
        if (passOption == nullptr) passOption = "--no-undo";
        break;
      case ForceOption: force = true; break;
      case JsonOption: json = true; break;
      case WaitOption: {
        const std::string_view text = optarg != nullptr ? optarg : "";
        if (std::string error = WaitError(text); !error.empty()) return Refused(std::move(error));
        wait = std::chrono::seconds(screen::CheckNumber(text, 0, WaitMaxSeconds).value);
        break;
      }
      case 'h':
      case 'V':
        if (info != 0 && info != c) return Refused("unexpected argument " + Quoted(argv[at]));
        if (info == 0) infoOption = argv[at];
        info = static_cast<char>(c);
        break;
      default: {
        const char* arg = at < argc ? argv[at] : "";
        if (LooksNegative(arg)) {
          // A negative number, not a cluster of options.
          const Command* command = words.empty() ? nullptr : FindCommand(words.front());
          if (command != nullptr && !command->amount) {
            return Refused("unexpected argument " + Quoted(arg));
          }
          return Refused(AmountError(arg));
        }
        if (std::strncmp(arg, "--", 2) == 0) {
          if (optopt == WaitOption) return Refused("option '--wait' needs SECONDS");
          if (optopt != 0) return Refused("option " + Quoted(arg) + " takes no value");
          return Refused("unknown option " + Quoted(arg));
        }
        return Refused("unknown option " + Quoted(std::string("-") + static_cast<char>(optopt)));
      }
    }
  }
  // After "--": operands only.
  for (int i = optind; i < argc; ++i) words.emplace_back(argv[i]);

  if (info != 0) {
    if (!words.empty()) {
      return Refused("unexpected argument " + Quoted(words.front()) + " (" + infoOption +
                     " takes none)");
    }
    ParsedCommandLine parsed;
    parsed.action =
        info == 'h' ? ParsedCommandLine::Action::Help : ParsedCommandLine::Action::Version;
    return parsed;
  }
  if (words.empty()) return Refused("no command given");

  const Command* command = FindCommand(words.front());
  if (command == nullptr) return Refused("unknown command " + Quoted(words.front()));
  const int operands = static_cast<int>(words.size()) - 1;
  if (operands < command->minOperands) {
    return Refused("missing " +
                   (command->operands.empty() ? std::string("operand")
                                              : std::string(command->operands)) +
                   " after " + Quoted(command->name));
  }
  if (operands > command->maxOperands) {
    return Refused("unexpected argument " +
                   Quoted(words[static_cast<std::size_t>(command->maxOperands) + 1]));
  }

  if (!command->passOptions && passOption != nullptr) {
    return Refused("option " + Quoted(passOption) + " does not apply to " +
                   Quoted(command->name));
  }

  if (force && command->name != "undo") {
    return Refused("option '--force' does not apply to " + Quoted(command->name));
  }
  if (!command->locks && wait) {
    return Refused("option '--wait' does not apply to " + Quoted(command->name));
  }

  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::Run;
  parsed.command = command;
  parsed.invocation.operands.assign(words.begin() + 1, words.end());
  parsed.invocation.dryRun = dryRun;
  parsed.invocation.quiet = quiet;
  parsed.invocation.silent = silent;
  parsed.invocation.noUndo = noUndo;
  parsed.invocation.force = force;
  parsed.invocation.json = json;
  if (wait) parsed.invocation.lockPatience = *wait;
  if (command->amount && operands > 0) {
    const std::string& text = parsed.invocation.operands.front();
    if (std::string error = AmountError(text); !error.empty()) return Refused(std::move(error));
    parsed.invocation.amount = screen::CheckNumber(text, AmountMin, AmountMax).value;
  }
  if (command->name == "undo" && operands > 0) {
    if (std::string error = UndoIdError(parsed.invocation.operands.front()); !error.empty()) {
      return Refused(std::move(error));
    }
  }
  return parsed;
}

std::string HelpText() {
  // Short enough to read in one 25-row terminal screen.
  std::string text =
      "Usage: usercredit                  the full-screen menu (an 80x25 terminal)\n"
      "       " + std::string(Synopsis) + "\n"
      "Bulk maintenance of the Credit field of every user in a RemoteAccess USERS.BBS,\n"
      "found through the RA variable and its CONFIG.RA. Commands need no terminal.\n"
      "Commands:\n";
  for (const Command& command : Commands()) {
    std::string left = "  " + std::string(command.name);
    if (!command.operands.empty()) left += " " + std::string(command.operands);
    if (left.size() < 20) left.append(20 - left.size(), ' ');
    text += left + std::string(command.help) + "\n";
  }
  text += "AMOUNT: " + std::to_string(AmountMin) + " to " + std::to_string(AmountMax) +
          ". Changed records are listed: number, name, old, new credit.\n"
          "Options:\n"
          "  -n, --dry-run     read, select and list as the command would; write nothing\n"
          "  -q, --quiet       print only the summary (-qq, --silent: not even that)\n"
          "      --no-undo     keep no undo journal: the pass cannot be undone\n"
          "      --force       undo past --no-undo, a damaged journal, a replaced file\n"
          "      --json        write standard output as JSON, one object per line\n"
          "      --wait=SECONDS  wait for a user file in use (0: no wait; default 2)\n"
          "  -h, --help        print this help and exit (-V, --version: the version)\n"
          "Exit status: 0 done, 1 a configuration, file, output or terminal problem,\n"
          "2 a usage error, 255 stopped by a signal. See usercredit(1) for more.\n";
  return text;
}

std::string UsageErrorText(std::string_view error) {
  return "usercredit: " + std::string(error) + "\nUsage: " + Synopsis +
         "\nTry 'usercredit --help' for more information.\n";
}

int RunCommandLine(const ParsedCommandLine& parsed, std::string_view version) {
  using Action = ParsedCommandLine::Action;
  // A closed pipe on standard output is a failed write for every command, which each ends by
  // one rule (EXIT STATUS in the manual): quietly, status 0, for what changes nothing; a pass
  // goes on to its end. Never the sudden end of SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  if (parsed.action == Action::Run) return parsed.command->run(parsed.invocation);
  if (parsed.action == Action::Usage || parsed.action == Action::Menu) {
    ToStderr(UsageErrorText(parsed.error));
    return ExitUsage;
  }
  OutputStream out(STDOUT_FILENO);
  out.Write(parsed.action == Action::Help ? HelpText()
                                          : "usercredit " + std::string(version) + "\n");
  if (!out.Flush() && out.error() != EPIPE) {
    ToStderr(OutputProblemLine(SystemErrorText(out.error())) + "\n");
    return ExitTrouble;
  }
  return ExitDone;
}

}  // namespace app
