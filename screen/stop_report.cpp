#include "screen/stop_report.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "screen/kit.h"
#include "screen/stop_watchdog.h"
#include "screen/write_all.h"

namespace screen {

namespace {

std::string& Report() {
  static std::string report;
  return report;
}

}  // namespace

void SetStopReport(std::string line) {
  // The watchdog's copy too, for when the orderly way out is stuck on a stalled terminal.
  SetWatchdogReport(line);
  Report() = std::move(line);
}

void WriteStopReport() {
  const std::string& report = Report();
  if (report.empty()) return;
  const std::string text = report + "\n";
  // When it cannot all go there is nowhere to say it: the exit status still tells.
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

}  // namespace screen
