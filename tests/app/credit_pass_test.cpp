/*
 * Runs the credit pass over real user files in a scratch folder and compares every byte of the
 * result with an expected image built separately. The helpers build patterned records. A recording
 * sink keeps what the walk lists, and a watching I/O layer counts the calls and can make a chosen
 * one fail. The walk takes over the open descriptor, and for each record it reads, lists if
 * selected, writes and then asks whether to stop; at the end it flushes and closes. Later tests
 * cover opening the file, with its refusals, and the texts shown to the user.
 */
#include "app/credit_pass.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/message_text.h"
#include "scratch_tree.h"

namespace {

using app::CreditOperation;
using app::CreditRule;
using app::PassFaultKind;
using app::PassResult;
using app::UserRecord;
using app::UserRecordSize;

// The edges of the 32-bit Credit field, where Add and Subtract must hold the value instead of
// wrapping round.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// A record whose every byte depends on its position and on the record's index, so a stray
// write, a record written at the wrong place or a byte not carried through shows up. The
// bytes after the Name's text within its field are patterned too.
UserRecord FixtureRecord(std::size_t index, std::string_view name, std::int32_t credit) {
  UserRecord record;
  for (std::size_t i = 0; i < record.size(); ++i) {
    // Byte i of record n is (31i + 17n + 5) mod 256: record 0 starts 5, 36, 67 and record 1 starts
    // 22, 53, 84. As 31 is odd, no value repeats within 256 bytes of a record, so data shifted by
    // a few bytes cannot match by chance.
    record[i] = static_cast<std::uint8_t>((i * 31 + index * 17 + 5) & 0xFF);
  }
  // Name and credit are set after the pattern, which would otherwise overwrite them.
  app::SetUserName(record, name);
  app::SetUserCredit(record, credit);
  return record;
}

// The pattern index counts from 0 but the names count from 1, as the listing does: the first
// record is "USER 1" with credits[0]. The tests rebuild the expected names from the listed numbers
// by this rule.
std::vector<UserRecord> FixtureRecords(const std::vector<std::int32_t>& credits) {
  std::vector<UserRecord> records;
  for (std::size_t i = 0; i < credits.size(); ++i) {
    records.push_back(FixtureRecord(i, "USER " + std::to_string(i + 1), credits[i]));
  }
  return records;
}

// Joins the records with no gap and puts the tail straight after them, so record n starts at (n -
// 1) * UserRecordSize. A tail shorter than a record makes a file that ends in a partial one.
std::vector<std::uint8_t> FileBytes(const std::vector<UserRecord>& records,
                                    const std::vector<std::uint8_t>& tail = {}) {
  std::vector<std::uint8_t> bytes;
  for (const UserRecord& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// A file that cannot be opened reads back as empty, so it shows up as a length difference and not
// as an error of its own.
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
  // Only the common length is compared, so neither vector is read past its end; a pure difference
  // in length has been noted above.
  const std::size_t n = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (expected[i] != actual[i]) {
      // Records are counted from 1 and offsets within a record from 0: a difference at byte
      // UserRecordSize + 3 is reported as record 2, offset 3.
      out << "first difference at byte " << i << " (record " << i / UserRecordSize + 1
          << ", offset " << i % UserRecordSize << "): " << int(actual[i]) << ", expected "
          << int(expected[i]);
      return out.str();
    }
  }
  return out.str();
}

// The vectors are compared to a plain bool, so a failure prints the first difference and not two
// dumps of whole files. The file is read once into actual_, while expected is evaluated again when
// the check fails, so pass it an expression without side effects. The do-while makes the macro one
// statement, and it can stand in an unbraced if.
#define EXPECT_FILE_BYTES(path, expected)                                        \
  do {                                                                           \
    const std::vector<std::uint8_t> actual_ = ReadBack(path);                    \
    EXPECT_TRUE(actual_ == (expected)) << FirstDifference((expected), actual_);  \
  } while (0)

// One listed record reduced to what the tests compare: its number from 1, the name as stored and
// the credit before the change.
struct Listed {
  std::int64_t number;
  std::string name;
  std::int32_t credit;
  bool operator==(const Listed&) const = default;
};

// Lets the test framework print a mismatch in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Listed& l) {
  return out << "{" << l.number << ", \"" << l.name << "\", " << l.credit << "}";
}

// Keeps the calls in the order they come. Each record is copied in full as well, so a test can
// prove that the listing saw it before the pass altered any byte.
class RecordingSink final : public app::ListingSink {
 public:
  void Listed(std::int64_t number, const UserRecord& before) override {
    listed.push_back({number, app::UserName(before), app::UserCredit(before)});
    recordsBefore.push_back(before);
  }
  // The leading :: is needed because the member function Listed hides the struct of the same name
  // inside this class.
  std::vector<::Listed> listed;
  std::vector<UserRecord> recordsBefore;
};

