#include "app/pass/walk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/pass/size_check.h"
#include "pass_fixture.h"
#include "scratch_tree.h"
#include "tests/support/deadlines.h"

namespace {

using app::CreditOperation;
using app::CreditRule;
using app::PassFaultKind;
using app::PassResult;
using app::UserRecord;
using app::UserRecordSize;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

using pass_fixture::FixtureRecord;

std::vector<UserRecord> FixtureRecords(const std::vector<std::int32_t>& credits) {
  std::vector<UserRecord> records;
  for (std::size_t i = 0; i < credits.size(); ++i) {
    records.push_back(FixtureRecord(i, "USER " + std::to_string(i + 1), credits[i]));
  }
  return records;
}

std::vector<std::uint8_t> FileBytes(const std::vector<UserRecord>& records,
                                    const std::vector<std::uint8_t>& tail = {}) {
  std::vector<std::uint8_t> bytes;
  for (const UserRecord& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

std::vector<std::uint8_t> ReadBack(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where two files first differ, for a readable failure.
std::string FirstDifference(const std::vector<std::uint8_t>& expected,
                            const std::vector<std::uint8_t>& actual) {
  std::ostringstream out;
  if (expected.size() != actual.size()) {
    out << "length " << actual.size() << ", expected " << expected.size() << "; ";
  }
  const std::size_t n = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (expected[i] != actual[i]) {
      out << "first difference at byte " << i << " (record " << i / UserRecordSize + 1
          << ", offset " << i % UserRecordSize << "): " << int(actual[i]) << ", expected "
          << int(expected[i]);
      return out.str();
    }
  }
  return out.str();
}

using pass_fixture::Joined;

#define EXPECT_FILE_BYTES(path, expected)                                        \
  do {                                                                           \
    const std::vector<std::uint8_t> actual_ = ReadBack(path);                    \
    EXPECT_TRUE(actual_ == (expected)) << FirstDifference((expected), actual_);  \
  } while (0)

struct Listed {
  std::int64_t number;
  std::string name;
  std::int32_t credit;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& l) {
  return out << "{" << l.number << ", \"" << l.name << "\", " << l.credit << "}";
}

class RecordingSink final : public app::ListingSink {
 public:
  void Listed(std::int64_t number, const UserRecord& before) override {
    listed.push_back({number, app::UserName(before), app::UserCredit(before)});
    recordsBefore.push_back(before);
  }
  std::vector<::Listed> listed;
  std::vector<UserRecord> recordsBefore;
};

bool Covers(std::uint64_t offset, std::size_t size, std::uint64_t at) {
  return at >= offset && at < offset + size;
}

// The real system calls, watched; a failure can be armed for every read or write that would
// cover one byte (the first of a record, say), as a bad sector fails every call that reaches it.
class WatchedIo : public app::RecordIo {
 public:
  app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
    if (failReadAt && Covers(offset, size, *failReadAt)) return {0, failError};
    reads.push_back({offset, size});
    return RecordIo::ReadAt(fd, buffer, size, offset);
  }
  app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                         std::uint64_t offset) override {
    if (failWriteAt && Covers(offset, size, *failWriteAt)) return {0, failError};
    writes.push_back({offset, size});
    return RecordIo::WriteAt(fd, buffer, size, offset);
  }
  app::IoOutcome SyncData(int fd) override {
    ++syncs;
    syncedAfterWrites = writes.size();
    const app::IoOutcome real = RecordIo::SyncData(fd);
    return syncError != 0 ? app::IoOutcome{0, syncError} : real;
  }
  app::IoOutcome Close(app::UniqueFd& file) override {
    ++closes;
    closedAfterSync = syncs > 0;
    const app::IoOutcome real = RecordIo::Close(file);
    return closeError != 0 ? app::IoOutcome{0, closeError} : real;
  }

  std::optional<std::uint64_t> failReadAt, failWriteAt;
  int failError = EIO;
  int syncError = 0;
  int closeError = 0;
  std::vector<std::pair<std::uint64_t, std::size_t>> reads, writes;  // offset, size
  int syncs = 0;
  std::size_t syncedAfterWrites = 0;
  int closes = 0;
  bool closedAfterSync = false;
};

std::uint64_t OffsetOf(std::int64_t number) {
  return static_cast<std::uint64_t>(number - 1) * UserRecordSize;
}

using Write = std::pair<std::uint64_t, std::size_t>;
// The write of `count` records from record `first` on.
Write RunOf(std::int64_t first, std::size_t count) {
  return {OffsetOf(first), count * UserRecordSize};
}

constexpr std::int64_t Block = static_cast<std::int64_t>(app::BlockRecords);
using Numbers = std::vector<std::int64_t>;
// Where record `number`, counted from 1 as the pass counts, sits in a vector of records.
std::size_t IndexOf(std::int64_t number) { return static_cast<std::size_t>(number - 1); }

class CreditPassFile : public ::testing::Test {
 protected:
  std::string Create(const std::vector<std::uint8_t>& bytes) {
    tree_.file("USERS.BBS", bytes);
    return tree_.path("USERS.BBS");
  }

  PassResult Walk(const std::string& path, const CreditRule& rule, app::ListingSink& sink,
                  app::RecordIo& io, const app::StopPredicate& stop = {},
                  const app::WalkOptions& options = {}) {
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    EXPECT_EQ(opened.error, "") << path;
    return app::WalkUserFile(std::move(opened.fd), rule, sink, io, stop, options);
  }

