// The progress of a long pass on standard error, for someone watching at a terminal: shown
// only when standard error is a terminal and the pass has run for about a second, rewritten
// in place (carriage return, no escape sequences) and wiped again at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

class ProgressLine {
 public:
  ProgressLine(int fd, std::int64_t total);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // done: records walked so far. Called once per block of records.
  void Update(std::int64_t done);
  // Removes the line, leaving the cursor at the start of the empty line; idempotent.
  void Clear();

 private:
  void Put(const std::string& text);

  int fd_;
  bool enabled_;
  std::int64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  std::size_t shownLength_ = 0;  // characters on screen now; 0 when nothing is shown
};

}  // namespace app
