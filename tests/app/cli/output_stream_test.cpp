// Output that must notice its own failure: a full disk, a closed pipe.
#include "app/cli/output_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(OutputStream, WritesEverythingInOrder) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  {
    app::OutputStream out(pipeFds[1]);
    out.Write("one\n");
    out.Write("two\n");
    EXPECT_TRUE(out.Flush());
    EXPECT_FALSE(out.failed());
  }
  ::close(pipeFds[1]);
  char buffer[16] = {};
  EXPECT_EQ(::read(pipeFds[0], buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer), "one\ntwo\n");
  ::close(pipeFds[0]);
}

TEST(OutputStream, AFullDiskIsAFailureWithItsReason) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  app::OutputStream out(full);
  out.Write("usercredit 1.0.0\n");
  EXPECT_FALSE(out.Flush());
  EXPECT_EQ(out.error(), ENOSPC);
  out.Write("more");  // dropped, and the first reason stays
  EXPECT_FALSE(out.Flush());
  EXPECT_EQ(out.error(), ENOSPC);
  ::close(full);
}

TEST(OutputStream, AClosedPipeFailsOnceTheBufferFills) {
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::close(pipeFds[0]);
  app::OutputStream out(pipeFds[1]);
  // A long listing: the buffer goes out by itself before any flush.
  for (int i = 0; i < 100000 && !out.failed(); ++i) out.Write("12345\tSome Name\t0\t1\n");
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.error(), EPIPE);
  ::close(pipeFds[1]);
  ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