  apptest::ScratchTree tree_;
};

// ---------------------------------------------------------------------------------------------
// Each operation on a small fixture: the file afterwards (every byte), the listing, the counts
// and the summary lines.

TEST_F(CreditPassFile, EachOperationRewritesExactlyTheSelectedRecords) {
  const struct {
    const char* what;
    CreditRule rule;
    std::vector<std::int32_t> before;
    std::vector<std::int32_t> after;
    std::vector<std::int64_t> listedNumbers;  // each listed with its credit before the change
    std::vector<Write> writes;  // one per block: from its first selected record to its last
    std::int64_t clamped;
    std::vector<std::string> summary;
  } cases[] = {
      {"add 250", {CreditOperation::Add, 250}, {-100, 0, 7}, {150, 250, 257}, {1, 2, 3},
       {RunOf(1, 3)}, 0, {"3 Total users"}},
      {"subtract 100", {CreditOperation::Subtract, 100}, {30, 100, -5}, {-70, 0, -105}, {1, 2, 3},
       {RunOf(1, 3)}, 0, {"3 Total users"}},
      {"limit 500", {CreditOperation::Limit, 500}, {500, 501, -3}, {500, 500, -3}, {2},
       {RunOf(2, 1)}, 0, {"3 Total users", "1 Users had credit reduced"}},
      {"fix zero", {CreditOperation::FixZero, 0}, {1, 0, -5, 7, kMin}, {1, 1, 1, 7, 1}, {2, 3, 5},
       {RunOf(2, 4)}, 0,
       {"5 Total users", "3 Users with less than 1 credit ", "2 Users with credit balance"}},
      {"fix zero, nobody below 1", {CreditOperation::FixZero, 0}, {1, 2, kMax}, {1, 2, kMax}, {},
       {}, 0, {"3 Total users", "0 Users with less than 1 credit ", "3 Users with credit balance"}},
      {"add 0 rewrites every record", {CreditOperation::Add, 0}, {5, -5, 0}, {5, -5, 0},
       {1, 2, 3}, {RunOf(1, 3)}, 0, {"3 Total users"}},
      {"subtract 0 rewrites every record", {CreditOperation::Subtract, 0}, {5, -5, 0}, {5, -5, 0},
       {1, 2, 3}, {RunOf(1, 3)}, 0, {"3 Total users"}},
      {"add saturates at the top", {CreditOperation::Add, 250}, {2147483600, kMin, kMax},
       {kMax, kMin + 250, kMax}, {1, 2, 3}, {RunOf(1, 3)}, 2, {"3 Total users"}},
      {"subtract saturates at the bottom", {CreditOperation::Subtract, 100}, {kMin + 50, 0, kMin},
       {kMin, -100, kMin}, {1, 2, 3}, {RunOf(1, 3)}, 2, {"3 Total users"}},
      {"limit 0", {CreditOperation::Limit, 0}, {0, 1, kMax, -1}, {0, 0, 0, -1}, {2, 3},
       {RunOf(2, 2)}, 0, {"4 Total users", "2 Users had credit reduced"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<UserRecord> records = FixtureRecords(c.before);
    const std::string path = Create(FileBytes(records));
    RecordingSink sink;
    WatchedIo io;
    const PassResult result = Walk(path, c.rule, sink, io);

    EXPECT_TRUE(result.ok());
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.tailBytes, 0u);
    EXPECT_EQ(result.total, static_cast<std::int64_t>(c.before.size()));
    EXPECT_EQ(result.changed, static_cast<std::int64_t>(c.listedNumbers.size()));
    EXPECT_EQ(result.clamped, c.clamped);
    EXPECT_EQ(app::SummaryLines(c.rule.operation, result.total, result.changed), c.summary);

    std::vector<UserRecord> expected = records;
    for (std::size_t i = 0; i < expected.size(); ++i) app::SetUserCredit(expected[i], c.after[i]);
    EXPECT_FILE_BYTES(path, FileBytes(expected));

    // Listed in file order with the values before the change; the block written once, from its
    // first selected record to its last, the records in between as they were (the file's
    // bytes above), and nothing at all when nothing is selected.
    std::vector<Listed> wantListed;
    for (std::int64_t n : c.listedNumbers) {
      wantListed.push_back({n, "USER " + std::to_string(n), c.before[IndexOf(n)]});
    }
    EXPECT_EQ(sink.listed, wantListed);
    EXPECT_EQ(io.writes, c.writes);
    ASSERT_FALSE(io.reads.empty());
    EXPECT_EQ(io.reads.front(), RunOf(1, Block))
        << "one read of a whole block, which the end of the file cuts short";
    for (std::size_t i = 0; i < sink.recordsBefore.size(); ++i) {
      EXPECT_TRUE(sink.recordsBefore[i] == records[IndexOf(c.listedNumbers[i])])
          << "the listing got record " << c.listedNumbers[i] << " altered";
    }
    // Flushed once when anything was written; a pass that writes nothing flushes nothing.
    EXPECT_EQ(io.syncs, io.writes.empty() ? 0 : 1);
    EXPECT_EQ(io.syncedAfterWrites, io.writes.size());
    EXPECT_EQ(io.closes, 1);
    EXPECT_EQ(io.closedAfterSync, !io.writes.empty());
  }
}

TEST_F(CreditPassFile, EmptyFileIsZeroUsersAndStaysEmpty) {
  const std::string path = Create({});
  RecordingSink sink;
  WatchedIo io;
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, sink, io);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.total, 0);
  EXPECT_EQ(result.changed, 0);
  EXPECT_EQ(result.tailBytes, 0u);
  EXPECT_TRUE(sink.listed.empty());
  EXPECT_TRUE(io.writes.empty());
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(app::SummaryLines(CreditOperation::Add, result.total, result.changed),
            std::vector<std::string>{"0 Total users"});
}

TEST_F(CreditPassFile, NamesReachTheListingAsStoredBytes) {
  // A name of length 0, one full-length name, and one holding control bytes and code page 437
  // graphics: the listing gets the raw bytes (the kit maps them), and the rest of the Name
  // field comes back untouched.
  const std::string controls = std::string("\x1b[2J\x07") + "\xC9\xCD\xBB" + "ok";
  std::vector<UserRecord> records = {
      FixtureRecord(0, "", 0),
      FixtureRecord(1, std::string(app::NameCapacity, 'N'), -1),
      FixtureRecord(2, controls, -2),
  };
  const std::string path = Create(FileBytes(records));
  RecordingSink sink;
  WatchedIo io;
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, sink, io);
  ASSERT_TRUE(result.ok());
  const std::vector<Listed> want = {
      {1, "", 0}, {2, std::string(app::NameCapacity, 'N'), -1}, {3, controls, -2}};
  EXPECT_EQ(sink.listed, want);
  for (UserRecord& r : records) app::SetUserCredit(r, 1);
  EXPECT_FILE_BYTES(path, FileBytes(records));
}

TEST_F(CreditPassFile, CountsBeyondSixteenBits) {
  constexpr std::int64_t kRecords = 40000;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kRecords * UserRecordSize);
  for (std::int64_t i = 0; i < kRecords; ++i) {
    const UserRecord r = FixtureRecord(static_cast<std::size_t>(i), "U", static_cast<int>(i % 3) - 1);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  const std::string path = Create(bytes);
  class Counting final : public app::ListingSink {
   public:
    void Listed(std::int64_t number, const UserRecord&) override {
      ++count;
      last = number;
    }
    std::int64_t count = 0, last = 0;
  } sink;
  app::RecordIo io;
  const PassResult result = Walk(path, {CreditOperation::Add, 1}, sink, io);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.total, 40000);
  EXPECT_EQ(result.changed, 40000);
  EXPECT_EQ(sink.count, 40000);
  EXPECT_EQ(sink.last, 40000);
  EXPECT_EQ(app::SummaryLines(CreditOperation::Add, result.total, result.changed),
            std::vector<std::string>{"40000 Total users"});

  for (std::int64_t i = 0; i < kRecords; ++i) {
    UserRecord r = FixtureRecord(static_cast<std::size_t>(i), "U", static_cast<int>(i % 3));
    std::copy(r.begin(), r.end(), bytes.begin() + i * static_cast<std::int64_t>(UserRecordSize));
  }
  EXPECT_FILE_BYTES(path, bytes);
}

