#include "app/bbs/file_system.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_tree.h"

namespace {

// Whether anything opened path since the last call: inotify queues an open event while the
// open call runs, so once the call has returned the answer is final.
class OpenWatch {
 public:
  // Non-blocking, so that reading an empty queue fails at once instead of waiting for an open that
  // should never come.
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Adding a watch does not itself count as an open. A symbolic link is followed, so watching
    // the link to the FIFO reports opens of the FIFO.
    if (fd_ >= 0) ok_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0;
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  // Takes queued events off as it answers; with none queued, read returns -1 and the answer is
  // false. The buffer is aligned because the kernel fills it with inotify_event structures.
  bool opened() {
    alignas(inotify_event) char buffer[4096];
    return ::read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_;
  bool ok_ = false;
};

TEST(OpenExisting, RefusesWhatIsNotAnExistingRegularFileAndCreatesNothing) {
  apptest::ScratchTree tree;
  tree.dir("a directory");
  // Nobody holds the other end, so an ordinary read-only open would block here for good.
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(tree.path("fifo").c_str(), tree.path("link to fifo").c_str()), 0);
  const struct {
    std::string path;
    std::string reason;
    // False for the missing path, which cannot be watched, and for /dev/null, which other
    // processes open all the time.
    bool watch;  // whether the test can see that it was never opened
  } cases[] = {
      {tree.path("missing"), std::strerror(ENOENT), false},
      {tree.path("a directory"), std::strerror(EISDIR), true},
      // Above all, neither open hangs: the FIFO is refused before it is opened.
      {tree.path("fifo"), "Is a FIFO (named pipe), not a regular file", true},
      {tree.path("link to fifo"), "Is a FIFO (named pipe), not a regular file", true},
      {"/dev/null", "Is a character device, not a regular file", false},
  };
  for (const auto& c : cases) {
    for (auto open : {app::OpenExistingReadOnly, app::OpenExistingReadWrite}) {
      // A new watch for each open, set up before the call, so that the first opener's events
      // cannot be blamed on the second.
      std::optional<OpenWatch> watch;
      if (c.watch) {
        watch.emplace(c.path);
        ASSERT_TRUE(watch->ok()) << c.path;
      }
      const app::OpenResult r = open(c.path);
      EXPECT_FALSE(r.fd) << c.path;
      EXPECT_EQ(r.error, c.reason) << c.path;
      if (watch) {
        EXPECT_FALSE(watch->opened()) << c.path << " was opened";
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tree.path("missing")));
}

TEST(OpenExisting, FollowsALinkToARegularFile) {
  apptest::ScratchTree tree;
  tree.file("data", {7});
  ASSERT_EQ(::symlink(tree.path("data").c_str(), tree.path("link").c_str()), 0);
  const app::OpenResult r = app::OpenExistingReadWrite(tree.path("link"));
  ASSERT_TRUE(r.fd) << r.error;
  // The descriptor must come back in blocking mode, whatever flags were used while opening.
  EXPECT_EQ(::fcntl(r.fd.get(), F_GETFL) & O_NONBLOCK, 0) << "O_NONBLOCK left on";
}

TEST(OpenExisting, OpensAndNeverTruncates) {
  apptest::ScratchTree tree;
  tree.file("data", {1, 2, 3, 4, 5});
  {
    app::OpenResult rw = app::OpenExistingReadWrite(tree.path("data"));
    ASSERT_TRUE(rw.fd) << rw.error;
    EXPECT_EQ(rw.error, "");
    // Overwrites the 2 at offset 1 with a 9. The later read must find 1, 9 and 5 in a file still
    // five bytes long, which shows that neither open truncated it.
    ASSERT_EQ(::pwrite(rw.fd.get(), "\x09", 1, 1), 1);
    EXPECT_EQ(rw.fd.close(), 0);
    EXPECT_FALSE(rw.fd);
  }
  app::OpenResult ro = app::OpenExistingReadOnly(tree.path("data"));
  ASSERT_TRUE(ro.fd) << ro.error;
  std::uint8_t buffer[8] = {};
  // Asks for eight bytes of a five-byte file: reaching the end early is a short count, not an
  // error.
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
  // The moved-from object must be empty, or both would close the same number, perhaps after it had
  // been reused.
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), fds[0]);
  b.reset();
  EXPECT_FALSE(b);
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "descriptor still open after reset";
  EXPECT_EQ(b.close(), 0) << "closing an empty descriptor is not an error";
}

TEST(PosixDirectoryLister, ListsNamesWithoutDotEntries) {
  apptest::ScratchTree tree;
  tree.file("d/One");
  tree.file("d/two");
  tree.dir("d/Sub");
  app::PosixDirectoryLister lister;
  // Directory order is up to the file system, hence the sort before comparing.
  auto names = lister.List(tree.path("d"));
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"One", "Sub", "two"}));
  // A file or a missing path gives no list at all, which differs from an empty one.
  EXPECT_FALSE(lister.List(tree.path("d/One")));
  EXPECT_FALSE(lister.List(tree.path("nothing")));
  EXPECT_TRUE(lister.IsDirectory(tree.path("d/Sub")));
  EXPECT_FALSE(lister.IsDirectory(tree.path("d/One")));
  EXPECT_TRUE(lister.Exists(tree.path("d/One")));
  EXPECT_FALSE(lister.Exists(tree.path("d/one")));
}

}  // namespace

