// The write-all loop of the signal and exit paths: a signal that interrupts a blocked write
// must not cost the bytes still to go (the handlers are installed without SA_RESTART, so the
// write fails with EINTR), while a descriptor that has no room gives up instead of waiting.
#include "screen/write_all.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace screen {
namespace {

extern "C" void NoteSignal(int) {}

void SleepMs(long ms) {
  timespec nap{0, ms * 1000000L};
  nanosleep(&nap, nullptr);
}

// A pipe filled to the brim, so that the next write blocks (or, non-blocking, fails).
struct FullPipe {
  int fds[2] = {-1, -1};
  std::size_t filled = 0;
  FullPipe() {
    EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0);
    const std::string block(4096, 'f');
    for (ssize_t n; (n = write(fds[1], block.data(), block.size())) > 0;) {
      filled += static_cast<std::size_t>(n);
    }
  }
  ~FullPipe() {
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
};

TEST(WriteAll, ASignalDuringABlockedWriteCostsNoBytes) {
  struct sigaction action{};
  struct sigaction replaced{};
  sigemptyset(&action.sa_mask);
  action.sa_handler = NoteSignal;
  action.sa_flags = 0;  // as the kit's handlers: no SA_RESTART
  ASSERT_EQ(sigaction(SIGUSR1, &action, &replaced), 0);

  FullPipe pipe;
  fcntl(pipe.fds[1], F_SETFL, 0);  // the writing end blocking, as the terminal is
  const std::string bytes = "\033[?2004l";
  const pthread_t writer = pthread_self();
  std::string drained;
  std::thread reader([&] {
    SleepMs(100);  // the write is blocked by now: interrupt it, then make room
    pthread_kill(writer, SIGUSR1);
    SleepMs(100);
    char buffer[4096];
    fcntl(pipe.fds[0], F_SETFL, 0);
    for (;;) {  // to the end of the pipe, which the writer closes once its write is done
      const ssize_t n = read(pipe.fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      drained.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const bool all = WriteAll(pipe.fds[1], bytes.data(), bytes.size());
  close(pipe.fds[1]);
  pipe.fds[1] = -1;
  reader.join();
  sigaction(SIGUSR1, &replaced, nullptr);

  EXPECT_TRUE(all);
  ASSERT_EQ(drained.size(), pipe.filled + bytes.size());
  EXPECT_EQ(drained.substr(pipe.filled), bytes);
}

TEST(WriteAll, ANonBlockingDescriptorWithoutRoomGivesUp) {
  FullPipe pipe;
  EXPECT_FALSE(WriteAll(pipe.fds[1], "x", 1));
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace screen
