// The command-line face: `usercredit COMMAND [AMOUNT]` runs an operation without a terminal,
// for cron or a systemd timer, through the same configuration lookup, path mapping and pass
// as the menu; only the output differs. With no arguments at all the program is the menu.
//
// A command is one entry in Commands() and one function that runs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr int ExitDone = 0;
inline constexpr int ExitTrouble = 1;  // configuration, users file, read, write or output
inline constexpr int ExitUsage = 2;
inline constexpr int ExitStopped = 255;  // a stop signal

// --wait: whole seconds, 0 for no wait; the default is the menu's.
inline constexpr std::chrono::milliseconds DefaultLockPatience{2000};
inline constexpr int WaitMaxSeconds = 86400;

// What a command gets: its operands, checked against its entry, and the options.
struct Invocation {
  std::vector<std::string> operands;
  std::int32_t amount = 0;  // the first operand, for a command that takes an AMOUNT
  bool dryRun = false;
  bool quiet = false;   // -q: no line per record
  bool silent = false;  // -qq, --silent: nothing on standard output when all went well
  bool noUndo = false;  // run without an undo journal, on purpose
  bool force = false;   // undo: past a newer --no-undo pass or a damaged journal; by name
                        // onto a users file saved over since
  bool json = false;    // standard output as JSON lines (app/cli/json_output.h)
  // How long to wait for another program to let go of the users file's lock (--wait).
  std::chrono::milliseconds lockPatience = DefaultLockPatience;
};

struct Command {
  std::string_view name;
  std::string_view operands;  // as the help shows them: "AMOUNT", "" for none
  std::string_view help;      // one line for --help
  int minOperands = 0;
  int maxOperands = 0;
  bool amount = false;        // the first operand is an AMOUNT, checked as the prompt checks it
  int (*run)(const Invocation&) = nullptr;  // returns the exit status
  bool passOptions = true;  // --dry-run, --quiet and --no-undo apply; refused otherwise
  bool locks = true;        // takes the users file's lock, so --wait applies; refused otherwise
};

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

struct ParsedCommandLine {
  enum class Action { Menu, Help, Version, Run, Usage };
  Action action = Action::Usage;
  const Command* command = nullptr;  // Run
  Invocation invocation;             // Run
  std::string error;                 // Usage: what is wrong, naming the argument
};

// getopt_long over the arguments: options before or after the command, "--" ends them,
// short ones combine ("-nq"). Nothing is opened here.
ParsedCommandLine ParseCommandLine(int argc, char** argv);

// The texts for --help (standard output) and for a usage error (standard error).
std::string HelpText();
std::string UsageErrorText(std::string_view error);

// Everything but the menu: help, version, usage errors and the commands. The exit status.
int RunCommandLine(const ParsedCommandLine& parsed, std::string_view version);

}  // namespace app