// The real system calls, watched; a failure can be armed for one record's read or write.
class WatchedIo : public app::RecordIo {
 public:
  app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
    // A failure is armed by exact offset, so it hits a call that starts at that byte, normally the
    // first one for a record. The real call is skipped and 0 bytes are reported as moved.
    if (failReadAt && offset == *failReadAt) return {0, failError};
    return RecordIo::ReadAt(fd, buffer, size, offset);
  }
  app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                         std::uint64_t offset) override {
    if (failWriteAt && offset == *failWriteAt) return {0, failError};
    // Noted after the check for an armed failure, so a write made to fail leaves no entry here and
    // the list holds what was passed on to the real call.
    writes.push_back({offset, size});
    return RecordIo::WriteAt(fd, buffer, size, offset);
  }
  int SyncData(int fd) override {
    ++syncs;
    // The number of writes seen at the latest flush. If it equals the final count, no write came
    // after that flush.
    syncedAfterWrites = writes.size();
    const int real = RecordIo::SyncData(fd);
    // The real flush runs even when an error is armed, so the data is in the file and only the
    // reported outcome changes.
    return syncError != 0 ? syncError : real;
  }
  int Close(app::UniqueFd& file) override {
    ++closes;
    closedAfterSync = syncs > 0;
    // The real close runs whether or not an error is armed, so the simulated failure leaks no
    // descriptor.
    const int real = RecordIo::Close(file);
    return closeError != 0 ? closeError : real;
  }

  // Byte offsets, best taken from OffsetOf. An empty optional never fires, which keeps offset 0,
  // the first record, usable as a target.
  std::optional<std::uint64_t> failReadAt, failWriteAt;
  int failError = EIO;
  int syncError = 0;
  int closeError = 0;
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;  // offset, size
  int syncs = 0;
  std::size_t syncedAfterWrites = 0;
  int closes = 0;
  bool closedAfterSync = false;
};

// The inverse of the listing's count from 1: record 1 is at 0 and record 3 at 2 * UserRecordSize.
// The cast comes before the multiplication, so the product is 64 bits wide.
std::uint64_t OffsetOf(std::int64_t number) {
  return static_cast<std::uint64_t>(number - 1) * UserRecordSize;
}

// Gives each test a scratch tree of its own, so files made by one test are not seen by the next.
class CreditPassFile : public ::testing::Test {
 protected:
  // The name is fixed, so a second call in the same test writes to the same path again.
  std::string Create(const std::vector<std::uint8_t>& bytes) {
    tree_.file("USERS.BBS", bytes);
    return tree_.path("USERS.BBS");
  }

  // Opens the file for reading and writing and moves the descriptor into the walk, which closes it
  // through io. An open that fails is recorded as a test failure, but the walk is still called.
  // Without a stop argument the predicate is empty and the walk runs to the end of the file.
  PassResult Walk(const std::string& path, const CreditRule& rule, app::ListingSink& sink,
                  app::RecordIo& io, const app::StopPredicate& stop = {}) {
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    EXPECT_EQ(opened.error, "") << path;
    return app::WalkUserFile(std::move(opened.fd), rule, sink, io, stop);
  }

  apptest::ScratchTree tree_;
};

// ---------------------------------------------------------------------------------------------
// Each operation on a small fixture: the file afterwards (every byte), the listing, the counts
// and the summary lines.