TEST_F(CreditPassFile, PartialTailIsLeftExactlyAsItWas) {
  // Inside the first block, right after a block boundary and inside a later block.
  const struct {
    std::size_t records;
    std::size_t tail;
    std::vector<Write> writes;
  } cases[] = {
      {2, 300, {RunOf(1, 2)}},
      {1, 1, {RunOf(1, 1)}},
      {3, UserRecordSize - 1, {RunOf(1, 3)}},
      {0, 500, {}},
      {Block, 300, {RunOf(1, Block)}},
      {Block + 3, UserRecordSize - 1, {RunOf(1, Block), RunOf(Block + 1, 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records + " + std::to_string(c.tail) + " bytes");
    std::vector<std::int32_t> credits(c.records, 10);
    const std::vector<UserRecord> records = FixtureRecords(credits);
    std::vector<std::uint8_t> tail(c.tail);
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    const std::string path = Create(FileBytes(records, tail));
    RecordingSink sink;
    WatchedIo io;
    const PassResult result = Walk(path, {CreditOperation::Add, 5}, sink, io);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.total, static_cast<std::int64_t>(c.records));
    EXPECT_EQ(result.changed, static_cast<std::int64_t>(c.records));
    EXPECT_EQ(result.tailBytes, c.tail);
    std::vector<UserRecord> expected = records;
    for (UserRecord& r : expected) app::SetUserCredit(r, 15);
    EXPECT_FILE_BYTES(path, FileBytes(expected, tail));
    EXPECT_EQ(io.writes, c.writes);
  }
}

// A face that shows slow writes (WalkOptions::slowWrites) is told while the walk's first
// writes are slow (they run on a helper thread), and before any writes that follow slow
// ones; never on a fast disk, nor after fast writes, however slow the ones before were, nor
// in a dry run. Four blocks of records to change, one write each.
TEST_F(CreditPassFile, SlowWritesAreToldToTheFaceWhileTheyLast) {
  constexpr int Slow = 250;  // ms; the walk's threshold is 100 here
  const struct {
    const char* what;
    std::vector<int> delays;  // of each block's write, in ms
    bool dryRun;
    std::vector<std::string> events;
  } cases[] = {
      {"a fast disk", {0, 0, 0, 0}, false, {"w1", "w2", "w3", "w4"}},
      {"a slow first write", {Slow, 0, 0, 0}, false, {"w1", "slow", "slow", "w2", "w3", "w4"}},
      {"a slow disk", {Slow, Slow, 0, 0}, false,
       {"w1", "slow", "slow", "w2", "slow", "w3", "w4"}},
      {"a later write slow at once", {0, 0, Slow, 0}, false, {"w1", "w2", "w3", "slow", "w4"}},
      {"a dry run", {Slow, Slow, Slow, Slow}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Create(FileBytes(FixtureRecords(std::vector<std::int32_t>(4 * Block, 0))));
    class Delayed final : public app::RecordIo {
     public:
      Delayed(const std::vector<int>& delays, std::function<void(std::string)> event)
          : delays_(delays), event_(std::move(event)) {}
      app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                             std::uint64_t offset) override {
        const std::size_t block = offset / (app::BlockRecords * UserRecordSize);
        event_("w" + std::to_string(block + 1));  // before the face can be told
        std::this_thread::sleep_for(std::chrono::milliseconds(delays_[block]));
        return RecordIo::WriteAt(fd, buffer, size, offset);
      }

     private:
      const std::vector<int>& delays_;
      std::function<void(std::string)> event_;
    };
    // Told by the helper thread that writes and by the walk's, which tells the face.
    std::mutex mutex;
    std::vector<std::string> events;
    const auto event = [&](std::string what) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(std::move(what));
    };
    Delayed io(c.delays, event);
    RecordingSink sink;
    app::WalkOptions options;
    options.dryRun = c.dryRun;
    options.slowWrite = std::chrono::milliseconds(100);
    options.slowWrites = [&event] { event("slow"); };
    const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, sink, io, {}, options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.changed, 4 * Block);
    EXPECT_EQ(events, c.events);
  }
}

// Each block holding a selected record goes out in one write, from its first selected record to
// its last, the records in between as they were read; a block with none is not written; and
// each block is read once.
TEST_F(CreditPassFile, EachBlockGoesOutInOneWriteFromItsFirstSelectedRecordToItsLast) {
  std::vector<std::int32_t> credits(2 * Block + 5, 7);
  for (std::int64_t n : Numbers{1, 2, 3, 10, Block - 1, Block, Block + 1, Block + 2, 2 * Block + 5}) {
    credits[IndexOf(n)] = -static_cast<std::int32_t>(n);
  }
  const std::vector<UserRecord> records = FixtureRecords(credits);
  const std::string path = Create(FileBytes(records));
  RecordingSink sink;
  WatchedIo io;
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, sink, io);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.total, 2 * Block + 5);
  EXPECT_EQ(result.changed, 9);
  EXPECT_EQ(io.writes,
            (std::vector<Write>{RunOf(1, Block), RunOf(Block + 1, 2), RunOf(2 * Block + 5, 1)}));
  // The last read, cut short, is followed by one that finds the end of the file.
  EXPECT_EQ(io.reads, (std::vector<Write>{RunOf(1, Block), RunOf(Block + 1, Block),
                                          RunOf(2 * Block + 1, Block),
                                          RunOf(2 * Block + 6, Block - 5)}));
  std::vector<UserRecord> expected = records;
  for (std::size_t i = 0; i < credits.size(); ++i) {
    if (credits[i] < 1) app::SetUserCredit(expected[i], 1);
  }
  EXPECT_FILE_BYTES(path, FileBytes(expected));
}

// ---------------------------------------------------------------------------------------------
// Faults: the walk stops at once; what was rewritten stays rewritten and flushed, the rest is
// untouched. With every record selected the writes are whole blocks, so the failing record
// sits at the start, inside and at the end of a block's write.

TEST_F(CreditPassFile, FailedWriteNamesTheExactRecordWithEarlierRecordsRewrittenAndLaterUntouched) {
  const std::int64_t count = 2 * Block + 10;
  for (std::int64_t k : Numbers{1, 3, Block, Block + 1, Block + 40, count}) {
    SCOPED_TRACE("write fails at record " + std::to_string(k));
    std::vector<std::int32_t> credits;
    for (std::int64_t n = 1; n <= count; ++n) credits.push_back(static_cast<std::int32_t>(10 * n));
    const std::vector<UserRecord> records = FixtureRecords(credits);
    const std::string path = Create(FileBytes(records));
    RecordingSink sink;
    WatchedIo io;
    io.failWriteAt = OffsetOf(k);
    const PassResult result = Walk(path, {CreditOperation::Add, 1}, sink, io);

    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.fault.kind, PassFaultKind::Write);
    EXPECT_EQ(result.fault.record, k);
    EXPECT_EQ(result.fault.error, EIO);
    EXPECT_EQ(result.fault.bytesWritten, 0u);
    EXPECT_EQ(result.total, k);
    EXPECT_EQ(result.changed, k - 1);
    std::vector<UserRecord> expected = records;
    for (std::int64_t n = 1; n < k; ++n) {
      app::SetUserCredit(expected[IndexOf(n)], static_cast<std::int32_t>(10 * n + 1));
    }
    EXPECT_FILE_BYTES(path, FileBytes(expected));
    // Nothing is read after the failing record's block.
    const std::int64_t blockEnd = std::min(count, (k - 1) / Block * Block + Block);
    EXPECT_EQ(static_cast<std::int64_t>(sink.listed.size()), blockEnd);
    for (const Write& read : io.reads) {
      EXPECT_TRUE(read.first < OffsetOf(blockEnd + 1) || read.first == OffsetOf(count + 1))
          << "a read at " << read.first;
    }
    EXPECT_EQ(io.syncs, 1) << "earlier rewrites are still flushed";
    EXPECT_EQ(io.closes, 1);

    const std::string told = pass_fixture::FaultTold(
        result.fault, app::SystemErrorText(result.fault.error), "USERS.BBS");
    EXPECT_NE(told.find("Record " + std::to_string(k) + " "), std::string::npos) << told;
    EXPECT_NE(told.find("|Input/output error|"), std::string::npos) << told;
    EXPECT_NE(Joined(told).find("record " + std::to_string(k) +
                                    " and the ones after it are unchanged"),
              std::string::npos)
        << told;
  }
}

