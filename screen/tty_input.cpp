// Reading the terminal: its bytes through the key decoder, and ReadInput, which hands out the
// events (or, in tests, events queued or made by a source).
#include "screen/tty_input.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>

#include "screen/curses_display.h"
#include "screen/terminal.h"

namespace screen {

namespace {

// How long one wait for input lasts before stop requests and resizes are looked at again.
constexpr int InputPollMs = 50;

long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// The terminal's bytes, read a buffer at a time. A signal that interrupts a wait does not end
// it early: the wait is short, and a sequence whose wait a resize cut short would leave its
// tail to be read as typed characters.
class TtySource : public ByteSource {
 public:
  explicit TtySource(int fd) : fd_(fd) {}

  ByteRead next(std::uint8_t& byte, int timeoutMs) override {
    if (start_ == end_ && !fill(timeoutMs)) return closed_ ? ByteRead::Closed : ByteRead::Timeout;
    byte = buffer_[start_++];
    return ByteRead::Byte;
  }

 private:
  bool fill(int timeoutMs) {
    if (closed_) return false;
    const long deadline = NowMs() + timeoutMs;
    for (;;) {
      pollfd poller{fd_, POLLIN, 0};
      const long left = deadline - NowMs();
      const int ready = poll(&poller, 1, static_cast<int>(left > 0 ? left : 0));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) {
        const ssize_t n = read(fd_, buffer_, sizeof buffer_);
        if (n > 0) {
          start_ = 0;
          end_ = static_cast<std::size_t>(n);
          return true;
        }
      }
      if (NowMs() >= deadline) return false;
    }
  }

  int fd_;
  std::uint8_t buffer_[256];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool closed_ = false;
};

struct TerminalInput {
  TtySource source;
  KeyDecoder decoder;
  TerminalInput(int fd, const DecoderTiming& timing, bool utf8)
      : source(fd), decoder(source, timing, utf8) {}
};

std::unique_ptr<TerminalInput>& Input() {
  static std::unique_ptr<TerminalInput> input;
  return input;
}

std::deque<InputEvent>& Queue() {
  static std::deque<InputEvent> queue;
  return queue;
}

std::function<InputEvent()>& InputSourceSlot() {
  static std::function<InputEvent()> source;
  return source;
}

}  // namespace

void StartInput(int fd, const DecoderTiming& timing, bool utf8) {
  Input() = std::make_unique<TerminalInput>(fd, timing, utf8);
}

void StopInput() { Input().reset(); }

void SetMouseInput(bool on) {
  if (Input()) Input()->decoder.setMouse(on);
}

void QueueInput(const InputEvent& event) { Queue().push_back(event); }

void SetInputSource(std::function<InputEvent()> source) { InputSourceSlot() = std::move(source); }

InputEvent ReadInput() {
  if (auto& source = InputSourceSlot(); source) return source();
  auto& queue = Queue();
  if (!queue.empty()) {
    InputEvent event = queue.front();
    queue.pop_front();
    return event;
  }
  if (!SessionRunning() || !Input()) {
    std::fputs("screen::ReadInput: no terminal and no queued input\n", stderr);
    std::abort();
  }
  Present();
  for (;;) {
    ServiceTerminal();
    const std::optional<InputEvent> event = Input()->decoder.next(InputPollMs);
    if (!event) continue;
    // While the terminal is too small nothing of the screen is visible, so nothing typed
    // can be meant for it.
    if (ScreenTooSmall()) continue;
    return *event;
  }
}

}  // namespace screen