TEST_F(CreditPassFile, EachOperationRewritesExactlyTheSelectedRecords) {
  // Each row gives the credits before and after, the numbers of the records the rule selects, how
  // many results were held at a limit, and the summary. Selection does not depend on the value
  // changing: adding 0 still lists and rewrites all three records, whereas Limit 500 passes over a
  // credit of exactly 500.
  const struct {
    const char* what;
    CreditRule rule;
    std::vector<std::int32_t> before;
    std::vector<std::int32_t> after;
    std::vector<std::int64_t> listedNumbers;  // each listed with its credit before the change
    // Counts results that did not fit the field: 2147483600 + 250 is 2147483850, above 2147483647,
    // so it is held there, and kMax + 250 likewise, which makes 2. kMin + 250 fits and is not
    // counted. Lowering a credit to the rule's limit is not clamping, so the Limit rows have 0.
    std::int64_t clamped;
    std::vector<std::string> summary;
  } cases[] = {
      {"add 250", {CreditOperation::Add, 250}, {-100, 0, 7}, {150, 250, 257}, {1, 2, 3}, 0,
       {"3 Total users"}},
      {"subtract 100", {CreditOperation::Subtract, 100}, {30, 100, -5}, {-70, 0, -105}, {1, 2, 3},
       0, {"3 Total users"}},
      {"limit 500", {CreditOperation::Limit, 500}, {500, 501, -3}, {500, 500, -3}, {2}, 0,
       {"3 Total users", "1 Users had credit reduced"}},
      {"fix zero", {CreditOperation::FixZero, 0}, {1, 0, -5, 7, kMin}, {1, 1, 1, 7, 1}, {2, 3, 5},
       0, {"5 Total users", "3 Users with less than 1 credit ", "2 Users with credit balance"}},
      {"fix zero, nobody below 1", {CreditOperation::FixZero, 0}, {1, 2, kMax}, {1, 2, kMax}, {},
       0, {"3 Total users", "0 Users with less than 1 credit ", "3 Users with credit balance"}},
      {"add 0 rewrites every record", {CreditOperation::Add, 0}, {5, -5, 0}, {5, -5, 0},
       {1, 2, 3}, 0, {"3 Total users"}},
      {"subtract 0 rewrites every record", {CreditOperation::Subtract, 0}, {5, -5, 0}, {5, -5, 0},
       {1, 2, 3}, 0, {"3 Total users"}},
      {"add saturates at the top", {CreditOperation::Add, 250}, {2147483600, kMin, kMax},
       {kMax, kMin + 250, kMax}, {1, 2, 3}, 2, {"3 Total users"}},
      {"subtract saturates at the bottom", {CreditOperation::Subtract, 100}, {kMin + 50, 0, kMin},
       {kMin, -100, kMin}, {1, 2, 3}, 2, {"3 Total users"}},
      {"limit 0", {CreditOperation::Limit, 0}, {0, 1, kMax, -1}, {0, 0, 0, -1}, {2, 3}, 0,
       {"4 Total users", "2 Users had credit reduced"}},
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
    // The total covers the records walked and changed covers those selected: Limit 500 on three
    // users gives 3 and 1.
    EXPECT_EQ(result.total, static_cast<std::int64_t>(c.before.size()));
    EXPECT_EQ(result.changed, static_cast<std::int64_t>(c.listedNumbers.size()));
    EXPECT_EQ(result.clamped, c.clamped);
    // The summary is built from the walk's own counts, so this checks the two together. For
    // FixZero the last line is the difference: 5 users less 3 changed leaves 2 with a balance.
    EXPECT_EQ(app::SummaryLines(c.rule.operation, result.total, result.changed), c.summary);

    std::vector<UserRecord> expected = records;
    // Starts from the original records and replaces just the credit, so a change to any other byte
    // of a record fails the comparison.
    for (std::size_t i = 0; i < expected.size(); ++i) app::SetUserCredit(expected[i], c.after[i]);
    EXPECT_FILE_BYTES(path, FileBytes(expected));

    // Listed in file order with the values before the change; each selected record written
    // once, whole, at its own place, and no other record written at all.
    std::vector<Listed> wantListed;
    std::vector<std::pair<std::uint64_t, std::size_t>> wantWrites;
    for (std::int64_t n : c.listedNumbers) {
      // Numbers count from 1 and the vectors from 0, hence n - 1. The credit expected here is the
      // old one, since the listing is told before the change.
      wantListed.push_back({n, "USER " + std::to_string(n), c.before[n - 1]});
      wantWrites.push_back({OffsetOf(n), UserRecordSize});
    }
    EXPECT_EQ(sink.listed, wantListed);
    // Order, offset and size must all match, so a record written twice, in pieces or at a
    // neighbour's place fails even if the final bytes happen to be right.
    EXPECT_EQ(io.writes, wantWrites);
    for (std::size_t i = 0; i < sink.recordsBefore.size(); ++i) {
      EXPECT_TRUE(sink.recordsBefore[i] == records[c.listedNumbers[i] - 1])
          << "the listing got record " << c.listedNumbers[i] << " altered";
    }
    EXPECT_EQ(io.syncs, 1);
    // The single flush must come after the last write, or the final rewrites could still be lost
    // when the pass reports success.
    EXPECT_EQ(io.syncedAfterWrites, io.writes.size());
    EXPECT_EQ(io.closes, 1);
    EXPECT_TRUE(io.closedAfterSync);
  }
}

