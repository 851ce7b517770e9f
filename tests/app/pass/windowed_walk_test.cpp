// The walk with an observer, window by window (the undo journal's way): every change of a
// window told and committed before any record of it is written, from one read of the file.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/pass/pass_text.h"
#include "app/pass/walk.h"
#include "pass_fixture.h"
#include "scratch_tree.h"

namespace {

using app::CreditOperation;
using app::PassFaultKind;
using app::PassResult;
using app::RecordChange;
using app::UserRecord;
using app::UserRecordSize;

constexpr std::int64_t Block = static_cast<std::int64_t>(app::BlockRecords);

std::vector<UserRecord> Records(const std::vector<std::int32_t>& credits) {
  std::vector<UserRecord> records;
  for (std::size_t i = 0; i < credits.size(); ++i) {
    records.push_back(pass_fixture::FixtureRecord(i, "USER " + std::to_string(i + 1), credits[i]));
  }
  return records;
}

std::vector<std::uint8_t> Bytes(const std::vector<UserRecord>& records) {
  std::vector<std::uint8_t> bytes;
  for (const UserRecord& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  return bytes;
}

using pass_fixture::CreditsInFile;

// The check of the Name of record index i (from 0) of a file made by Records.
std::uint32_t NameCheckOf(std::size_t i) {
  return app::UserNameCheck(pass_fixture::FixtureRecord(i, "USER " + std::to_string(i + 1), 0));
}

// Keeps what it is told in memory; at each commit notes what the file had been written with so
// far and runs a hook (another program at work, in some tests).
class ChangeKeeper final : public app::WriteObserver {
 public:
  std::size_t WindowRecords() const override { return window; }
  bool OverlapCommits() const override { return overlap; }
  int BeforeWrite(std::span<const RecordChange> run) override {
    pending_.insert(pending_.end(), run.begin(), run.end());
    return 0;
  }
  int Commit() override {
    if (overlap) {
      // On the helper thread, while the walk writes the window before: only what that thread
      // may touch, once the commit has taken a while.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!pending_.empty()) committedThrough = pending_.back().number;
    } else {
      writesAtCommit.push_back(writes != nullptr ? *writes : 0);
      if (atCommit) atCommit(commits + 1);
    }
    ++commits;
    told.insert(told.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return 0;
  }

  std::size_t window = 4096;  // as a journal's
  // Commits on a helper thread while the window before is written, each taking a while: a
  // walk that wrote a window before its commit ended would show.
  bool overlap = false;
  int commits = 0;
  std::vector<RecordChange> told;      // every change committed, in order
  std::atomic<std::int64_t> committedThrough{0};  // overlap: the last record committed
  std::vector<std::size_t> writesAtCommit;
  const std::size_t* writes = nullptr;  // the io's count of writes to the users file
  std::function<void(int commit)> atCommit;  // not with overlap

 private:
  std::vector<RecordChange> pending_;
};

// Counts the writes, and keeps the records each one covered.
class CountingIo : public app::RecordIo {
 public:
  app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                         std::uint64_t offset) override {
    ++writes;
    for (std::uint64_t at = offset; at < offset + size; at += UserRecordSize) {
      written.push_back(static_cast<std::int64_t>(at / UserRecordSize) + 1);
      if (onWrite) onWrite(written.back());
    }
    return RecordIo::WriteAt(fd, buffer, size, offset);
  }
  std::size_t writes = 0;
  std::vector<std::int64_t> written;
  std::function<void(std::int64_t number)> onWrite;  // each record as its write goes out
};

class WindowedWalk : public ::testing::Test {
 protected:
  std::string Create(const std::vector<std::int32_t>& credits) {
    tree_.file("USERS.BBS", Bytes(Records(credits)));
    return tree_.path("USERS.BBS");
  }
  PassResult Walk(const std::string& path, const app::CreditRule& rule, app::RecordIo& io,
                  ChangeKeeper& observer, std::size_t windowRecords = 0,
                  const app::StopPredicate& stop = {}) {
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    EXPECT_EQ(opened.error, "") << path;
    app::WalkOptions options;
    options.observer = &observer;
    options.windowRecords = windowRecords;
    return app::WalkUserFile(std::move(opened.fd), rule, sink_, io, stop, options);
  }

  class NoListing final : public app::ListingSink {
    void Listed(std::int64_t, const UserRecord&) override {}
  } sink_;
  apptest::ScratchTree tree_;
};

// Fix Zero over records whose credits are the record's number, negated where n % 7 == 3.
std::vector<std::int32_t> MixedCredits(std::size_t count) {
  std::vector<std::int32_t> credits(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = static_cast<std::int32_t>(i + 1);
    credits[i] = n % 7 == 3 ? -n : n;
  }
  return credits;
}

TEST_F(WindowedWalk, EveryChangeIsCommittedBeforeAnyRecordItCoversIsWritten) {
  const std::vector<std::int32_t> credits = MixedCredits(3 * Block + 10);
  std::vector<RecordChange> expected;
  std::vector<std::int32_t> after = credits;
  for (std::size_t i = 0; i < credits.size(); ++i) {
    if (credits[i] < 1) {
      expected.push_back({static_cast<std::int64_t>(i + 1), credits[i], 1, NameCheckOf(i)});
      after[i] = 1;
    }
  }
  struct Case {
    std::size_t windowRecords;
    int commits;
    bool overlap;
  };
  const Case cases[] = {{0, 1, false}, {static_cast<std::size_t>(Block), 4, false},
                        {0, 1, true}, {static_cast<std::size_t>(Block), 4, true}};
  for (const Case c : cases) {
    SCOPED_TRACE("windows of " + std::to_string(c.windowRecords) + " records (0: the observer's)" +
                 (c.overlap ? ", each committed while the one before is written" : ""));
    const std::string path = Create(credits);
    CountingIo io;
    ChangeKeeper observer;
    observer.overlap = c.overlap;
    observer.writes = &io.writes;
    std::vector<std::size_t> writtenAtCommit;
    observer.atCommit = [&](int) { writtenAtCommit.push_back(io.written.size()); };
    if (c.overlap) {
      io.onWrite = [&](std::int64_t n) {
        if (credits[static_cast<std::size_t>(n - 1)] < 1) {
          EXPECT_LE(n, observer.committedThrough.load()) << "record " << n << " written first";
        }
      };
    }
    const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, io, observer, c.windowRecords);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.total, static_cast<std::int64_t>(credits.size()));
    EXPECT_EQ(result.changed, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(CreditsInFile(path), after);
    EXPECT_EQ(observer.told, expected);
    ASSERT_EQ(observer.commits, c.commits);
    // At each commit, only records of earlier windows are in the file.
    for (int k = 0; k < c.commits && !c.overlap; ++k) {
      const std::int64_t windowFrom =
          c.windowRecords == 0 ? 1 : 1 + k * static_cast<std::int64_t>(c.windowRecords);
      for (std::size_t w = 0; w < writtenAtCommit[static_cast<std::size_t>(k)]; ++w) {
        EXPECT_LT(io.written[w], windowFrom) << "commit " << k + 1;
      }
    }
    if (c.windowRecords == 0 && !c.overlap) {
      EXPECT_EQ(observer.writesAtCommit, std::vector<std::size_t>{0});
    }
  }
}

// A record of a window cannot be read: the records before it are committed and rewritten, as a
// walk block by block leaves them, and the fault names that record.
TEST_F(WindowedWalk, RecordThatCannotBeReadEndsTheWalkThereWithTheRecordsBeforeItDone) {
  const std::int64_t bad = 2 * Block + 3;
  const std::vector<std::int32_t> credits = MixedCredits(3 * Block);
  const std::string path = Create(credits);
  class FailsAt final : public CountingIo {
   public:
    explicit FailsAt(std::int64_t bad)
        : bad_(static_cast<std::uint64_t>(bad - 1) * UserRecordSize) {}
    app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size,
                          std::uint64_t offset) override {
      if (offset <= bad_ && bad_ < offset + size) return {0, EIO};
      return RecordIo::ReadAt(fd, buffer, size, offset);
    }

   private:
    std::uint64_t bad_;
  } io(bad);
  ChangeKeeper observer;
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, io, observer);
  EXPECT_EQ(result.fault.kind, PassFaultKind::Read);
  EXPECT_EQ(result.fault.record, bad);
  EXPECT_EQ(result.fault.error, EIO);
  EXPECT_EQ(result.total, bad - 1);
  std::vector<std::int32_t> expected = credits;
  for (std::int64_t n = 1; n < bad; ++n) {
    if (expected[static_cast<std::size_t>(n - 1)] < 1) expected[static_cast<std::size_t>(n - 1)] = 1;
  }
  EXPECT_EQ(CreditsInFile(path), expected);
}

