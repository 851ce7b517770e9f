/*
 * Text collects in memory and goes to the descriptor in large writes; after the first failure its
 * errno is kept and later text is discarded. Destruction writes nothing out, so Flush must come
 * last.
 */
#include "app/cli/output_stream.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace app {

namespace {

constexpr std::size_t BufferSize = 64 * 1024;

}  // namespace

OutputStream::OutputStream(int fd, std::function<bool()> giveUp)
    : fd_(fd), giveUp_(std::move(giveUp)) {
  buffer_.reserve(BufferSize);
}

void OutputStream::Write(std::string_view text) {
  if (error_ != 0) return;
  buffer_.append(text);
  if (buffer_.size() >= BufferSize) Drain();
}

bool OutputStream::Flush() {
  Drain();
  return error_ == 0;
}

void OutputStream::Drain() {
  std::size_t done = 0;
  while (error_ == 0 && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR && !(giveUp_ && giveUp_())) {
      continue;
    } else {
      // A return of 0 carries no errno, so EIO stands in and ends the loop.
      error_ = n < 0 ? errno : EIO;
    }
  }
  buffer_.clear();
}

}  // namespace app
