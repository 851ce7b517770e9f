// The walk with an observer that plans ahead (the undo journal's way): every change of the file
// told and committed before any record is written, then each write checked against the plan.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/pass/mapped_credits.h"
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

void SetCreditInFile(const std::string& path, std::int64_t number, std::int32_t credit) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  UserRecord r{};
  app::SetUserCredit(r, credit);
  ASSERT_EQ(::pwrite(fd, r.data() + app::CreditOffset, 4,
                     static_cast<off_t>((number - 1) * static_cast<std::int64_t>(UserRecordSize) +
                                        static_cast<std::int64_t>(app::CreditOffset))),
            4);
  ::close(fd);
}

// Keeps its plan in memory; at each commit notes what the file had been written with so far
// and runs a hook (another program at work, in some tests).
class PlanKeeper final : public app::WriteObserver {
 public:
  int BeforeWrite(std::span<const RecordChange> run) override {
    pending_.insert(pending_.end(), run.begin(), run.end());
    return 0;
  }
  int Commit() override {
    ++commits;
    writesAtCommit.push_back(writes != nullptr ? *writes : 0);
    committed_ = pending_;
    told.insert(told.end(), pending_.begin(), pending_.end());
    pending_.clear();
    given_ = 0;
    if (atCommit) atCommit(commits);
    return 0;
  }
  bool PlansAhead() const override { return true; }
  int ReadPlan(std::span<RecordChange> into, std::size_t& got) override {
    got = std::min(into.size(), committed_.size() - given_);
    std::copy_n(committed_.begin() + static_cast<std::ptrdiff_t>(given_), got, into.begin());
    given_ += got;
    return 0;
  }

  int commits = 0;
  std::vector<RecordChange> told;      // every change committed, in order
  std::vector<std::size_t> writesAtCommit;
  const std::size_t* writes = nullptr;  // the io's count of writes to the users file
  std::function<void(int commit)> atCommit;

 private:
  std::vector<RecordChange> pending_, committed_;
  std::size_t given_ = 0;
};

// Counts the writes, and keeps the records each one covered.
class CountingIo : public app::RecordIo {
 public:
  app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                         std::uint64_t offset) override {
    ++writes;
    for (std::uint64_t at = offset; at < offset + size; at += UserRecordSize) {
      written.push_back(static_cast<std::int64_t>(at / UserRecordSize) + 1);
    }
    return RecordIo::WriteAt(fd, buffer, size, offset);
  }
  std::size_t writes = 0;
  std::vector<std::int64_t> written;
};

class PlannedWalk : public ::testing::Test {
 protected:
  std::string Create(const std::vector<std::int32_t>& credits) {
    tree_.file("USERS.BBS", Bytes(Records(credits)));
    return tree_.path("USERS.BBS");
  }
  PassResult Walk(const std::string& path, const app::CreditRule& rule, app::RecordIo& io,
                  PlanKeeper& observer, std::size_t planRecords = 0,
                  const app::StopPredicate& stop = {}) {
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    EXPECT_EQ(opened.error, "") << path;
    app::WalkOptions options;
    options.observer = &observer;
    options.planRecords = planRecords;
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

TEST_F(PlannedWalk, EveryChangeIsCommittedBeforeAnyRecordItCoversIsWritten) {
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
    std::size_t planRecords;
    int commits;
  };
  for (const Case c : {Case{0, 1}, Case{static_cast<std::size_t>(Block), 4}}) {
    SCOPED_TRACE("plans of " + std::to_string(c.planRecords) + " records (0: the whole file)");
    const std::string path = Create(credits);
    CountingIo io;
    PlanKeeper observer;
    observer.writes = &io.writes;
    std::vector<std::size_t> writtenAtCommit;
    observer.atCommit = [&](int) { writtenAtCommit.push_back(io.written.size()); };
    const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, io, observer, c.planRecords);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.total, static_cast<std::int64_t>(credits.size()));
    EXPECT_EQ(result.changed, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(CreditsInFile(path), after);
    EXPECT_EQ(observer.told, expected);
    ASSERT_EQ(observer.commits, c.commits);
    // At each commit, only records of earlier plans are in the file.
    for (int k = 0; k < c.commits; ++k) {
      const std::int64_t planFrom =
          c.planRecords == 0 ? 1 : 1 + k * static_cast<std::int64_t>(c.planRecords);
      for (std::size_t w = 0; w < writtenAtCommit[static_cast<std::size_t>(k)]; ++w) {
        EXPECT_LT(io.written[w], planFrom) << "commit " << k + 1;
      }
    }
    if (c.planRecords == 0) {
      EXPECT_EQ(observer.writesAtCommit, std::vector<std::size_t>{0});
    }
  }
}