TEST_F(CreditPassFile, FailedReadNamesTheExactRecordWithEarlierRecordsRewrittenAndLaterUntouched) {
  const std::int64_t count = 2 * Block + 10;
  for (std::int64_t k : Numbers{1, 3, Block + 1, Block + 40}) {
    SCOPED_TRACE("read fails at record " + std::to_string(k));
    const std::vector<UserRecord> records = FixtureRecords(std::vector<std::int32_t>(count, -4));
    const std::string path = Create(FileBytes(records));
    RecordingSink sink;
    WatchedIo io;
    io.failReadAt = OffsetOf(k);
    const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, sink, io);
    EXPECT_EQ(result.fault.kind, PassFaultKind::Read);
    EXPECT_EQ(result.fault.record, k);
    EXPECT_EQ(result.fault.error, EIO);
    EXPECT_EQ(result.total, k - 1);
    EXPECT_EQ(result.changed, k - 1);
    EXPECT_EQ(static_cast<std::int64_t>(sink.listed.size()), k - 1);
    std::vector<UserRecord> expected = records;
    for (std::int64_t n = 1; n < k; ++n) app::SetUserCredit(expected[IndexOf(n)], 1);
    EXPECT_FILE_BYTES(path, FileBytes(expected));
    EXPECT_EQ(io.syncs, k == 1 ? 0 : 1) << "flushed when anything was written";
    EXPECT_EQ(io.closes, 1);
    const std::string told = pass_fixture::FaultTold(
        result.fault, app::SystemErrorText(result.fault.error), "USERS.BBS");
    EXPECT_NE(told.find("Record " + std::to_string(k) + " "), std::string::npos) << told;
    EXPECT_NE(told.find("read"), std::string::npos) << told;
    EXPECT_NE(told.find("|Input/output error|"), std::string::npos) << told;
  }
}

TEST_F(CreditPassFile, FlushAndCloseFailuresAreReportedLikeAFailedWrite) {
  for (const bool failSync : {true, false}) {
    SCOPED_TRACE(failSync ? "fdatasync fails" : "close fails");
    const std::vector<UserRecord> records = FixtureRecords({1, 2});
    const std::string path = Create(FileBytes(records));
    RecordingSink sink;
    WatchedIo io;
    (failSync ? io.syncError : io.closeError) = EIO;
    const PassResult result = Walk(path, {CreditOperation::Add, 3}, sink, io);
    EXPECT_EQ(result.fault.kind, failSync ? PassFaultKind::Sync : PassFaultKind::Close);
    EXPECT_EQ(result.fault.error, EIO);
    EXPECT_EQ(result.changed, 2);
    EXPECT_EQ(io.closes, 1) << "the file is closed even when the flush failed";
    const std::string told = pass_fixture::FaultTold(
        result.fault, app::SystemErrorText(result.fault.error), "USERS.BBS");
    EXPECT_NE(told.find("Input/output error"), std::string::npos) << told;
    EXPECT_NE(told.find("USERS.BBS"), std::string::npos) << told;
  }
}

TEST_F(CreditPassFile, FirstFaultWinsOverALaterFlushFailure) {
  const std::string path = Create(FileBytes(FixtureRecords({1, 2, 3})));
  RecordingSink sink;
  WatchedIo io;
  io.failWriteAt = OffsetOf(2);
  io.syncError = ENOSPC;
  const PassResult result = Walk(path, {CreditOperation::Add, 3}, sink, io);
  EXPECT_EQ(result.fault.kind, PassFaultKind::Write);
  EXPECT_EQ(result.fault.record, 2);
  EXPECT_EQ(result.fault.error, EIO);
}

// Interrupted calls are retried and calls cut short are finished at the right place, so the
// records still come out whole.
TEST_F(CreditPassFile, InterruptedAndShortCallsAreCompleted) {
  class Choppy final : public app::RecordIo {
   public:
    app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
      if (++reads % 2 == 1) return {0, EINTR};
      return RecordIo::ReadAt(fd, buffer, std::min<std::size_t>(size, 1500), offset);
    }
    app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                           std::uint64_t offset) override {
      if (++writes % 3 == 1) return {0, EINTR};
      return RecordIo::WriteAt(fd, buffer, std::min<std::size_t>(size, 333), offset);
    }
    int reads = 0, writes = 0;
  } io;
  std::vector<std::int32_t> credits(Block + 3);
  for (std::size_t i = 0; i < credits.size(); ++i) credits[i] = static_cast<std::int32_t>(i);
  const std::vector<UserRecord> records = FixtureRecords(credits);
  const std::vector<std::uint8_t> tail = {1, 2, 3};
  const std::string path = Create(FileBytes(records, tail));
  RecordingSink sink;
  const PassResult result = Walk(path, {CreditOperation::Subtract, 10}, sink, io);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.total, Block + 3);
  EXPECT_EQ(result.tailBytes, 3u);
  std::vector<UserRecord> expected = records;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    app::SetUserCredit(expected[i], static_cast<int>(i) - 10);
  }
  EXPECT_FILE_BYTES(path, FileBytes(expected, tail));
}

// A run's write that goes out part way and then fails: the fault names the record it stopped
// in and says what that record holds, from how many of its bytes went out.
TEST_F(CreditPassFile, WriteThatFailsPartWayThroughARecordSaysWhatItHolds) {
  class CutThenFail final : public app::RecordIo {
   public:
    explicit CutThenFail(std::size_t cut) : cut_(cut) {}
    app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                           std::uint64_t offset) override {
      if (calls_++ > 0) return {0, ENOSPC};
      return RecordIo::WriteAt(fd, buffer, std::min(size, UserRecordSize + cut_), offset);
    }

   private:
    std::size_t cut_;
    int calls_ = 0;
  };
  const struct {
    std::size_t cut;  // bytes of record 2 that went out
    bool newCredit;
    const char* says;
  } cases[] = {
      {0, false, "record 2 and the ones after it are unchanged"},
      {300, false, "record 2 and the ones after it are unchanged"},
      {440, false, "record 2 and the ones after it are unchanged"},
      {442, false, "the credit of record 2 may be partly rewritten"},
      {444, true, "record 2 holds its new credit and the ones after it are unchanged"},
      {1000, true, "record 2 holds its new credit and the ones after it are unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cut) + " bytes of record 2 written");
    const std::vector<UserRecord> records = FixtureRecords({1, 2, 3});
    const std::string path = Create(FileBytes(records));
    RecordingSink sink;
    CutThenFail io(c.cut);
    const PassResult result = Walk(path, {CreditOperation::Add, 1}, sink, io);
    EXPECT_EQ(result.fault.kind, PassFaultKind::Write);
    EXPECT_EQ(result.fault.record, 2);
    EXPECT_EQ(result.fault.error, ENOSPC);
    EXPECT_EQ(result.fault.bytesWritten, c.cut);
    EXPECT_EQ(result.changed, 1);
    EXPECT_EQ(result.total, 2);
    const std::string told = pass_fixture::FaultTold(
        result.fault, app::SystemErrorText(ENOSPC), "F");
    EXPECT_NE(Joined(told).find(c.says), std::string::npos) << told;
    if (c.cut != 442) {
      std::vector<UserRecord> expected = records;
      app::SetUserCredit(expected[0], 2);
      if (c.newCredit) app::SetUserCredit(expected[1], 3);
      EXPECT_FILE_BYTES(path, FileBytes(expected));
    }
  }
}

