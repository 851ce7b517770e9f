// The progress line: only on a terminal, only once a pass has run about a second, rewritten
// in place and wiped at the end.
#include "app/cli/progress_line.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::string ReadAvailable(int fd) {
  std::string text;
  char buffer[4096];
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  fcntl(fd, F_SETFL, flags);
  return text;
}

void Feed(app::ProgressLine& progress, std::int64_t from, std::int64_t to) {
  for (std::int64_t i = from; i <= to; ++i) progress.Update(i);
}

TEST(ProgressLine, NeverOnAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    app::ProgressLine progress(fds[1], 100000);
    Feed(progress, 1, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Feed(progress, 1001, 5000);
  }
  close(fds[1]);
  EXPECT_EQ(ReadAvailable(fds[0]), "");
  close(fds[0]);
}

TEST(ProgressLine, OnATerminalAfterASecondAndWipedAtTheEnd) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  {
    app::ProgressLine progress(slave, 100000);
    Feed(progress, 1, 2000);  // a short pass shows nothing
    EXPECT_EQ(ReadAvailable(master), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    progress.Update(2064);  // a slow pass tells of one block after a second: shown at once
    const std::string shown = ReadAvailable(master);
    EXPECT_EQ(shown.rfind("\rusercredit: ", 0), 0u) << shown;
    EXPECT_NE(shown.find(" of 100000 records ("), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "the line must be rewritten in place";
    progress.Clear();
    const std::string wiped = ReadAvailable(master);
    const std::string last = shown.substr(shown.rfind('\r') + 1);
    EXPECT_EQ(wiped, "\r" + std::string(last.size(), ' ') + "\r");
  }
  EXPECT_EQ(ReadAvailable(master), "") << "wiped twice";
  close(slave);
  close(master);
}

}  // namespace