// A user who signs up while the pass runs: the records added after the first window was read
// are read in the next, committed and rewritten too.
TEST_F(WindowedWalk, RecordsAddedDuringTheWalkAreReadInALaterWindowAndRewritten) {
  const std::vector<std::int32_t> credits = MixedCredits(Block + 5);
  const std::string path = Create(credits);
  CountingIo io;
  ChangeKeeper observer;
  const std::vector<UserRecord> added = Records({-1, 4, -2});
  observer.atCommit = [&](int commit) {
    if (commit != 1) return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (const UserRecord& r : added) out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
  };
  const PassResult result =
      Walk(path, {CreditOperation::FixZero, 0}, io, observer, static_cast<std::size_t>(Block));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(observer.commits, 2);
  EXPECT_EQ(result.total, Block + 8);
  std::vector<std::int32_t> expected = credits;
  for (std::int32_t& c : expected) c = c < 1 ? 1 : c;
  for (const std::int32_t c : {1, 4, 1}) expected.push_back(c);
  EXPECT_EQ(CreditsInFile(path), expected);
  ASSERT_FALSE(observer.told.empty());
  // The third record added is made as the file's third record would be.
  EXPECT_EQ(observer.told.back(), (RecordChange{Block + 8, -2, 1, NameCheckOf(2)}));
}

