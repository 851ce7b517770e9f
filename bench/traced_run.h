// Running a program as cron runs it, timed, with its own peak memory. Standard input and output
// are /dev/null, standard error goes to a file whose text comes back. The peak memory cannot
// come from wait4's ru_maxrss: that counts the pages the child shared with the benchmark
// between fork and exec. So the child is traced, and its VmHWM read at the exit stop, when it
// has finished but its memory is still its own. Where tracing is not permitted the run goes
// untraced and the figure is ru_maxrss, an upper bound.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct TracedRun {
  double ms = 0;            // from just before the fork until the child was reaped
  long peakRssKiB = 0;
  bool traced = false;      // peakRssKiB is the program's own VmHWM, not ru_maxrss
  bool exitedZero = false;  // it exited with status 0
  std::string status;       // "exit code N" or "signal N"
  std::string errText;      // what it wrote to standard error
};

// Runs args[0] with args and env; errPath is a scratch file for its standard error. nullopt
// (error set) when it could not be started or waited for.
std::optional<TracedRun> RunTraced(std::vector<std::string> args, std::vector<std::string> env,
                                   const std::string& errPath, std::string& error);

// The benchmark's own environment without the variables named (NAME=), for a child's.
std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& names);

}  // namespace bench