// A stop request takes effect between blocks only: asked after each block, once its runs are
// written, it leaves a prefix rewritten, the rest untouched, and the file flushed and closed.
// Every record listed by then has been written.
TEST_F(CreditPassFile, StopRequestEndsTheWalkBetweenWrites) {
  std::vector<std::int32_t> credits(3 * Block + 8, 5);
  for (std::int64_t n : Numbers{1, 2, 3, 10, Block + 6, Block + 7, Block + 8, 2 * Block + 22}) {
    credits[IndexOf(n)] = -1;
  }
  const std::vector<UserRecord> records = FixtureRecords(credits);
  const std::string path = Create(FileBytes(records));
  RecordingSink sink;
  WatchedIo io;
  std::vector<std::size_t> writesWhenAsked, listedWhenAsked;
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, sink, io, [&] {
    writesWhenAsked.push_back(io.writes.size());
    listedWhenAsked.push_back(sink.listed.size());
    return writesWhenAsked.size() == 2;
  });
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.stopped);
  // Asked after the first block (records 1 to 10 in one write), then after the second (the run
  // from Block + 6 to Block + 8), where it stops.
  EXPECT_EQ(writesWhenAsked, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(listedWhenAsked, (std::vector<std::size_t>{4, 7}));
  EXPECT_EQ(result.total, 2 * Block);
  EXPECT_EQ(result.changed, 7);
  std::vector<UserRecord> expected = records;
  for (std::int64_t n : Numbers{1, 2, 3, 10, Block + 6, Block + 7, Block + 8}) {
    app::SetUserCredit(expected[IndexOf(n)], 1);
  }
  EXPECT_FILE_BYTES(path, FileBytes(expected));
  EXPECT_EQ(io.syncs, 1);
  EXPECT_EQ(io.closes, 1);
}

// The file grows or shrinks under the walk (another program's doing): the walk goes on to
// whatever end the file has when it gets there, and never writes past it.
TEST_F(CreditPassFile, FileThatGrowsOrShrinksDuringTheWalkEndsWhereTheFileDoes) {
  class Changing final : public app::RecordIo {
   public:
    Changing(std::string path, std::uint64_t at, std::vector<std::uint8_t> append, off_t cut)
        : path_(std::move(path)), at_(at), append_(std::move(append)), cut_(cut) {}
    app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
      if (offset == at_ && !done_) {
        done_ = true;
        if (cut_ >= 0) {
          EXPECT_EQ(::truncate(path_.c_str(), cut_), 0);
        } else {
          std::ofstream out(path_, std::ios::binary | std::ios::app);
          out.write(reinterpret_cast<const char*>(append_.data()),
                    static_cast<std::streamsize>(append_.size()));
        }
      }
      return RecordIo::ReadAt(fd, buffer, size, offset);
    }

   private:
    std::string path_;
    std::uint64_t at_;
    std::vector<std::uint8_t> append_;
    off_t cut_;
    bool done_ = false;
  };
  std::vector<std::int32_t> credits(3 * Block, 1);
  const std::vector<UserRecord> records = FixtureRecords(credits);
  {
    SCOPED_TRACE("shrinks to Block + 10 records and 100 bytes before the second block");
    const std::string path = Create(FileBytes(records));
    const off_t cut = static_cast<off_t>((Block + 10) * UserRecordSize + 100);
    Changing io(path, OffsetOf(Block + 1), {}, cut);
    RecordingSink sink;
    const PassResult result = Walk(path, {CreditOperation::Add, 1}, sink, io);
    // Cut short under the walk: where it now ends, with the first missing record named.
    EXPECT_EQ(result.fault.kind, app::PassFaultKind::CutShort);
    EXPECT_EQ(result.fault.record, Block + 11);
    EXPECT_EQ(result.total, Block + 10);
    EXPECT_EQ(result.tailBytes, 100u);
    std::vector<std::uint8_t> expected;
    for (std::int64_t i = 0; i < Block + 10; ++i) {
      UserRecord r = records[static_cast<std::size_t>(i)];
      app::SetUserCredit(r, 2);
      expected.insert(expected.end(), r.begin(), r.end());
    }
    expected.insert(expected.end(), records[Block + 10].begin(), records[Block + 10].begin() + 100);
    EXPECT_FILE_BYTES(path, expected);
  }
  {
    SCOPED_TRACE("grows by 70 records before the second block");
    const std::vector<UserRecord> first(records.begin(), records.begin() + Block + 3);
    const std::vector<UserRecord> added(records.begin() + Block + 3, records.begin() + Block + 73);
    const std::string path = Create(FileBytes(first));
    Changing io(path, OffsetOf(Block + 1), FileBytes(added), -1);
    RecordingSink sink;
    const PassResult result = Walk(path, {CreditOperation::Add, 1}, sink, io);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.total, Block + 73);
    EXPECT_EQ(result.changed, Block + 73);
    std::vector<UserRecord> expected(records.begin(), records.begin() + Block + 73);
    for (UserRecord& r : expected) app::SetUserCredit(r, 2);
    EXPECT_FILE_BYTES(path, FileBytes(expected));
  }
}

// The observer a write-ahead record would hang on: told of each run, with every record's old
// and new credit, before any of it is in the file; refusing a run stops the walk with the run
// unwritten.
TEST_F(CreditPassFile, ObserverIsToldOfEachRunBeforeItIsWrittenAndMayRefuseIt) {
  std::vector<std::int32_t> credits(Block + 10, 9);
  for (std::int64_t n : Numbers{2, 3, 5, Block + 1, Block + 2}) credits[IndexOf(n)] = -static_cast<int>(n);
  const std::vector<UserRecord> records = FixtureRecords(credits);
  for (const int refuseAt : {0, 3}) {
    SCOPED_TRACE(refuseAt == 0 ? "never refuses" : "refuses the third run");
    const std::string path = Create(FileBytes(records));
    class Observer final : public app::WriteObserver {
     public:
      Observer(std::string path, int refuseAt) : path_(std::move(path)), refuseAt_(refuseAt) {}
      int BeforeWrite(std::span<const app::RecordChange> run) override {
        std::vector<std::int64_t> numbers;
        for (const app::RecordChange& c : run) {
          numbers.push_back(c.number);
          // Not in the file yet.
          const std::vector<std::uint8_t> now = ReadBack(path_);
          UserRecord r;
          std::copy_n(now.begin() + static_cast<std::ptrdiff_t>(OffsetOf(c.number)), r.size(),
                      r.begin());
          EXPECT_EQ(app::UserCredit(r), c.before) << "record " << c.number;
          EXPECT_EQ(c.before, -c.number);
          EXPECT_EQ(c.after, 1);
        }
        runs.push_back(numbers);
        return static_cast<int>(runs.size()) == refuseAt_ ? ENOSPC : 0;
      }
      std::vector<std::vector<std::int64_t>> runs;

     private:
      std::string path_;
      int refuseAt_;
    } observer(path, refuseAt);
    app::WalkOptions options;
    options.observer = &observer;
    RecordingSink sink;
    WatchedIo io;
    const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, sink, io, {}, options);
    std::vector<UserRecord> expected = records;
    if (refuseAt == 0) {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(observer.runs, (std::vector<std::vector<std::int64_t>>{
                                   {2, 3}, {5}, {Block + 1, Block + 2}}));
      EXPECT_EQ(result.changed, 5);
      for (std::int64_t n : Numbers{2, 3, 5, Block + 1, Block + 2}) app::SetUserCredit(expected[IndexOf(n)], 1);
    } else {
      EXPECT_EQ(result.fault.kind, PassFaultKind::Observer);
      EXPECT_EQ(result.fault.record, Block + 1);
      EXPECT_EQ(result.fault.error, ENOSPC);
      EXPECT_EQ(result.total, Block + 1);
      EXPECT_EQ(result.changed, 3);
      EXPECT_EQ(io.writes, (std::vector<Write>{RunOf(2, 4)}));
      for (std::int64_t n : Numbers{2, 3, 5}) app::SetUserCredit(expected[IndexOf(n)], 1);
      const std::string told = pass_fixture::FaultTold(result.fault, "No space left on device", "F");
      EXPECT_NE(told.find("Record " + std::to_string(Block + 1) + " "), std::string::npos)
          << told;
    }
    EXPECT_FILE_BYTES(path, FileBytes(expected));
  }
}