// With no record to read, the walk must end without a fault and without writing. A read that
// returns nothing at the start is the end of the file, not an error.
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
  // The credits 0, -1 and -2 are all below 1, so FixZero selects all three records and each name
  // passes through the listing. The lengths cover both ends of the field: empty and exactly
  // NameCapacity.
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
  // Only the credit is set in the expected records, so the pattern bytes behind a short name must
  // survive the rewrite.
  for (UserRecord& r : records) app::SetUserCredit(r, 1);
  EXPECT_FILE_BYTES(path, FileBytes(records));
}

// 40000 is above 32767, so a count or record number kept in a signed 16-bit integer would come out
// as -25536.
TEST_F(CreditPassFile, CountsBeyondSixteenBits) {
  constexpr std::int64_t kRecords = 40000;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kRecords * UserRecordSize);
  for (std::int64_t i = 0; i < kRecords; ++i) {
    // The credits cycle through -1, 0 and 1 with i, so adding 1 must give 0, 1 and 2; the expected
    // file below uses i % 3 for that.
    const UserRecord r = FixtureRecord(static_cast<std::size_t>(i), "U", static_cast<int>(i % 3) - 1);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  const std::string path = Create(bytes);
  // Keeps two numbers instead of a copy of each of the 40000 records. A count and a last number
  // that agree show that the numbering did not wrap.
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
    // Builds the expected file over the input bytes. Records have a fixed size, so record i covers
    // the same range as before.
    std::copy(r.begin(), r.end(), bytes.begin() + i * UserRecordSize);
  }
  EXPECT_FILE_BYTES(path, bytes);
}

// The tails run from a single byte to one byte short of a record, and one file has no whole record
// at all. A tail is reported by its size but is not counted, listed or rewritten.
TEST_F(CreditPassFile, PartialTailIsLeftExactlyAsItWas) {
  const struct {
    std::size_t records;
    std::size_t tail;
  } cases[] = {{2, 300}, {1, 1}, {3, UserRecordSize - 1}, {0, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records + " + std::to_string(c.tail) + " bytes");
    std::vector<std::int32_t> credits(c.records, 10);
    const std::vector<UserRecord> records = FixtureRecords(credits);
    std::vector<std::uint8_t> tail(c.tail);
    // A pattern that changes with each byte, starting 0xA5, 0xA4, 0xA7, so a shifted or cut tail
    // is noticed.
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
    // Matching bytes alone would not reveal a tail rewritten with its own content; the number of
    // writes does.
    EXPECT_EQ(io.writes.size(), c.records);
  }
}

// ---------------------------------------------------------------------------------------------
// Faults: the walk stops at once; what was rewritten stays rewritten and flushed, the rest is
// untouched.

TEST_F(CreditPassFile, FailedWriteStopsWithEarlierRecordsRewrittenAndLaterUntouched) {
  // The first, a middle and the last of five records, so the failure comes with nothing, something
  // and everything else already rewritten.
  for (std::int64_t k : {1, 3, 5}) {
    SCOPED_TRACE("write fails at record " + std::to_string(k));
    const std::vector<UserRecord> records = FixtureRecords({10, 20, 30, 40, 50});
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
    // The failing record counts in the total, as it was read and listed before its write was
    // tried, but not as changed. With k = 3 the total is 3 and changed is 2.
    EXPECT_EQ(result.total, k);
    EXPECT_EQ(result.changed, k - 1);
    std::vector<UserRecord> expected = records;
    // The fixture credit of record n is 10n, so after adding 1 record 2 holds 21. Records from k
    // on keep their old values.
    for (std::int64_t n = 1; n < k; ++n) app::SetUserCredit(expected[n - 1], 10 * n + 1);
    EXPECT_FILE_BYTES(path, FileBytes(expected));
    EXPECT_EQ(static_cast<std::int64_t>(sink.listed.size()), k) << "nothing is read after it";
    // This holds for k = 1 too: the flush is made even though no record was rewritten.
    EXPECT_EQ(io.syncs, 1) << "earlier rewrites are still flushed";
    EXPECT_EQ(io.closes, 1);

    const app::BoxText box = app::FaultBox(result.fault, app::SystemErrorText(result.fault.error));
    // The space after the number stops "Record 1" from matching a longer number such as 10.
    EXPECT_NE(box.text.find("Record " + std::to_string(k) + " "), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("Input/output error"), std::string::npos) << box.text;
  }
}

TEST_F(CreditPassFile, FailedReadStopsWithEarlierRecordsRewrittenAndLaterUntouched) {
  const std::vector<UserRecord> records = FixtureRecords({-1, -2, -3, -4});
  const std::string path = Create(FileBytes(records));
  RecordingSink sink;
  WatchedIo io;
  io.failReadAt = OffsetOf(3);
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, sink, io);
  EXPECT_EQ(result.fault.kind, PassFaultKind::Read);
  EXPECT_EQ(result.fault.record, 3);
  EXPECT_EQ(result.fault.error, EIO);
  // Unlike a failed write, a failed read leaves its record out of the total: record 3 was never
  // seen, so both counts stay at 2.
  EXPECT_EQ(result.total, 2);
  EXPECT_EQ(result.changed, 2);
  std::vector<UserRecord> expected = records;
  app::SetUserCredit(expected[0], 1);
  app::SetUserCredit(expected[1], 1);
  EXPECT_FILE_BYTES(path, FileBytes(expected));
  EXPECT_EQ(io.syncs, 1);
  EXPECT_EQ(io.closes, 1);
  const app::BoxText box = app::FaultBox(result.fault, app::SystemErrorText(result.fault.error));
  EXPECT_NE(box.text.find("Record 3 "), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("read"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("Input/output error"), std::string::npos) << box.text;
}

// A write may be accepted by the system and fail later, when it is flushed or the file is closed.
// Both outcomes have to reach the result, or a lost change would pass for a completed one.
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
    // Both records were written before the flush or close failed, so the count of changes stands
    // beside the fault.
    EXPECT_EQ(result.changed, 2);
    EXPECT_EQ(io.closes, 1) << "the file is closed even when the flush failed";
    const app::BoxText box = app::FaultBox(result.fault, app::SystemErrorText(result.fault.error));
    EXPECT_NE(box.text.find("Input/output error"), std::string::npos) << box.text;
  }
}