// A pass that changes nothing reads every record once and writes nothing: no commit, no write,
// no flush of the users file.
TEST_F(WindowedWalk, APassThatChangesNothingReadsOnceAndWritesNothing) {
  const std::vector<std::int32_t> credits(3 * Block + 7, 5);
  const std::string path = Create(credits);
  class Reads final : public app::RecordIo {
   public:
    app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size,
                          std::uint64_t offset) override {
      const app::IoOutcome got = RecordIo::ReadAt(fd, buffer, size, offset);
      bytes += got.bytes;
      return got;
    }
    app::IoOutcome WriteAt(int, const void*, std::size_t, std::uint64_t) override {
      ++writes;
      return {0, EIO};
    }
    app::IoOutcome SyncData(int) override {
      ++syncs;
      return {};
    }
    std::size_t bytes = 0;
    int writes = 0;
    int syncs = 0;
  } io;
  ChangeKeeper observer;
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, io, observer);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.total, 3 * Block + 7);
  EXPECT_EQ(result.changed, 0);
  EXPECT_EQ(io.bytes, credits.size() * UserRecordSize) << "every byte read once";
  EXPECT_EQ(io.writes, 0);
  EXPECT_EQ(io.syncs, 0);
  EXPECT_EQ(observer.commits, 0);
}

// A stop asked for by the time the first window is read: nothing is committed or written.
TEST_F(WindowedWalk, StopAskedBeforeTheFirstCommitWritesNothing) {
  const std::vector<std::int32_t> credits = MixedCredits(2 * Block);
  const std::string path = Create(credits);
  CountingIo io;
  ChangeKeeper observer;
  const PassResult result =
      Walk(path, {CreditOperation::FixZero, 0}, io, observer, 0, [] { return true; });
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.changed, 0);
  EXPECT_EQ(observer.commits, 0);
  EXPECT_EQ(io.writes, 0u);
  EXPECT_EQ(CreditsInFile(path), credits);
}

// Another program cuts the file short between two windows, or between a window's read and its
// writes (paying no heed to the lock): the walk writes no record the file no longer holds (a
// write there would grow it again, the records in between all zeros), names the first, and
// stops there. The walk learns the end from each window's read, and checks the file's size
// once per window, after the commit and before its first write: windows of a block here.
TEST_F(WindowedWalk, AFileCutShortBetweenBlocksIsNeverWrittenPastItsEnd) {
  const std::vector<std::int32_t> credits(3 * Block + 10, 5);
  const std::int64_t keep = Block + 10;  // records left after the cut, inside the second block
  // Cut once the first window is written (the next read finds the end), or once the second
  // window is read (its write would reach past the end).
  for (const bool afterRead : {false, true}) {
  for (const bool observed : {true, false}) {
    SCOPED_TRACE(observed ? "with an observer" : "with none");
    SCOPED_TRACE(afterRead ? "cut after the second window's read" : "cut after the first write");
    const std::string path = Create(credits);
    class Cuts final : public app::RecordIo {
     public:
      Cuts(off_t length, bool afterRead) : length_(length), afterRead_(afterRead) {}
      app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
        const app::IoOutcome out = RecordIo::ReadAt(fd, buffer, size, offset);
        if (afterRead_ && offset > 0 && !cut_) cut_ = ::ftruncate(fd, length_) == 0;
        return out;
      }
      app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                             std::uint64_t offset) override {
        const app::IoOutcome out = RecordIo::WriteAt(fd, buffer, size, offset);
        if (!afterRead_ && !cut_) cut_ = ::ftruncate(fd, length_) == 0;
        return out;
      }

     private:
      off_t length_;
      bool afterRead_;
      bool cut_ = false;
    } io(static_cast<off_t>(keep * static_cast<std::int64_t>(UserRecordSize)), afterRead);
    ChangeKeeper observer;
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    ASSERT_EQ(opened.error, "");
    app::WalkOptions options;
    if (observed) options.observer = &observer;
    options.windowRecords = static_cast<std::size_t>(Block);
    const PassResult result =
        app::WalkUserFile(std::move(opened.fd), {CreditOperation::Add, 1}, sink_, io, {}, options);
    EXPECT_EQ(result.fault.kind, PassFaultKind::CutShort);
    EXPECT_EQ(result.fault.record, keep + 1);
    EXPECT_EQ(result.changed, keep);
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(keep) * UserRecordSize);
    EXPECT_EQ(CreditsInFile(path), std::vector<std::int32_t>(static_cast<std::size_t>(keep), 6));
    const app::FaultWords words = app::DescribeFault(result.fault, "USERS.BBS");
    EXPECT_EQ(words.what + ": " + app::FaultReason(result.fault),
              "Record " + std::to_string(keep + 1) +
                  " of the user file USERS.BBS was not written: another program cut the file "
                  "short before it while the pass was running");
  }
  }
}

}  // namespace
