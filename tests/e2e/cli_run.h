// The command line run without a terminal, as cron runs it: a child process with a plain
// environment, its standard output and error read to their ends together. Shared by the
// end-to-end tests of the command line.
#pragma once

#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  long peakKiB = 0;  // the program's peak resident memory (ru_maxrss)
};

struct Run {
  std::vector<std::string> args;
  // The whole environment of the program, besides the scratch HOME and XDG_STATE_HOME.
  std::map<std::string, std::string> env;
  std::string stdoutPath;                  // empty: a pipe the test reads
  bool closeStandardStreams = false;       // start with 0, 1 and 2 closed
  bool closedPipeOut = false;              // stdout a pipe whose reader is gone, as `| head`
  bool asNobody = false;                   // run as user and group 65534, without root
  std::string program{};                   // empty: the built usercredit (for asNobody, a
                                           // copy it can reach: test_support::ReachableFolder)
  rlim_t fileSizeLimit = RLIM_INFINITY;    // as `ulimit -f` sets it, in bytes
  unsigned alarmSeconds = 0;               // SIGALRM this long after the start (kept by exec)
};

// Reads both streams to their ends together, so a long listing can never block the program.
Outcome RunProgram(const Run& run);

// The ID lines that end a pass's or an undo's summary, with each ID (eight lowercase hex
// digits) as @ID: the IDs are random. A pass's line names the same ID twice, checked here.
std::string MaskedIds(const std::string& text);
inline const std::string PassIdText = "ID @ID: 'usercredit undo @ID' takes this pass back\n";
inline const std::string UndoIdText =
    "ID @ID: this undo's journal, as 'usercredit history' lists it\n";

}  // namespace e2e