// After every block the face of the pass gets its turn, also when nothing is listed for a long
// stretch: after the one selected record here, and then after every block, the last (empty)
// one included.
TEST_F(CreditPassFile, AfterBlockIsCalledAfterEveryBlock) {
  std::vector<std::int32_t> credits(4 * Block + 5, 100);
  credits[0] = 500;
  const std::string path = Create(FileBytes(FixtureRecords(credits)));
  RecordingSink sink;
  WatchedIo io;
  std::vector<std::size_t> listedAtCall, writesAtCall;
  app::WalkOptions options;
  options.afterBlock = [&] {
    listedAtCall.push_back(sink.listed.size());
    writesAtCall.push_back(io.writes.size());
  };
  const PassResult result = Walk(path, {CreditOperation::Limit, 200}, sink, io, {}, options);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.changed, 1);
  EXPECT_EQ(listedAtCall, (std::vector<std::size_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(writesAtCall, (std::vector<std::size_t>{1, 1, 1, 1, 1}));
}

// Before a block's write its listing is whole: beforeWrites comes once per block, after every
// selected record of the block is listed and before its write goes out, also for a block with
// nothing to write.
TEST_F(CreditPassFile, BeforeWritesComesOncePerBlockBetweenItsListingAndItsWrites) {
  std::vector<std::int32_t> credits(2 * Block + 5, 5);
  for (std::int64_t n : Numbers{1, 5, 6, 2 * Block + 3}) credits[IndexOf(n)] = -1;
  const std::string path = Create(FileBytes(FixtureRecords(credits)));
  RecordingSink sink;
  WatchedIo io;
  std::vector<std::size_t> listedAtCall, writesAtCall;
  app::WalkOptions options;
  options.beforeWrites = [&] {
    listedAtCall.push_back(sink.listed.size());
    writesAtCall.push_back(io.writes.size());
  };
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, sink, io, {}, options);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.changed, 4);
  // Block 1: records 1, 5 and 6 listed, its write not made yet; block 2 lists nothing; block 3
  // lists its one record with block 1's write done.
  EXPECT_EQ(listedAtCall, (std::vector<std::size_t>{3, 3, 4}));
  EXPECT_EQ(writesAtCall, (std::vector<std::size_t>{0, 1, 1}));
  EXPECT_EQ(io.writes.size(), 2u);
}

// Another program renames a new file over USERS.BBS while the walk runs: the walk notices
// within a few tens of milliseconds, stops, and leaves the new file alone; the count is what
// went into the old one. Replaced after the last record, it is noticed before the end.
TEST_F(CreditPassFile, ReplacedFileStopsTheWalkAndTheNewFileIsLeftAlone) {
  class Replacing final : public app::RecordIo {
   public:
    Replacing(std::string from, std::string to, std::optional<std::uint64_t> at)
        : from_(std::move(from)), to_(std::move(to)), at_(at) {}
    app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
      if (at_ && offset == *at_) Replace();
      // Slow reads: the walk lasts long beyond the moment of the rename.
      ::usleep(2000);
      return RecordIo::ReadAt(fd, buffer, size, offset);
    }
    app::IoOutcome SyncData(int fd) override {
      if (!at_) Replace();
      return RecordIo::SyncData(fd);
    }

   private:
    void Replace() { EXPECT_EQ(std::rename(from_.c_str(), to_.c_str()), 0); }
    std::string from_, to_;
    std::optional<std::uint64_t> at_;
  };
  constexpr std::int64_t Count = 60 * Block;
  const std::vector<UserRecord> records = FixtureRecords(std::vector<std::int32_t>(Count, 3));
  for (const bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "after the last record" : "at the third block");
    const std::string path = Create(FileBytes(records));
    const std::string old = tree_.path("USERS.OLD");
    std::filesystem::remove(old);
    std::filesystem::create_hard_link(path, old);
    const std::vector<std::uint8_t> newBytes = FileBytes(FixtureRecords({77, 78}));
    tree_.file("USERS.NEW", newBytes);
    Replacing io(tree_.path("USERS.NEW"), path,
                 atEnd ? std::nullopt : std::optional<std::uint64_t>(OffsetOf(2 * Block + 1)));
    app::WalkOptions options;
    options.watchedPath = path;
    RecordingSink sink;
    const PassResult result = Walk(path, {CreditOperation::Add, 1}, sink, io, {}, options);
    EXPECT_TRUE(result.ok());
    EXPECT_FALSE(result.stopped);
    EXPECT_TRUE(result.replaced);
    EXPECT_FILE_BYTES(path, newBytes);
    if (atEnd) {
      EXPECT_EQ(result.changed, Count);
    } else {
      EXPECT_GE(result.changed, 3 * Block);
      EXPECT_LT(result.changed, Count) << "the walk went on with the old file";
    }
    // The old file got exactly the records counted.
    std::vector<UserRecord> expected = records;
    for (std::int64_t n = 1; n <= result.changed; ++n) app::SetUserCredit(expected[IndexOf(n)], 4);
    EXPECT_FILE_BYTES(old, FileBytes(expected));
    const std::string text = app::UsersFileReplacedText("\"USERS.BBS\"", result.changed);
    EXPECT_NE(text.find(std::to_string(result.changed) + " records had been rewritten in the old"),
              std::string::npos)
        << text;
  }
}