// The write to record 2 fails with EIO and the flush that follows fails with ENOSPC. The result
// must keep the first, because it names the record where the pass stopped and the flush error
// would hide that.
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

// Interrupted calls are retried and a write cut short is finished at the right place, so the
// record still comes out whole.
TEST_F(CreditPassFile, InterruptedAndShortCallsAreCompleted) {
  class Choppy final : public app::RecordIo {
   public:
    app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
      // Each odd call is interrupted and each even one gives at most 100 bytes. The walk has to
      // ask again after either, and must not take a short read in mid-file for the end of the file
      // or for a partial tail.
      if (++reads % 2 == 1) return {0, EINTR};
      return RecordIo::ReadAt(fd, buffer, std::min<std::size_t>(size, 100), offset);
    }
    app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                           std::uint64_t offset) override {
      // Calls 1, 4, 7 and so on are interrupted and the others take at most 333 bytes, less than a
      // record. To finish one, buffer and offset must both advance by what was really written, and
      // by nothing after an interruption.
      if (++writes % 3 == 1) return {0, EINTR};
      return RecordIo::WriteAt(fd, buffer, std::min<std::size_t>(size, 333), offset);
    }
    int reads = 0, writes = 0;
  } io;
  const std::vector<UserRecord> records = FixtureRecords({7, 8, 9});
  const std::vector<std::uint8_t> tail = {1, 2, 3};
  const std::string path = Create(FileBytes(records, tail));
  RecordingSink sink;
  const PassResult result = Walk(path, {CreditOperation::Subtract, 10}, sink, io);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.total, 3);
  EXPECT_EQ(result.tailBytes, 3u);
  std::vector<UserRecord> expected = records;
  // The results are 7 - 10 = -3, then -2 and -1, which is i - 3.
  for (std::size_t i = 0; i < 3; ++i) app::SetUserCredit(expected[i], static_cast<int>(i) - 3);
  EXPECT_FILE_BYTES(path, FileBytes(expected, tail));
}

TEST_F(CreditPassFile, WriteThatFailsPartWayThroughARecordSaysSo) {
  class HalfThenFail final : public app::RecordIo {
   public:
    app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                           std::uint64_t offset) override {
      // The choice goes by offset. Record 1 is written in full, the first call for record 2 takes
      // 500 bytes, and the call that should continue at UserRecordSize + 500 finds the disk full.
      if (offset < UserRecordSize) return RecordIo::WriteAt(fd, buffer, size, offset);
      if (offset == UserRecordSize) return RecordIo::WriteAt(fd, buffer, 500, offset);
      return {0, ENOSPC};
    }
  } io;
  const std::string path = Create(FileBytes(FixtureRecords({1, 2, 3})));
  RecordingSink sink;
  const PassResult result = Walk(path, {CreditOperation::Add, 1}, sink, io);
  EXPECT_EQ(result.fault.kind, PassFaultKind::Write);
  EXPECT_EQ(result.fault.record, 2);
  EXPECT_EQ(result.fault.error, ENOSPC);
  // The bytes of the earlier short write must be added up, although the failing call itself wrote
  // 0. The message depends on this number to tell an untouched record from a partly rewritten one.
  EXPECT_EQ(result.fault.bytesWritten, 500u);
  const app::BoxText box = app::FaultBox(result.fault, app::SystemErrorText(ENOSPC));
  EXPECT_NE(box.text.find("partly"), std::string::npos) << box.text;
}