// Another program (heedless of the lock) writes a record between the plan and its write: the
// walk writes what was planned up to that record, and stops there with the record and all
// after it as they are, naming it. Nothing goes out that was not planned.
TEST_F(PlannedWalk, RecordChangedAfterThePlanStopsTheWalkThereUnwritten) {
  const std::int64_t at = Block + 6;  // in the second block, after some of its planned records
  struct Case {
    const char* what;
    std::int32_t planned;  // the credit when planned
    std::int32_t then;     // what the other program wrote
  };
  const Case cases[] = {
      {"a planned record given another credit to fix", -5, -6},
      {"a record left alone that now needs fixing", 9, -1},
      {"a planned record that no longer needs fixing", -5, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int32_t> credits = MixedCredits(3 * Block);
    credits[static_cast<std::size_t>(at - 1)] = c.planned;
    const std::string path = Create(credits);
    CountingIo io;
    PlanKeeper observer;
    observer.atCommit = [&](int) { SetCreditInFile(path, at, c.then); };
    const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, io, observer);
    EXPECT_EQ(result.fault.kind, PassFaultKind::Changed);
    EXPECT_EQ(result.fault.record, at);
    std::vector<std::int32_t> expected = credits;
    std::int64_t before = 0;
    for (std::int64_t n = 1; n < at; ++n) {
      if (expected[static_cast<std::size_t>(n - 1)] < 1) {
        expected[static_cast<std::size_t>(n - 1)] = 1;
        ++before;
      }
    }
    expected[static_cast<std::size_t>(at - 1)] = c.then;
    EXPECT_EQ(CreditsInFile(path), expected);
    EXPECT_EQ(result.changed, before);
    for (const std::int64_t n : io.written) {
      EXPECT_TRUE(std::any_of(observer.told.begin(), observer.told.end(),
                              [n](const RecordChange& t) { return t.number == n; }))
          << "record " << n << " was written without being planned";
    }
    const app::FaultWords words = app::DescribeFault(result.fault, "F");
    EXPECT_EQ(words.what, "Record " + std::to_string(at) + " of the user file F was not written");
    EXPECT_EQ(app::FaultReason(result.fault), "another program changed it while the pass was running");
    EXPECT_NE(words.after.find("record " + std::to_string(at) + " and the ones after it are unchanged"),
              std::string::npos)
        << words.after;
  }
}

// The plan cannot read a record: the records before it are planned and rewritten, as a walk
// block by block leaves them, and the fault names that record.
TEST_F(PlannedWalk, RecordThePlanCannotReadEndsTheWalkThereWithTheRecordsBeforeItDone) {
  const std::int64_t bad = 2 * Block + 3;
  const std::vector<std::int32_t> credits = MixedCredits(3 * Block);
  const std::string path = Create(credits);
  class FailsAt final : public CountingIo {
   public:
    explicit FailsAt(std::int64_t bad) : bad_(static_cast<std::uint64_t>(bad - 1)) {}
    app::CreditsRead ReadCredits(int fd, std::uint64_t first, std::int32_t* out,
                                 std::uint32_t* names, std::size_t count) override {
      if (first + count <= bad_) return RecordIo::ReadCredits(fd, first, out, names, count);
      app::CreditsRead got = RecordIo::ReadCredits(fd, first, out, names, static_cast<std::size_t>(bad_ - first));
      got.error = EIO;
      return got;
    }

   private:
    std::uint64_t bad_;
  } io(bad);
  PlanKeeper observer;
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

// A user who signs up while the pass runs: the records added after the plan get a plan and a
// commit of their own, and are rewritten too.
TEST_F(PlannedWalk, RecordsAddedDuringTheWalkArePlannedAgainAndRewritten) {
  const std::vector<std::int32_t> credits = MixedCredits(Block + 5);
  const std::string path = Create(credits);
  CountingIo io;
  PlanKeeper observer;
  const std::vector<UserRecord> added = Records({-1, 4, -2});
  observer.atCommit = [&](int commit) {
    if (commit != 1) return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (const UserRecord& r : added) out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
  };
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, io, observer);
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

// A stop asked for by the time the plan is made: nothing is committed or written.
TEST_F(PlannedWalk, StopAskedDuringThePlanWritesNothing) {
  const std::vector<std::int32_t> credits = MixedCredits(2 * Block);
  const std::string path = Create(credits);
  CountingIo io;
  PlanKeeper observer;
  const PassResult result =
      Walk(path, {CreditOperation::FixZero, 0}, io, observer, 0, [] { return true; });
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.changed, 0);
  EXPECT_EQ(observer.commits, 0);
  EXPECT_EQ(io.writes, 0u);
  EXPECT_EQ(CreditsInFile(path), credits);
}

// ---------------------------------------------------------------------------------------------
// The credits through a mapping.

