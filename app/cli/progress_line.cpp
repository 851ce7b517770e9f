#include "app/cli/progress_line.h"

#include <string>

#include <unistd.h>

#include "app/cli/command_line_text.h"

namespace app {

namespace {

constexpr auto ShowAfter = std::chrono::seconds(1);
constexpr auto Interval = std::chrono::milliseconds(200);

}  // namespace

ProgressLine::ProgressLine(int fd, std::int64_t total)
    : fd_(fd), enabled_(::isatty(fd) == 1), total_(total),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

void ProgressLine::Update(std::int64_t done) {
  // Told once per block of records, so the clock is read once per block: any throttle on
  // the calls would keep a slow pass over a small file from ever showing its line.
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < ShowAfter || (shownLength_ > 0 && now - last_ < Interval)) return;
  last_ = now;
  std::string text = ProgressText(done, total_ > done ? total_ : done);
  const std::size_t length = text.size();
  // Blanks over what is left of a longer line before.
  if (length < shownLength_) text.append(shownLength_ - length, ' ');
  Put("\r" + text);
  shownLength_ = length;
}

void ProgressLine::Clear() {
  if (shownLength_ == 0) return;
  Put("\r" + std::string(shownLength_, ' ') + "\r");
  shownLength_ = 0;
}

void ProgressLine::Put(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n <= 0) {
      enabled_ = false;  // a terminal that takes no more gets no more progress
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace app