// A stop request takes effect between records only: a prefix is rewritten, the rest untouched,
// and the file is still flushed and closed.
TEST_F(CreditPassFile, StopRequestEndsTheWalkBetweenRecords) {
  // Record 2 already has credit, so it is walked but not written; this separates the count of
  // records from the count of changes. Records 4 and 5 would also be selected, so they show that
  // the walk really stopped.
  const std::vector<UserRecord> records = FixtureRecords({-1, 5, -1, -1, -1});
  const std::string path = Create(FileBytes(records));
  RecordingSink sink;
  WatchedIo io;
  int asked = 0;
  std::vector<std::size_t> writesWhenAsked;
  const PassResult result = Walk(path, {CreditOperation::FixZero, 0}, sink, io, [&] {
    ++asked;
    writesWhenAsked.push_back(io.writes.size());
    // True on the third question, which comes after record 3, so exactly three records are
    // handled.
    return asked == 3;
  });
  // A stop is not a fault: the result stays ok and the separate stopped flag tells it from a pass
  // that reached the end.
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.total, 3);
  EXPECT_EQ(result.changed, 2);
  // Asked after each record, once that record's write (if any) was done.
  EXPECT_EQ(writesWhenAsked, (std::vector<std::size_t>{1, 1, 2}));
  std::vector<UserRecord> expected = records;
  app::SetUserCredit(expected[0], 1);
  app::SetUserCredit(expected[2], 1);
  EXPECT_FILE_BYTES(path, FileBytes(expected));
  EXPECT_EQ(io.syncs, 1);
  EXPECT_EQ(io.closes, 1);
}

// Walks two identical copies, one dry and one real, and compares the results with each other, so
// the dry run is held to whatever the real run does, including clamping and the tail.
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

    // The same options go to the open and to the walk. The first makes the descriptor read-only
    // and the second holds back the writes, so both calls need them.
    app::WalkOptions options;
    options.dryRun = true;
    std::vector<std::int64_t> progress;
    options.progress = [&](std::int64_t done) { progress.push_back(done); };
    app::UsersFileOpen dryOpen = app::OpenUsersFile(dry, options);
    ASSERT_TRUE(dryOpen.ok()) << dryOpen.problem;
    // Asks the system for the access mode of the open descriptor, so the check does not rest on
    // what the program says about it.
    EXPECT_EQ(::fcntl(dryOpen.fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY) << "not read-only";
    RecordingSink drySink, realSink;
    WatchedIo dryIo, realIo;
    const PassResult dryResult =
        app::WalkUserFile(std::move(dryOpen.fd), c.rule, drySink, dryIo, {}, options);

    app::UsersFileOpen realOpen = app::OpenUsersFile(real);
    ASSERT_TRUE(realOpen.ok()) << realOpen.problem;
    const PassResult realResult = app::WalkUserFile(std::move(realOpen.fd), c.rule, realSink, realIo);

    EXPECT_TRUE(dryResult.ok());
    EXPECT_EQ(dryResult.total, realResult.total);
    EXPECT_EQ(dryResult.changed, realResult.changed);
    EXPECT_EQ(dryResult.clamped, realResult.clamped);
    EXPECT_EQ(dryResult.tailBytes, realResult.tailBytes);
    EXPECT_EQ(drySink.listed, realSink.listed);
    // Guards the comparison: each row selects at least one record, so the real run must write, and
    // the empty list of the dry run then means something.
    EXPECT_FALSE(realIo.writes.empty());
    EXPECT_TRUE(dryIo.writes.empty());
    EXPECT_EQ(dryIo.closes, 1);
    EXPECT_FILE_BYTES(dry.path, bytes);
    EXPECT_NE(ReadBack(real.path), bytes);
    // Told as the walk goes, counting up to the whole file.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The last report must be the exact record count, even for files as small as these, and the
    // three tail bytes do not add to it.
    EXPECT_EQ(progress.back(), static_cast<std::int64_t>(c.credits.size()));
  }
}