// Both reads of the credits, the mapping and the read where a file cannot be mapped, give each
// record's credit up to the end of the file.
TEST_F(PlannedWalk, MappedCreditsAreEachRecordsCreditUpToTheEndOfTheFile) {
  std::vector<std::int32_t> credits(5000);
  for (std::size_t i = 0; i < credits.size(); ++i) {
    credits[i] = static_cast<std::int32_t>(i * 2654435761u);  // every byte varies
  }
  std::vector<std::uint8_t> bytes = Bytes(Records(credits));
  bytes.resize(bytes.size() + 100, 0xEE);  // a partial record at the end
  tree_.file("USERS.BBS", bytes);
  const int fd = ::open(tree_.path("USERS.BBS").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct Case {
    std::uint64_t first;
    std::size_t count;
    std::size_t expect;
  };
  const struct {
    const char* what;
    std::function<app::CreditsRead(std::uint64_t, std::int32_t*, std::size_t)> read;
  } reads[] = {
      {"mapped", [&](std::uint64_t first, std::int32_t* out, std::size_t count) {
         return app::ReadCreditsMapped(fd, first, out, count, bytes.size());
       }},
      {"read where the file cannot be mapped", [&](std::uint64_t first, std::int32_t* out,
                                                   std::size_t count) {
         return app::ReadCreditsCopied(fd, first, out, count);
       }},
  };
  for (const auto& read : reads) {
    for (const Case c : {Case{0, 5000, 5000}, Case{17, 4, 4}, Case{4990, 100, 10},
                         Case{5000, 3, 0}, Case{4999, 1, 1}, Case{63, 130, 130}}) {
      SCOPED_TRACE(std::string(read.what) + ": from " + std::to_string(c.first) + ", " +
                   std::to_string(c.count));
      std::vector<std::int32_t> out(c.count, 12345);
      const app::CreditsRead got = read.read(c.first, out.data(), c.count);
      EXPECT_EQ(got.error, 0);
      ASSERT_EQ(got.records, c.expect);
      for (std::size_t k = 0; k < got.records; ++k) {
        ASSERT_EQ(out[k], credits[c.first + k]) << "record index " << c.first + k;
      }
    }
  }
  ::close(fd);
}

// On a file system that maps no files the plan reads the credits with pread: the pass runs as
// anywhere else, each record's write as planned.
TEST_F(PlannedWalk, FileThatCannotBeMappedIsPlannedAndRewrittenAsAnyOther) {
  class Unmappable final : public CountingIo {
   public:
    app::CreditsRead ReadCredits(int fd, std::uint64_t first, std::int32_t* out,
                                 std::uint32_t* names, std::size_t count) override {
      return app::ReadCreditsCopied(fd, first, out, count, names);
    }
  } io;
  const std::vector<std::int32_t> credits = MixedCredits(3 * Block + 10);
  const std::string path = Create(credits);
  PlanKeeper observer;
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, io, observer);
  ASSERT_TRUE(result.ok()) << app::FaultReason(result.fault) << " at record "
                           << result.fault.record;
  std::vector<std::int32_t> expected = credits;
  for (std::int32_t& c : expected) c = c < 1 ? 1 : c;
  EXPECT_EQ(CreditsInFile(path), expected);
  EXPECT_EQ(result.total, static_cast<std::int64_t>(credits.size()));
}

// Another program cuts the file short under the scan: the pages past the new end read as a
// fault (SIGBUS), which must neither end the program nor count as records.
TEST_F(PlannedWalk, FileCutShortUnderTheMappingEndsTheCreditsWhereTheFileNowEnds) {
  const std::vector<std::int32_t> credits = MixedCredits(3000);  // about 3 MB
  const std::vector<std::uint8_t> bytes = Bytes(Records(credits));
  tree_.file("USERS.BBS", bytes);
  const std::string path = tree_.path("USERS.BBS");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Cut to 100 records and a bit, after the size was taken: as if between the two.
  ASSERT_EQ(::truncate(path.c_str(), 100 * UserRecordSize + 10), 0);
  std::vector<std::int32_t> out(credits.size());
  const app::CreditsRead got =
      app::ReadCreditsMapped(fd, 0, out.data(), out.size(), bytes.size());
  EXPECT_EQ(got.error, 0);
  ASSERT_EQ(got.records, 100u);
  for (std::size_t k = 0; k < got.records; ++k) ASSERT_EQ(out[k], credits[k]) << k;
  ::close(fd);
}

// Another program cuts the file short between two blocks' writes (paying no heed to the lock):
// the walk writes no record the file no longer holds (a write there would grow it again,
// the records in between all zeros), names the first, and stops there.
TEST_F(PlannedWalk, AFileCutShortBetweenBlocksIsNeverWrittenPastItsEnd) {
  const std::vector<std::int32_t> credits(3 * Block + 10, 5);
  const std::int64_t keep = Block + 10;  // records left after the cut, inside the second block
  // Cut once the first block is written (the next read finds the end), or once the second
  // block is read (its write would reach past the end).
  for (const bool afterRead : {false, true}) {
  for (const bool planned : {true, false}) {
    SCOPED_TRACE(planned ? "planned ahead" : "block by block");
    SCOPED_TRACE(afterRead ? "cut after the second block's read" : "cut after the first write");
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
    PlanKeeper observer;
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    ASSERT_EQ(opened.error, "");
    app::WalkOptions options;
    if (planned) options.observer = &observer;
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