// /proc/locks as the kernel writes it: only FLOCK lines of the one file count, a waiter ("->")
// holds nothing, and a device number past two hex digits still matches.
TEST(FlockHolders, ReadsTheFlockHoldersOfOneFileFromProcLocks) {
  const std::string locks =
      "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 4343 08:01:1234 0 EOF\n"
      "2: OFDLCK ADVISORY  WRITE -1 08:01:1234 0 EOF\n"
      "3: POSIX  ADVISORY  WRITE 77 08:01:1234 0 EOF\n"
      "4: FLOCK  ADVISORY  READ  500 08:01:1234 0 EOF\n"
      "5: FLOCK  ADVISORY  WRITE 600 08:01:12345 0 EOF\n"
      "6: FLOCK  ADVISORY  WRITE 700 08:02:1234 0 EOF\n"
      "7: FLOCK  ADVISORY  WRITE 800 103:1a:99 0 EOF";
  const auto holders = [&](unsigned major, unsigned minor, std::uint64_t ino) {
    std::vector<std::pair<pid_t, bool>> out;
    for (const app::FileLockHolder& h : app::FlockHolders(locks, major, minor, ino)) {
      out.emplace_back(h.pid, h.exclusive);
    }
    return out;
  };
  EXPECT_EQ(holders(8, 1, 1234), (std::vector<std::pair<pid_t, bool>>{{4242, true}, {500, false}}));
  EXPECT_EQ(holders(0x103, 0x1a, 99), (std::vector<std::pair<pid_t, bool>>{{800, true}}));
  EXPECT_TRUE(holders(8, 1, 1).empty());
  EXPECT_TRUE(app::FlockHolders("", 8, 1, 1234).empty());

  // A descriptor's /proc/PID/fdinfo/FD: its description's locks after "lock:\t".
  const std::string fdinfo =
      "pos:\t0\nflags:\t0100000\nmnt_id:\t32\nino:\t1234\n"
      "lock:\t1: FLOCK  ADVISORY  WRITE 24256 08:01:1234 0 EOF\n"
      "lock:\t2: OFDLCK ADVISORY  READ  -1 08:01:1234 0 EOF\n";
  const std::vector<app::FileLockHolder> own = app::FlockHolders(fdinfo, 8, 1, 1234);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].pid, 24256);
  EXPECT_TRUE(own[0].exclusive);
}

namespace {

// A flock taken on a description of the file by a process that is gone, on a descriptor this
// process still holds: the lock of flock(1)'s descriptor form, `( flock 9; usercredit ... )
// 9<USERS.BBS`, for the program's own lock. handed: as a descriptor the process was started
// with, without the close-on-exec flag that every open of the program's own has.
int HandedLockedDescriptor(const std::string& path, int how, bool handed = true) {
  const int fd = ::open(path.c_str(), O_RDONLY | (handed ? 0 : O_CLOEXEC));
  const pid_t locker = ::fork();
  if (locker == 0) _exit(::flock(fd, how | LOCK_NB) == 0 ? 0 : 1);
  int status = -1;
  ::waitpid(locker, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? fd : -1;
}

// Another process's flock on a description of its own, held until the returned pipe end is
// closed (then reaped by StopHolding).
struct OtherHolder {
  pid_t pid = -1;
  int release = -1;
};
OtherHolder HoldElsewhere(const std::string& path, int how) {
  int ready[2], release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(release[1]);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, how) != 0) _exit(1);
    char byte = 'h';
    if (::write(ready[1], &byte, 1) != 1) _exit(1);
    while (::read(release[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte;
  const bool held = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return {held ? pid : -1, release[1]};
}
void StopHolding(OtherHolder& holder) {
  ::close(holder.release);
  if (holder.pid > 0) ::waitpid(holder.pid, nullptr, 0);
}

}  // namespace

// A description the process was started with whose flock conflicts is the wrapper's lock, as
// an ancestor's is: the lock is taken at once. One that holds no lock, or a shared one beside
// another process's, is no wrapper for the flock another process holds; nor is one the process
// opened itself (close-on-exec), as a test standing in for another program does.
TEST(LockWholeFile, ADescriptorHandedLockedIsTheWrappersLock) {
  apptest::ScratchTree tree;
  tree.file("USERS.BBS", std::vector<std::uint8_t>(1016));
  const std::string path = tree.path("USERS.BBS");
  const auto lockOnce = [&path](bool shared) {
    app::OpenResult mine = app::OpenExistingReadWrite(path);
    return app::LockWholeFile(mine.fd.get(), std::chrono::milliseconds(0), {}, shared);
  };
  for (const int how : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(how == LOCK_EX ? "exclusive" : "shared");
    const int handed = HandedLockedDescriptor(path, how);
    ASSERT_GE(handed, 0);
    EXPECT_EQ(lockOnce(false), app::LockOutcome::Locked);
    EXPECT_EQ(lockOnce(true), app::LockOutcome::Locked);
    // Beside a reader's shared flock the handed one covers only itself.
    if (how == LOCK_SH) {
      OtherHolder reader = HoldElsewhere(path, LOCK_SH);
      ASSERT_GT(reader.pid, 0);
      EXPECT_EQ(lockOnce(false), app::LockOutcome::Busy);
      EXPECT_EQ(lockOnce(true), app::LockOutcome::Locked);
      StopHolding(reader);
    }
    ::close(handed);
  }
  const int own = HandedLockedDescriptor(path, LOCK_EX, false);
  ASSERT_GE(own, 0);
  EXPECT_EQ(lockOnce(false), app::LockOutcome::Busy);
  ::close(own);
  // An open of the file with no lock is no wrapper for another process's flock.
  OtherHolder writer = HoldElsewhere(path, LOCK_EX);
  ASSERT_GT(writer.pid, 0);
  const int plain = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(lockOnce(false), app::LockOutcome::Busy);
  EXPECT_EQ(lockOnce(true), app::LockOutcome::Busy);
  ::close(plain);
  StopHolding(writer);
  EXPECT_EQ(lockOnce(false), app::LockOutcome::Locked);
}