TEST_F(CreditPassFile, DryRunListsAndCountsAsARealRunAndWritesNothing) {
  const struct {
    const char* what;
    CreditRule rule;
    std::vector<std::int32_t> credits;
  } cases[] = {
      {"fix zero", {CreditOperation::FixZero, 0}, {1, 0, -5, 7}},
      {"add, saturating", {CreditOperation::Add, 250}, {2147483600, -100, 0}},
      {"subtract", {CreditOperation::Subtract, 100}, {kMin + 50, 30}},
      {"limit", {CreditOperation::Limit, 500}, {500, 501, -3, kMax}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bytes = FileBytes(FixtureRecords(c.credits), {9, 8, 7});
    tree_.file("dry/USERS.BBS", bytes);
    tree_.file("real/USERS.BBS", bytes);
    app::UsersFileLocation dry, real;
    dry.path = tree_.path("dry/USERS.BBS");
    real.path = tree_.path("real/USERS.BBS");

    app::WalkOptions options;
    options.dryRun = true;
    std::vector<std::int64_t> progress;
    options.progress = [&](const PassResult& soFar) { progress.push_back(soFar.total); };
    app::UsersFileOpen dryOpen = app::OpenUsersFile(dry, {}, app::LockPatience, true);
    ASSERT_TRUE(dryOpen.ok()) << dryOpen.error;
    EXPECT_EQ(::fcntl(dryOpen.fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY) << "not read-only";
    RecordingSink drySink, realSink;
    WatchedIo dryIo, realIo;
    const PassResult dryResult =
        app::WalkUserFile(std::move(dryOpen.fd), c.rule, drySink, dryIo, {}, options);

    app::UsersFileOpen realOpen = app::OpenUsersFile(real);
    ASSERT_TRUE(realOpen.ok()) << realOpen.error;
    const PassResult realResult = app::WalkUserFile(std::move(realOpen.fd), c.rule, realSink, realIo);

    EXPECT_TRUE(dryResult.ok());
    EXPECT_EQ(dryResult.total, realResult.total);
    EXPECT_EQ(dryResult.changed, realResult.changed);
    EXPECT_EQ(dryResult.clamped, realResult.clamped);
    EXPECT_EQ(dryResult.tailBytes, realResult.tailBytes);
    EXPECT_EQ(drySink.listed, realSink.listed);
    EXPECT_FALSE(realIo.writes.empty());
    EXPECT_TRUE(dryIo.writes.empty());
    EXPECT_EQ(dryIo.closes, 1);
    EXPECT_FILE_BYTES(dry.path, bytes);
    EXPECT_NE(ReadBack(real.path), bytes);
    // Told as the walk goes, counting up to the whole file.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), static_cast<std::int64_t>(c.credits.size()));
  }
}

TEST_F(CreditPassFile, RecordCountIsWholeRecordsOnly) {
  std::vector<std::uint8_t> bytes = FileBytes(FixtureRecords({1, 2, 3}), {1, 2});
  app::OpenResult opened = app::OpenExistingReadOnly(Create(bytes));
  ASSERT_TRUE(opened.fd);
  EXPECT_EQ(app::RecordsNow(opened.fd.get()), 3);
  app::OpenResult empty = app::OpenExistingReadOnly(Create({}));
  EXPECT_EQ(app::RecordsNow(empty.fd.get()), 0);
}

// ---------------------------------------------------------------------------------------------
// Opening.

bool SameEntries(const std::string& dir, const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    found.push_back(e.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end());
  return found == want;
}

TEST_F(CreditPassFile, UnopenableFileIsNamedWithTheReasonAndNothingIsCreated) {
  tree_.dir("missing");
  tree_.dir("dir/USERS.BBS");
  const struct {
    const char* what;
    std::string dir;
    const char* reason;
  } cases[] = {
      {"missing", tree_.path("missing"), "No such file or directory"},
      {"a directory", tree_.path("dir"), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app::UsersFileLocation location;
    location.dosPath = "C:\\RA\\USERS\\USERS.BBS";
    location.path = c.dir + "/USERS.BBS";
    const app::UsersFileOpen opened = app::OpenUsersFile(location);
    EXPECT_FALSE(opened.ok());
    EXPECT_FALSE(opened.fd);
    EXPECT_NE(opened.error.find("C:\\RA\\USERS\\USERS.BBS"), std::string::npos) << opened.error;
    EXPECT_NE(opened.error.find(location.path), std::string::npos) << opened.error;
    EXPECT_NE(opened.error.find(c.reason), std::string::npos) << opened.error;
  }
  EXPECT_TRUE(SameEntries(tree_.path("missing"), {}));
  EXPECT_TRUE(SameEntries(tree_.path("dir"), {"USERS.BBS"}));
  EXPECT_TRUE(std::filesystem::is_directory(tree_.path("dir/USERS.BBS")));
}

// Root may open any file for writing, so under root (as CI runs) the open is tried by a child
// that has given up root for the unprivileged "nobody" user.
std::optional<app::UsersFileOpen> OpenWithoutRoot(const app::UsersFileLocation& location) {
  if (::geteuid() != 0) return app::OpenUsersFile(location);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    constexpr uid_t Nobody = 65534;
    if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) ::_exit(3);
    const app::UsersFileOpen opened = app::OpenUsersFile(location);
    const ssize_t n = ::write(pipeFds[1], opened.error.data(), opened.error.size());
    ::_exit(n < 0 ? 4 : opened.ok() ? 1 : 0);
  }
  ::close(pipeFds[1]);
  app::UsersFileOpen result;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.error.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return result;
}

TEST_F(CreditPassFile, ReadOnlyFileIsRefusedAndLeftAlone) {
  const std::vector<std::uint8_t> bytes = FileBytes(FixtureRecords({0, 0}));
  const std::string path = Create(bytes);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // The folder must let the unprivileged child reach the file, so that only the file's own
  // mode refuses it.
  ASSERT_EQ(::chmod(std::filesystem::path(path).parent_path().c_str(), 0755), 0);
  app::UsersFileLocation location;
  location.dosPath = "C:\\RA\\USERS.BBS";
  location.path = path;
  const std::optional<app::UsersFileOpen> opened = OpenWithoutRoot(location);
  ASSERT_TRUE(opened) << "could not try the open without root";
  EXPECT_FALSE(opened->ok());
  EXPECT_NE(opened->error.find("Permission denied"), std::string::npos) << opened->error;
  EXPECT_NE(opened->error.find("C:\\RA\\USERS.BBS"), std::string::npos) << opened->error;
  EXPECT_FILE_BYTES(path, bytes);
}

// chmod 444 is how a sysop protects the file, and root's access ignores it: the mode itself
// refuses a pass, whoever runs it, naming the file and the mode. A reader (a dry run) is
// let through, with its shared lock.
TEST_F(CreditPassFile, FileItsOwnerMayNotWriteIsRefusedForAPassEvenToRoot) {
  const std::vector<std::uint8_t> bytes = FileBytes(FixtureRecords({0, 0}));
  app::UsersFileLocation location;
  location.dosPath = "C:\\RA\\USERS.BBS";
  location.path = Create(bytes);
  const struct {
    ::mode_t mode;
    const char* reason;  // nullptr: opened for a pass
  } cases[] = {
      {0444, "it is read-only (mode 0444, r--r--r--): its owner may not write it"},
      {0466, "it is read-only (mode 0466, r--rw-rw-): its owner may not write it"},
      {0400, "it is read-only (mode 0400, r--------): its owner may not write it"},
      {0644, nullptr},
      {0200, nullptr},
  };
  // Without root the system refuses such a file by itself (the test above); this is root's.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, whose access ignores the mode";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(location.path.c_str(), c.mode), 0);
    const app::UsersFileOpen pass = app::OpenUsersFile(location);
    if (c.reason == nullptr) {
      EXPECT_TRUE(pass.ok()) << pass.error;
      continue;
    }
    EXPECT_FALSE(pass.ok());
    EXPECT_EQ(pass.error, "\"C:\\RA\\USERS.BBS\" (" + location.path + "): " + c.reason);
    EXPECT_EQ(pass.reason, c.reason);
    EXPECT_FALSE(pass.fd) << "the file was left open";
    const app::UsersFileOpen dryRun =
        app::OpenUsersFile(location, {}, app::LockPatience, /*readOnly=*/true);
    EXPECT_TRUE(dryRun.ok()) << dryRun.error;
  }
  ASSERT_EQ(::chmod(location.path.c_str(), 0644), 0);
  EXPECT_FILE_BYTES(location.path, bytes);
}

TEST_F(CreditPassFile, FileTheMappingDidNotFindIsReportedAsTheMappingSaysAndNotOpened) {
  app::UsersFileLocation location;
  location.dosPath = "C:\\RA\\USERS.BBS";
  location.error = "\"C:\\RA\\USERS.BBS\": no entry USERS.BBS in /srv/ra";
  location.path = tree_.path("USERS.BBS");  // whatever is there must not be touched
  const app::UsersFileOpen opened = app::OpenUsersFile(location);
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.error, location.error);
  EXPECT_FALSE(std::filesystem::exists(location.path));
}

TEST_F(CreditPassFile, OpenedFileIsTheOneLocated) {
  const std::vector<std::uint8_t> bytes = FileBytes(FixtureRecords({3}));
  app::UsersFileLocation location;
  location.dosPath = "C:\\RA\\USERS.BBS";
  location.path = Create(bytes);
  app::UsersFileOpen opened = app::OpenUsersFile(location);
  ASSERT_TRUE(opened.ok()) << opened.error;
  RecordingSink sink;
  app::RecordIo io;
  const PassResult result =
      app::WalkUserFile(std::move(opened.fd), {CreditOperation::Add, 1}, sink, io);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(sink.listed, (std::vector<Listed>{{1, "USER 1", 3}}));
}