// Three records and two bytes more give 3: the size is divided and the rest dropped. An empty file
// gives 0.
TEST_F(CreditPassFile, RecordCountIsWholeRecordsOnly) {
  std::vector<std::uint8_t> bytes = FileBytes(FixtureRecords({1, 2, 3}), {1, 2});
  app::OpenResult opened = app::OpenExistingReadOnly(Create(bytes));
  ASSERT_TRUE(opened.fd);
  EXPECT_EQ(app::RecordCount(opened.fd.get()), 3);
  app::OpenResult empty = app::OpenExistingReadOnly(Create({}));
  EXPECT_EQ(app::RecordCount(empty.fd.get()), 0);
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
  // One folder stays empty, so its USERS.BBS does not exist; in the other, a directory has the
  // file's name.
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
    // The message has to give the DOS path, which the user knows from the configuration, as well
    // as the Linux path that was really tried.
    EXPECT_NE(opened.problem.find("C:\\RA\\USERS\\USERS.BBS"), std::string::npos) << opened.problem;
    EXPECT_NE(opened.problem.find(location.path), std::string::npos) << opened.problem;
    EXPECT_NE(opened.problem.find(c.reason), std::string::npos) << opened.problem;
  }
  // A failed open must not leave a new empty file behind, which a later run would take for a user
  // file with no users.
  EXPECT_TRUE(SameEntries(tree_.path("missing"), {}));
  EXPECT_TRUE(SameEntries(tree_.path("dir"), {"USERS.BBS"}));
  EXPECT_TRUE(std::filesystem::is_directory(tree_.path("dir/USERS.BBS")));
}

// Root may open any file for writing, so under root (as CI runs) the open is tried by a child
// that has given up root for the unprivileged "nobody" user.
std::optional<app::UsersFileOpen> OpenWithoutRoot(const app::UsersFileLocation& location) {
  // Without root the open is tried directly. Otherwise a child process tries it and sends the
  // problem text through a pipe, as memory is not shared after the fork. The descriptor stays with
  // the child, so the result carries only the text. An empty optional means that the attempt
  // itself could not be made.
  if (::geteuid() != 0) return app::OpenUsersFile(location);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    constexpr uid_t Nobody = 65534;
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. The exit code 3 tells a failure here from a refused open.
    if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) ::_exit(3);
    const app::UsersFileOpen opened = app::OpenUsersFile(location);
    // The exit codes are 0 for a refused open, 1 for one that worked and 4 for a text that could
    // not be sent.
    const ssize_t n = ::write(pipeFds[1], opened.problem.data(), opened.problem.size());
    ::_exit(n < 0 ? 4 : opened.ok() ? 1 : 0);
  }
  ::close(pipeFds[1]);
  app::UsersFileOpen result;
  // The parent closes its own writing end first. While that was open, the read loop would never
  // see the end of the pipe and would wait for ever.
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.problem.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Codes above 1, or a child ended by a signal, say nothing about the file, so they are not
  // reported as an open result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return result;
}

TEST_F(CreditPassFile, ReadOnlyFileIsRefusedAndLeftAlone) {
  const std::vector<std::uint8_t> bytes = FileBytes(FixtureRecords({0, 0}));
  const std::string path = Create(bytes);
  // Takes away the write permission for everyone, the owner included, while reading stays allowed,
  // so the refusal comes from asking for write access.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // The folder must let the unprivileged child reach the file, so that only the file's own
  // mode refuses it.
  ASSERT_EQ(::chmod(std::filesystem::path(path).parent_path().c_str(), 0755), 0);
  app::UsersFileLocation location;
  location.dosPath = "C:\\RA\\USERS.BBS";
  location.path = path;
  const std::optional<app::UsersFileOpen> opened = OpenWithoutRoot(location);
  // Has to end the test on failure, because the lines below read the value inside the optional.
  ASSERT_TRUE(opened) << "could not try the open without root";
  EXPECT_FALSE(opened->ok());
  EXPECT_NE(opened->problem.find("Permission denied"), std::string::npos) << opened->problem;
  EXPECT_NE(opened->problem.find("C:\\RA\\USERS.BBS"), std::string::npos) << opened->problem;
  EXPECT_FILE_BYTES(path, bytes);
}

// An error set by the path mapping must be passed on word for word, and path must then be ignored
// even though it is filled in. The file does not exist beforehand, so finding it afterwards would
// show that the open had created it.
TEST_F(CreditPassFile, FileTheMappingDidNotFindIsReportedAsTheMappingSaysAndNotOpened) {
  app::UsersFileLocation location;
  location.dosPath = "C:\\RA\\USERS.BBS";
  location.error = "\"C:\\RA\\USERS.BBS\": no entry USERS.BBS in /srv/ra";
  location.path = tree_.path("USERS.BBS");  // whatever is there must not be touched
  const app::UsersFileOpen opened = app::OpenUsersFile(location);
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.problem, location.error);
  EXPECT_FALSE(std::filesystem::exists(location.path));
}

