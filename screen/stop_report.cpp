#include "screen/stop_report.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "screen/kit.h"

namespace screen {

namespace {

std::string& Report() {
  static std::string report;
  return report;
}

}  // namespace

void SetStopReport(std::string line) { Report() = std::move(line); }

void WriteStopReport() {
  const std::string& report = Report();
  if (report.empty()) return;
  const std::string text = report + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // nowhere to say it: the exit status still tells
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace screen