// --- the lock ---------------------------------------------------------------------------------

// Another open of the file, as a second program would have it, holding a lock over all of it.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path, short type = F_WRLCK, int cmd = F_OFD_SETLK)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, cmd, &lock) == 0;
  }
  ~OtherHolder() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

// A pass's wait for the lock, stretched as the tests' deadlines are: the tests that let go of
// a lock while a pass waits for it must not lose the race on a loaded machine.
std::chrono::milliseconds Patience() {
  return std::chrono::milliseconds(test_support::ScaledMs(
      static_cast<int>(std::chrono::milliseconds(app::LockPatience).count())));
}

app::UsersFileLocation LocationOf(const std::string& path) {
  app::UsersFileLocation location;
  location.dosPath = "C:\\RA\\USERS.BBS";
  location.path = path;
  return location;
}

TEST_F(CreditPassFile, FileLockedByAnotherProgramIsRefusedAfterWaitingAndLeftAlone) {
  const std::vector<std::uint8_t> bytes = FileBytes(FixtureRecords({0, 0}));
  const std::string path = Create(bytes);
  for (const short type : {short{F_WRLCK}, short{F_RDLCK}}) {
    SCOPED_TRACE(type == F_WRLCK ? "write lock" : "read lock");
    OtherHolder other(path, type);
    ASSERT_TRUE(other.held());
    const auto start = std::chrono::steady_clock::now();
    const app::UsersFileOpen opened =
        app::OpenUsersFile(LocationOf(path), {}, std::chrono::milliseconds(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300))
        << "gave up without waiting";
    EXPECT_FALSE(opened.ok());
    EXPECT_FALSE(opened.fd);
    EXPECT_TRUE(opened.inUse);
    EXPECT_EQ(opened.error, app::UsersFileInUseText(app::UsersFileName(LocationOf(path))));
    EXPECT_NE(opened.error.find(path), std::string::npos) << opened.error;
    EXPECT_NE(opened.error.find("in use by another program"), std::string::npos);
    EXPECT_NE(opened.error.find("nothing was changed"), std::string::npos);
    EXPECT_FILE_BYTES(path, bytes);
  }
}

// The record locks of the classic fcntl kind, as a DOS emulator takes them for a node, are
// respected as well: here one record held by another process.
TEST_F(CreditPassFile, RecordLockOfAnotherProcessIsRespected) {
  const std::string path = Create(FileBytes(FixtureRecords({0, 0, 0})));
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(UserRecordSize);
    lock.l_len = static_cast<off_t>(UserRecordSize);
    const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    char ignored;
    if (::read(release[0], &ignored, 1) < 0) ::_exit(2);
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  const app::UsersFileOpen refused =
      app::OpenUsersFile(LocationOf(path), {}, std::chrono::milliseconds(100));
  EXPECT_TRUE(refused.inUse) << refused.error;
  const char go = 'x';
  EXPECT_EQ(::write(release[1], &go, 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  const app::UsersFileOpen opened = app::OpenUsersFile(LocationOf(path));
  EXPECT_TRUE(opened.ok()) << opened.error;
}

TEST_F(CreditPassFile, LockLetGoWhileWaitingLetsThePassRun) {
  const std::vector<UserRecord> records = FixtureRecords({5, 6});
  const std::string path = Create(FileBytes(records));
  OtherHolder other(path);
  ASSERT_TRUE(other.held());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.Release();
  });
  app::UsersFileOpen opened = app::OpenUsersFile(LocationOf(path), {}, Patience());
  releaser.join();
  ASSERT_TRUE(opened.ok()) << opened.error;
  RecordingSink sink;
  app::RecordIo io;
  EXPECT_TRUE(app::WalkUserFile(std::move(opened.fd), {CreditOperation::Add, 1}, sink, io).ok());
  std::vector<UserRecord> expected = records;
  app::SetUserCredit(expected[0], 6);
  app::SetUserCredit(expected[1], 7);
  EXPECT_FILE_BYTES(path, FileBytes(expected));
}

TEST_F(CreditPassFile, StopRequestEndsTheWaitForTheLock) {
  const std::string path = Create(FileBytes(FixtureRecords({5})));
  OtherHolder other(path);
  ASSERT_TRUE(other.held());
  int asked = 0;
  const app::UsersFileOpen opened =
      app::OpenUsersFile(LocationOf(path), [&] { return ++asked == 3; }, Patience());
  EXPECT_FALSE(opened.ok());
  EXPECT_TRUE(opened.stopped);
  EXPECT_FALSE(opened.inUse);
  EXPECT_EQ(asked, 3);
}

// The lock is held from the open to the end of the walk: a second program is kept out all
// that time and may have the file once the walk has closed it.
TEST_F(CreditPassFile, LockIsHeldForTheWholeWalk) {
  const std::string path = Create(FileBytes(FixtureRecords(std::vector<std::int32_t>(Block + 1, 1))));
  class Probing final : public app::RecordIo {
   public:
    explicit Probing(std::string path) : path_(std::move(path)) {}
    app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                           std::uint64_t offset) override {
      OtherHolder other(path_);
      if (other.held()) ++lockedOut;
      return RecordIo::WriteAt(fd, buffer, size, offset);
    }
    app::IoOutcome Close(app::UniqueFd& file) override {
      OtherHolder other(path_);
      if (other.held()) ++lockedOut;
      return RecordIo::Close(file);
    }
    int lockedOut = 0;

   private:
    std::string path_;
  } io(path);
  app::UsersFileOpen opened = app::OpenUsersFile(LocationOf(path));
  ASSERT_TRUE(opened.ok()) << opened.error;
  RecordingSink sink;
  EXPECT_TRUE(app::WalkUserFile(std::move(opened.fd), {CreditOperation::Add, 1}, sink, io).ok());
  EXPECT_EQ(io.lockedOut, 0) << "another program got the lock during the walk";
  OtherHolder after(path);
  EXPECT_TRUE(after.held()) << "the lock outlived the walk";
}

// Two passes at once over one file: the second waits for the first, and every record ends
// with both amounts.
TEST_F(CreditPassFile, TwoPassesAtOnceLoseNoUpdate) {
  constexpr std::int64_t Count = 20 * Block;
  const std::vector<UserRecord> records = FixtureRecords(std::vector<std::int32_t>(Count, 0));
  const std::string path = Create(FileBytes(records));
  auto pass = [&](std::int32_t amount) {
    app::UsersFileOpen opened = app::OpenUsersFile(LocationOf(path), {}, Patience());
    if (!opened.ok()) return false;
    class Quiet final : public app::ListingSink {
     public:
      void Listed(std::int64_t, const UserRecord&) override {}
    } sink;
    // Slow between a block's read and its write, where the other pass would read the same
    // records and then write over this one's update.
    class Slow final : public app::RecordIo {
     public:
      app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                             std::uint64_t offset) override {
        ::usleep(1000);
        return RecordIo::WriteAt(fd, buffer, size, offset);
      }
    } io;
    return app::WalkUserFile(std::move(opened.fd), {CreditOperation::Add, amount}, sink, io).ok();
  };
  bool firstOk = false, secondOk = false;
  std::thread first([&] { firstOk = pass(100); });
  std::thread second([&] { secondOk = pass(10); });
  first.join();
  second.join();
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
  std::vector<UserRecord> expected = records;
  for (UserRecord& r : expected) app::SetUserCredit(r, 110);
  EXPECT_FILE_BYTES(path, FileBytes(expected));
}

}  // namespace