TEST_F(CreditPassFile, OpenedFileIsTheOneLocated) {
  const std::vector<std::uint8_t> bytes = FileBytes(FixtureRecords({3}));
  app::UsersFileLocation location;
  location.dosPath = "C:\\RA\\USERS.BBS";
  location.path = Create(bytes);
  app::UsersFileOpen opened = app::OpenUsersFile(location);
  ASSERT_TRUE(opened.ok()) << opened.problem;
  RecordingSink sink;
  app::RecordIo io;
  const PassResult result =
      app::WalkUserFile(std::move(opened.fd), {CreditOperation::Add, 1}, sink, io);
  EXPECT_TRUE(result.ok());
  // The credit of 3 ties the descriptor to the located file. It is the value before the addition,
  // though the pass has finished by now.
  EXPECT_EQ(sink.listed, (std::vector<Listed>{{1, "USER 1", 3}}));
}

// ---------------------------------------------------------------------------------------------
// Texts of the listing and the boxes.

TEST(CreditPassTexts, ListingLines) {
  EXPECT_EQ(app::ScanningText, "Scanning user file ...");
  EXPECT_EQ(app::PressKeyText, "Press a key to continue");
  const struct {
    std::int64_t number;
    const char* line;
  } headers[] = {
      {1, "----------------[1]--------------"},
      {7, "----------------[7]--------------"},
      {40000, "----------------[40000]--------------"},
  };
  // The rules on either side of the number keep their length, so the line grows with it: 40000
  // makes it four characters longer than 1.
  for (const auto& h : headers) EXPECT_EQ(app::BlockHeaderLine(h.number), h.line) << h.number;
  const struct {
    std::int32_t credit;
    const char* line;
  } credits[] = {
      {0, "Credit: 0"}, {7, "Credit: 7"}, {-100, "Credit: -100"},
      {kMax, "Credit: 2147483647"}, {kMin, "Credit: -2147483648"},
  };
  // kMin is the case to watch, since its positive counterpart does not fit in 32 bits: a
  // conversion that negated the value first would go wrong.
  for (const auto& c : credits) EXPECT_EQ(app::CreditLine(c.credit), c.line) << c.credit;
}

TEST(CreditPassTexts, BoxesCarryTheirNumbersAndCannotBeReshapedByAFileName) {
  const app::BoxText clamped = app::ClampedBox(2);
  EXPECT_NE(clamped.text.find("2 credits"), std::string::npos) << clamped.text;
  // The space after the word makes this a check for the singular, as "1 credits" would not match.
  EXPECT_NE(app::ClampedBox(1).text.find("1 credit "), std::string::npos);

  const app::BoxText tail = app::PartialTailBox(300);
  EXPECT_NE(tail.text.find("partial record of 300 bytes"), std::string::npos) << tail.text;
  EXPECT_NE(tail.text.find("unchanged"), std::string::npos) << tail.text;

  EXPECT_FALSE(app::NoAmountBox().text.empty());

  // A path holding the box mark-up characters must not split lines or toggle colours.
  const app::BoxText open = app::OpenFailureBox("\"C:\\A|B~C\\USERS.BBS\": Permission denied");
  // In the box text ~ switches colours and | ends a line. A path may contain both, so they must be
  // gone or replaced before the path becomes part of the text, while the reason after it stays
  // readable.
  EXPECT_EQ(open.text.find('~'), std::string::npos) << open.text;
  EXPECT_EQ(open.text.find("A|B"), std::string::npos) << open.text;
  EXPECT_NE(open.text.find("Permission denied"), std::string::npos) << open.text;

  // Checks the boxes together, as each has to fit the same window: a title that is not empty and
  // no line above MessageLineWidth.
  for (const app::BoxText& box : {clamped, tail, open, app::NoAmountBox(),
                                  app::FaultBox({PassFaultKind::Write, 9, EIO, 0}, "x")}) {
    EXPECT_FALSE(box.title.empty()) << box.text;
    std::size_t start = 0;
    for (;;) {
      // Measures the lines between the bars. For "ab|cde" the first line runs from 0 to 2 and the
      // next starts at 3, behind the bar. The last line has no bar, so it is measured to the end
      // of the text before the loop ends.
      const std::size_t bar = box.text.find('|', start);
      const std::size_t end = bar == std::string::npos ? box.text.size() : bar;
      EXPECT_LE(end - start, app::MessageLineWidth) << "a line too wide for the box: " << box.text;
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
}

}  // namespace
