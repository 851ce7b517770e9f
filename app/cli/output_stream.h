// Buffered output to a file descriptor that remembers why it failed: a listing on standard
// output must notice a full disk or a closed pipe at once, with the system's reason, which
// stdio only tells at the end and without the errno.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace app {

class OutputStream {
 public:
  // giveUp is asked when a write is interrupted by a signal: true ends the output there (a
  // reader that stopped reading must not keep a stop request waiting), false retries.
  explicit OutputStream(int fd, std::function<bool()> giveUp = {});
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Buffered; written out once the buffer fills. Dropped after a failure.
  void Write(std::string_view text);
  // Writes out what is buffered; false once any write has failed.
  bool Flush();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }  // errno of the first failure, 0 when none

 private:
  void Drain();

  int fd_;
  std::function<bool()> giveUp_;
  std::string buffer_;
  int error_ = 0;
};

}  // namespace app
