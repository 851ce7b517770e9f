/*
 * Exercises the file helpers against real operating system objects: scratch files, directories, a
 * fifo and a pipe. A failed open shows up in the result as an empty descriptor plus a reason text,
 * so the open tests check both halves. Descriptor ownership and directory listing are tested
 * separately.
 */
#include "app/file_system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_tree.h"

namespace {

TEST(OpenExisting, RefusesWhatIsNotAnExistingRegularFileAndCreatesNothing) {
  apptest::ScratchTree tree;
  tree.dir("a directory");
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    // Held as a string so the text is copied out of strerror's buffer, which a later call may
    // overwrite, and compared by content.
    std::string reason;
  } cases[] = {
      {"missing", std::strerror(ENOENT)},
      {"a directory", std::strerror(EISDIR)},
      {"fifo", "Not a regular file"},  // and above all: the open does not hang
  };
  for (const auto& c : cases) {
    for (auto open : {app::OpenExistingReadOnly, app::OpenExistingReadWrite}) {
      const app::OpenResult r = open(tree.path(c.name));
      EXPECT_FALSE(r.fd) << c.name;
      EXPECT_EQ(r.error, c.reason) << c.name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tree.path("missing")));
}

TEST(OpenExisting, OpensAndNeverTruncates) {
  apptest::ScratchTree tree;
  tree.file("data", {1, 2, 3, 4, 5});
  {
    app::OpenResult rw = app::OpenExistingReadWrite(tree.path("data"));
    ASSERT_TRUE(rw.fd) << rw.error;
    EXPECT_EQ(rw.error, "");
    // Overwrites only the second byte, so 1,2,3,4,5 becomes 1,9,3,4,5; had either open truncated
    // the file, the five-byte count below would fail.
    ASSERT_EQ(::pwrite(rw.fd.get(), "\x09", 1, 1), 1);
    EXPECT_EQ(rw.fd.close(), 0);
    EXPECT_FALSE(rw.fd);
  }
  app::OpenResult ro = app::OpenExistingReadOnly(tree.path("data"));
  ASSERT_TRUE(ro.fd) << ro.error;
  // Larger than the file, so the read must stop at end of file and report 5 bytes without an
  // error.
  std::uint8_t buffer[8] = {};
  const app::ReadResult read = app::ReadFully(ro.fd.get(), buffer, sizeof buffer);
  EXPECT_EQ(read.error, "");
  ASSERT_EQ(read.bytes, 5u);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 9);
  EXPECT_EQ(buffer[4], 5);
  EXPECT_EQ(::write(ro.fd.get(), "x", 1), -1) << "a read-only open must not write";
}

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  app::UniqueFd a(fds[0]);
  app::UniqueFd b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), fds[0]);
  b.reset();
  EXPECT_FALSE(b);
  // F_GETFD fails on a closed number; nothing opens a descriptor in between that could reuse it.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "descriptor still open after reset";
  EXPECT_EQ(b.close(), 0) << "closing an empty descriptor is not an error";
}

TEST(PosixDirectoryLister, ListsNamesWithoutDotEntries) {
  apptest::ScratchTree tree;
  tree.file("d/One");
  tree.file("d/two");
  tree.dir("d/Sub");
  app::PosixDirectoryLister lister;
  auto names = lister.list(tree.path("d"));
  ASSERT_TRUE(names);
  // Directory order is unspecified; sorting by byte value puts capitals first.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"One", "Sub", "two"}));
  EXPECT_FALSE(lister.list(tree.path("d/One")));
  EXPECT_FALSE(lister.list(tree.path("nothing")));
  EXPECT_TRUE(lister.isDirectory(tree.path("d/Sub")));
  EXPECT_FALSE(lister.isDirectory(tree.path("d/One")));
  EXPECT_TRUE(lister.exists(tree.path("d/One")));
  EXPECT_FALSE(lister.exists(tree.path("d/one")));
}

}  // namespace
