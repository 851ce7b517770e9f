// Reading the terminal: its bytes through the key decoder, and ReadInput, which hands out the
// events (or, in tests, events queued or made by a source).
#include "screen/tty_input.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>

#include "screen/clock.h"
#include "screen/curses_display.h"
#include "screen/kit.h"
#include "screen/signals.h"
#include "screen/terminal.h"

namespace screen {

namespace {

// How long one wait for input lasts before stop requests and resizes are looked at again.
constexpr int InputPollMs = 50;

constexpr int CtrlL = 12;
// Discarding type-ahead stops after this many events, so a terminal that sends without end
// cannot hold the program there.
constexpr int MaxDiscardedEvents = 100000;

// A terminal that is gone: hung up, in error, or no terminal at all any more.
constexpr short GoneEvents = POLLHUP | POLLERR | POLLNVAL;

// The terminal's bytes, read a buffer at a time. A signal that interrupts a wait does not end
// it early: the wait is short, and a sequence whose wait a resize cut short would leave its
// tail to be read as typed characters.
//
// End of file, EIO or a hangup on the terminal mean it is gone (its window closed, the link
// dropped) even when no SIGHUP came: the hangup signal goes to the session leader, which may
// be a wrapper that ignores it. The source then reports Closed for good and never polls the
// dead descriptor again, so nothing can spin on it.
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
      if (ready < 0 && errno != EINTR && errno != EAGAIN) {
        closed_ = true;
        return false;
      }
      if (ready > 0 && (poller.revents & POLLIN) != 0) {
        const ssize_t n = read(fd_, buffer_, sizeof buffer_);
        if (n > 0) {
          start_ = 0;
          end_ = static_cast<std::size_t>(n);
          return true;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          closed_ = true;
          return false;
        }
      } else if (ready > 0 && (poller.revents & GoneEvents) != 0) {
        closed_ = true;
        return false;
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
  int fd;
  TtySource source;
  KeyDecoder decoder;
  TerminalInput(int terminal, const DecoderTiming& timing, bool utf8)
      : fd(terminal), source(terminal), decoder(source, timing, utf8) {}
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

void NoticeHangup() {
  if (!Input()) return;
  if (Input()->decoder.closed()) {
    signals::RaiseStop();
    return;
  }
  pollfd poller{Input()->fd, 0, 0};
  if (poll(&poller, 1, 0) > 0 && (poller.revents & GoneEvents) != 0) signals::RaiseStop();
}

void DiscardTypeAhead() {
  if (!Input()) return;
  // Decoded rather than flushed, so a sequence is dropped whole and a paste that has begun
  // stays a paste.
  for (int i = 0; i < MaxDiscardedEvents && Input()->decoder.next(0); ++i) {
  }
}

void QueueInput(const InputEvent& event) { Queue().push_back(event); }

void SetInputSource(std::function<InputEvent()> source) { InputSourceSlot() = std::move(source); }

InputEvent ReadInput(Pasted pasted) {
  const auto wanted = [pasted](const InputEvent& event) {
    return !event.pasted || pasted == Pasted::Deliver;
  };
  if (auto& source = InputSourceSlot(); source) {
    for (;;) {
      InputEvent event = source();
      if (wanted(event)) return event;
    }
  }
  auto& queue = Queue();
  while (!queue.empty()) {
    InputEvent event = queue.front();
    queue.pop_front();
    if (wanted(event)) return event;
  }
  if (!SessionRunning() || !Input()) {
    std::fputs("screen::ReadInput: no terminal and no queued input\n", stderr);
    std::abort();
  }
  Present();
  for (;;) {
    ServiceTerminal();
    KeyDecoder& decoder = Input()->decoder;
    const std::optional<InputEvent> event = decoder.next(InputPollMs);
    if (!event) {
      // A terminal that is gone ends the program as its hangup signal would have.
      if (decoder.closed()) signals::RaiseStop();
      continue;
    }
    // While the terminal is too small nothing of the screen is visible, so nothing typed
    // can be meant for it: only the way out the notice names is taken.
    if (ScreenTooSmall()) {
      const bool leaves = event->key == KeyEsc || event->key == KeyF1 + 6;  // Esc, F7
      if (leaves && !event->pasted) LeaveFromTooSmallNotice();
      continue;
    }
    if (!wanted(*event)) continue;
    if (event->key == CtrlL && !event->pasted) {
      RepaintScreen();
      continue;
    }
    return *event;
  }
}

}  // namespace screen
