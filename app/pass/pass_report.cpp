#include "app/pass/pass_report.h"

#include <algorithm>

#include "app/text/message_text.h"

namespace app {

namespace {

// "1-6", or "6" for a range of one.
std::string Range(std::int64_t first, std::int64_t last) {
  if (first == last) return std::to_string(first);
  return std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

std::string StopReportLine(const StoppedPass& pass, std::string_view id) {
  const std::int64_t done = pass.result.total;
  const std::int64_t changed = pass.result.changed;
  // A file that grew while the pass ran has at least the records walked.
  const std::int64_t records = std::max(pass.records, done);
  std::string line = std::string("usercredit: ") + (pass.dryRun ? "dry run " : "") +
                     "stopped after record " + std::to_string(done) + " of " +
                     std::to_string(records) + " of " + PlainLineText(pass.path) + ": ";
  if (pass.dryRun) return line + "nothing was written";
  if (done == 0) return line + "no record was changed";

  line += done == 1 ? "record " : "records ";
  line += Range(1, done);
  const bool one = done == 1;
  if (changed == done) {
    line += one ? " was changed" : " were changed";
  } else {
    line += one ? " was processed" : " were processed";
    line += changed == 0 ? " (none changed)" : " (" + std::to_string(changed) + " changed)";
  }
  if (done < records) {
    line += ", " + Range(done + 1, records) + (done + 1 == records ? " was not" : " were not");
  }
  // A pass that changed no credit (Add 0) kept no journal to take back.
  if (pass.undoable && pass.result.creditsChanged > 0) {
    line += "; 'usercredit undo" + (id.empty() ? "" : " " + PlainLineText(id)) +
            "' takes the changes back";
  }
  return line;
}

}  // namespace app
