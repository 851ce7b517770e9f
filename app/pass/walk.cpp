#include "app/pass/walk.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/bbs/account_rights.h"
#include "app/pass/pass_text.h"

namespace app {

// ---------------------------------------------------------------------------------------------
// File side.

IoOutcome RecordIo::ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
  if (n < 0) return {0, errno};
  return {static_cast<std::size_t>(n), 0};
}

IoOutcome RecordIo::WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
  const ssize_t n = ::pwrite(fd, buffer, size, static_cast<off_t>(offset));
  if (n < 0) return {0, errno};
  return {static_cast<std::size_t>(n), 0};
}

IoOutcome RecordIo::SyncData(int fd) { return {0, FlushFileData(fd)}; }

IoOutcome RecordIo::Close(UniqueFd& file) { return {0, file.close()}; }

CreditsRead RecordIo::ReadCredits(int fd, std::uint64_t first, std::int32_t* out,
                                  std::uint32_t* names, std::size_t count) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {0, errno};
  return ReadCreditsMapped(fd, first, out, count, static_cast<std::uint64_t>(st.st_size), names);
}

int RecordIo::FileSize(int fd, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return 0;
}

namespace {

static_assert(sizeof(UserRecord) == UserRecordSize, "records lie back to back in a block");

// Why a write cut short cannot tear a record: a pass changes only Credit, at offset 440 of a
// 1016-byte record. Both are multiples of 8, so the field is 4-byte aligned in the file and
// never crosses a page (nor a 512-byte sector); every other byte of a run is written back
// exactly as it was read. The kernel copies a write into the page cache in order, so a write
// that a kill or a full disk cuts short leaves some first bytes of the run new and the rest
// old: each record either old or new, and the new ones a prefix.
static_assert(CreditOffset % 4 == 0 && UserRecordSize % 8 == 0);

// How often, at most, the walk checks that the watched path still names the open file: about
// as often as the screen is presented.
constexpr std::chrono::milliseconds WatchInterval{30};

// Planning: credits read per call (a mapping of about 4 MB), planned changes told to the
// observer at a time, and planned changes read back at a time. Fixed buffers, so memory does
// not grow with the user base.
constexpr std::size_t PlanCredits = 4096;
constexpr std::size_t PlanTold = 4096;
constexpr std::size_t PlanReadBack = 4096;

std::uint64_t OffsetOfRecord(std::int64_t number) {
  return static_cast<std::uint64_t>(number - 1) * UserRecordSize;
}

struct Transfer {
  std::size_t bytes = 0;
  int error = 0;
};

// Reads up to size bytes at offset, stopping early only at the end of the file (or an error,
// with bytes what arrived before it).
Transfer ReadAt(RecordIo& io, int fd, std::uint8_t* buffer, std::size_t size,
                std::uint64_t offset) {
  Transfer t;
  while (t.bytes < size) {
    const IoOutcome r = io.ReadAt(fd, buffer + t.bytes, size - t.bytes, offset + t.bytes);
    if (r.error == EINTR) continue;
    if (r.error != 0) {
      t.error = r.error;
      break;
    }
    if (r.bytes == 0) break;
    t.bytes += r.bytes;
  }
  return t;
}

// One pwrite carries the whole run; the loop only finishes a write that the system cut short,
// which a regular file does not do in practice.
Transfer WriteAt(RecordIo& io, int fd, const std::uint8_t* buffer, std::size_t size,
                 std::uint64_t offset) {
  Transfer t;
  while (t.bytes < size) {
    const IoOutcome r = io.WriteAt(fd, buffer + t.bytes, size - t.bytes, offset + t.bytes);
    if (r.error == EINTR) continue;
    if (r.error != 0 || r.bytes == 0) {
      t.error = r.error != 0 ? r.error : EIO;
      break;
    }
    t.bytes += r.bytes;
  }
  return t;
}

// What one block read gave: whole records, then either the end of the file (with the bytes of
// a partial record after them) or a record that could not be read.
struct BlockRead {
  std::size_t records = 0;
  std::size_t tailBytes = 0;
  int error = 0;  // reading record `records` of the block failed
};

BlockRead ReadBlock(RecordIo& io, int fd, std::uint8_t* buffer, std::uint64_t offset,
                    std::size_t blockRecords) {
  const Transfer t = ReadAt(io, fd, buffer, blockRecords * UserRecordSize, offset);
  BlockRead got;
  got.records = t.bytes / UserRecordSize;
  if (t.error == 0) {
    got.tailBytes = t.bytes % UserRecordSize;  // short only at the end of the file
    return got;
  }
  // The block could not be read whole. The rest of it is read record by record, as a walk of
  // single records would, so the fault names the first record that cannot be read and every
  // record before it is still processed.
  for (; got.records < blockRecords; ++got.records) {
    const std::size_t at = got.records * UserRecordSize;
    const Transfer one = ReadAt(io, fd, buffer + at, UserRecordSize, offset + at);
    if (one.error != 0) {
      got.error = one.error;
      break;
    }
    if (one.bytes < UserRecordSize) {
      got.tailBytes = one.bytes;
      break;
    }
  }
  return got;
}

// Checks, on a clock, that the path the file was opened by still names it.
class PathWatch {
 public:
  PathWatch(const std::string& path, int fd)
      : path_(path), fd_(fd), next_(std::chrono::steady_clock::now() + WatchInterval) {}
  // True once the path names another file; checks only when the interval has passed.
  bool ReplacedNow() {
    if (path_.empty()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + WatchInterval;
    return PathStillNames(path_, fd_) == PathCheck::Replaced;
  }
  bool ReplacedAtEnd() const {
    return !path_.empty() && PathStillNames(path_, fd_) == PathCheck::Replaced;
  }

 private:
  const std::string& path_;
  int fd_;
  std::chrono::steady_clock::time_point next_;
};

std::int64_t RecordsNow(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::int64_t>(st.st_size) / static_cast<std::int64_t>(UserRecordSize);
}

// The bytes after the first `records` whole records, when they are fewer than a record.
std::size_t TailBytesNow(int fd, std::int64_t records) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t whole = static_cast<std::uint64_t>(records) * UserRecordSize;
  return size > whole && size - whole < UserRecordSize ? static_cast<std::size_t>(size - whole) : 0;
}

// One walk: the block buffer, the runs decided in it and the counts.
class Walk {
 public:
  Walk(int fd, RecordRule& rule, ListingSink& sink, RecordIo& io,
       const StopPredicate& stopRequested, const WalkOptions& options)
      : fd_(fd), rule_(rule), sink_(sink), io_(io), stopRequested_(stopRequested),
        options_(options),
        block_(BlockRecords), decided_(BlockRecords), changes_(BlockRecords),
        watch_(options.watchedPath, fd) {}

  PassResult Run() {
    if (Plans()) {
      RunPlanned();
    } else {
      RunBlocks();
    }
    Finish();
    return result_;
  }

 private:
  struct RunSpan {
    std::size_t start = 0;
    std::size_t length = 0;
  };

  // What a block left the walk to do.
  enum class Step {
    Next,      // read the next block
    RangeEnd,  // the block ended at the last record it was asked to reach
    Ended,     // the end of the file, a fault or a stop
  };

  // One plan: the records from its first to `last` were planned and committed (committed),
  // then the end of the file, a failure to read record last + 1, or the planRecords limit.
  struct PlanRound {
    std::int64_t last = 0;
    bool endOfFile = false;
    int error = 0;
    bool committed = false;
  };

  // The observer learns how far the changes it was told have reached the file.
  void Reached() {
    if (options_.observer != nullptr && !options_.dryRun) {
      options_.observer->Reached(result_.creditsChanged);
    }
  }

  bool Plans() const {
    return options_.observer != nullptr && !options_.dryRun && options_.observer->PlansAhead();
  }

  // Block by block, to the end of the file.
  void RunBlocks() {
    for (std::int64_t first = 1;; first += static_cast<std::int64_t>(BlockRecords)) {
      const Step step = WalkBlock(first, 0);
      Reached();
      if (options_.progress) options_.progress(result_);
      if (options_.afterBlock) options_.afterBlock();
      if (step != Step::Next) break;
      if (watch_.ReplacedNow()) {
        result_.replaced = true;
        break;
      }
    }
  }

  // Plan, commit, then the blocks of what was planned; again for what the file has beyond.
  void RunPlanned() {
    for (std::int64_t from = 1;;) {
      const PlanRound round = PlanFrom(from);
      if (!round.committed) return;
      expected_ = std::max(expected_, round.last);
      for (std::int64_t first = from; first <= round.last;
           first += static_cast<std::int64_t>(BlockRecords)) {
        const Step step = WalkBlock(first, round.last);
        Reached();
        if (options_.progress) options_.progress(result_);
        if (options_.afterBlock) options_.afterBlock();
        if (step == Step::Ended) return;
        if (watch_.ReplacedNow()) {
          result_.replaced = true;
          return;
        }
      }
      result_.total = round.last;
      if (round.error != 0) {
        result_.fault = {PassFaultKind::Read, round.last + 1, round.error, 0};
        return;
      }
      // A plan that found no record where the file seemed to go on ends the walk as well:
      // planning it again would find the same.
      if (round.endOfFile && (RecordsNow(fd_) <= round.last || round.last < from)) {
        result_.tailBytes = TailBytesNow(fd_, round.last);
        return;
      }
      // The plan stopped at its limit, or the file grew since it was planned.
      if (StopAsked()) return;
      from = round.last + 1;
    }
  }

  // Reads the Credit of each record from `from` on, asks the rule's plan of each, tells the
  // observer every planned change and has it commit them; nothing is written here. Not
  // committed when the observer refused (a fault), a stop was asked for or the file was
  // replaced: then none of these records is written.
  PlanRound PlanFrom(std::int64_t from) {
    PlanRound round;
    round.last = from - 1;
    std::int64_t firstPlanned = 0;
    int refused = 0;
    told_.clear();
    const std::size_t limit = options_.planRecords;
    for (;;) {
      std::size_t want = PlanCredits;
      if (limit != 0) {
        want = std::min(want, limit - static_cast<std::size_t>(round.last - (from - 1)));
        if (want == 0) break;
      }
      const CreditsRead got = io_.ReadCredits(fd_, static_cast<std::uint64_t>(round.last),
                                              credits_.data(), names_.data(), want);
      for (std::size_t k = 0; k < got.records && refused == 0; ++k) {
        const std::int64_t number = round.last + 1 + static_cast<std::int64_t>(k);
        const std::optional<std::int32_t> after = rule_.Plan(number, credits_[k], names_[k]);
        // A record written back with the credit it holds changes nothing to take back.
        if (!after || *after == credits_[k]) continue;
        if (firstPlanned == 0) firstPlanned = number;
        if (told_.size() == PlanTold) refused = Tell();
        told_.push_back({number, credits_[k], *after, names_[k]});
      }
      round.last += static_cast<std::int64_t>(got.records);
      if (refused != 0) break;
      if (got.error != 0) {
        round.error = got.error;
        break;
      }
      if (got.records < want) {
        round.endOfFile = true;
        break;
      }
    }
    if (refused == 0) refused = Tell();
    result_.total = from - 1;
    if (refused == 0) {
      // Asked before the commit: what was told but not committed does not count.
      if (StopAsked()) return round;
      if (watch_.ReplacedNow()) {
        result_.replaced = true;
        return round;
      }
      if (firstPlanned != 0) refused = options_.observer->Commit();
    }
    if (refused != 0) {
      // Nothing from the first planned record on was written.
      result_.fault = {PassFaultKind::Observer, firstPlanned, refused, 0};
      result_.total = firstPlanned;
      return round;
    }
    planPos_ = planCount_ = 0;
    planDone_ = firstPlanned == 0;
    planError_ = 0;
    round.committed = true;
    return round;
  }

  // Tells the observer the planned changes held, run by run, and lets go of them.
  int Tell() {
    std::size_t start = 0;
    for (std::size_t i = 1; i <= told_.size(); ++i) {
      if (i < told_.size() && told_[i].number == told_[i - 1].number + 1) continue;
      const int refused = options_.observer->BeforeWrite(
          std::span<const RecordChange>(told_.data() + start, i - start));
      if (refused != 0) return refused;
      start = i;
    }
    told_.clear();
    return 0;
  }

  // The next planned change not yet met, or nullptr past the last (planError_ set when the
  // plan could not be read back).
  const RecordChange* NextPlanned() {
    if (planPos_ == planCount_ && !planDone_) {
      planPos_ = 0;
      if (const int err = options_.observer->ReadPlan(plan_, planCount_); err != 0) {
        planError_ = err;
        planCount_ = 0;
        planDone_ = true;
      } else if (planCount_ == 0) {
        planDone_ = true;
      }
    }
    return planPos_ < planCount_ ? &plan_[planPos_] : nullptr;
  }

  // The index of the first record of the block whose decision is not what was planned for
  // it, or `records` when all are.
  std::size_t CheckAgainstPlan(std::size_t records) {
    for (std::size_t i = 0; i < records; ++i) {
      const RecordChange* next = NextPlanned();
      if (planError_ != 0) return i;
      const std::int64_t number = Number(i);
      if (next != nullptr && next->number < number) return i;  // a planned record never met
      const bool planned = next != nullptr && next->number == number;
      if (!Changes(i)) {
        if (planned) return i;
        continue;
      }
      if (!planned || !(*next == changes_[i])) return i;
      ++planPos_;
    }
    return records;
  }

  std::uint8_t* Bytes(std::size_t index) { return block_[index].data(); }
  std::int64_t Number(std::size_t index) const {
    return first_ + static_cast<std::int64_t>(index);
  }
  // The walk stops at block index `index`: total counts the records before it and that one.
  void StopAt(std::size_t index) { result_.total = Number(index); }

  // Reads the block starting at record `first` (up to record `last`, when not 0), decides
  // each of its records, has the observer commit the block's runs (or checks them against
  // the plan), lists them and writes them. A stop is honoured between blocks: every record
  // listed is then in the file (the listing of a block is whole before its first write, which
  // is where a face shows it).
  Step WalkBlock(std::int64_t first, std::int64_t last) {
    first_ = first;
    runs_.clear();
    const std::size_t want =
        last == 0 ? BlockRecords
                  : std::min(BlockRecords, static_cast<std::size_t>(last - first + 1));
    const BlockRead got = ReadBlock(io_, fd_, Bytes(0), OffsetOfRecord(first), want);
    for (std::size_t i = 0; i < got.records; ++i) {
      decided_[i] = rule_.Decide(Number(i), block_[i]);
      if (!decided_[i]) continue;
      changes_[i] = {Number(i), UserCredit(block_[i]), decided_[i]->credit,
                     UserNameCheck(block_[i])};
    }
    // Planned: only records up to the first that is not as planned go out.
    std::size_t upTo = Plans() ? CheckAgainstPlan(got.records) : got.records;
    // Nor any record the file no longer holds: a write there would grow the file again.
    bool cut = false;
    if (!options_.dryRun && upTo > 0) {
      const std::size_t holds = RecordsHeld(got.records);
      if (holds < upTo) {
        upTo = holds;
        cut = true;
      }
    }
    for (std::size_t i = 0; i < upTo; ++i) {
      if (!decided_[i]) continue;
      if (!runs_.empty() && runs_.back().start + runs_.back().length == i) {
        ++runs_.back().length;
      } else {
        runs_.push_back({i, 1});
      }
    }
    if (!runs_.empty() && !Plans() && !options_.dryRun && options_.observer != nullptr &&
        !Commit()) {
      return Step::Ended;
    }
    // Listed as they are, then their new credits put in: a commit that failed lists nothing.
    for (const RunSpan& run : runs_) {
      for (std::size_t k = run.start; k < run.start + run.length; ++k) {
        sink_.Listed(Number(k), block_[k]);
        SetUserCredit(block_[k], decided_[k]->credit);
      }
    }
    if (options_.beforeWrites) options_.beforeWrites();
    if (!WriteRuns()) return Step::Ended;
    if (cut) {
      result_.fault = {PassFaultKind::CutShort, Number(upTo), 0, 0};
      StopAt(upTo);
      return Step::Ended;
    }
    if (upTo < got.records) {
      result_.fault = planError_ != 0
                          ? PassFault{PassFaultKind::Observer, Number(upTo), planError_, 0}
                          : PassFault{PassFaultKind::Changed, Number(upTo), 0, 0};
      StopAt(upTo);
      return Step::Ended;
    }
    result_.total = first_ - 1 + static_cast<std::int64_t>(got.records);
    if (got.error != 0) {
      result_.fault = {PassFaultKind::Read, first + static_cast<std::int64_t>(got.records),
                       got.error, 0};
      return Step::Ended;
    }
    if (got.records < want) {
      // End of file. A short tail is not a record: it is left exactly as it is.
      result_.tailBytes = got.tailBytes;
      if (!options_.dryRun && result_.total < expected_) {
        // The file ends before the records it had when the walk started (or were planned):
        // another program cut it short. Never a walk that went through.
        result_.fault = {PassFaultKind::CutShort, result_.total + 1, 0, 0};
      }
      return Step::Ended;
    }
    if (last != 0 && first + static_cast<std::int64_t>(want) - 1 == last) return Step::RangeEnd;
    return StopAsked() ? Step::Ended : Step::Next;
  }

  // The block's runs, in order; false when a fault ends the walk. With a face that shows slow
  // writes, the first writes of the walk (nothing is known of the disk yet) run on a helper
  // thread while this one waits options.slowWrite for them and, if they are not done by
  // then, has the face show the block; later writes, after writes that took that long, have
  // it show the block before they start. A fast disk never calls the face, and costs a clock reading per
  // block: no thread hand-off per block, which would cost more than the block's write.
  bool WriteRuns() {
    if (runs_.empty() || options_.dryRun || !options_.slowWrites) return WriteAllRuns();
    bool ok = true;
    if (!wrote_) {
      wrote_ = true;
      const auto start = std::chrono::steady_clock::now();
      ok = WriteAllRunsWatched();
      lastWritesSlow_ = std::chrono::steady_clock::now() - start >= options_.slowWrite;
      return ok;
    }
    if (lastWritesSlow_) options_.slowWrites();
    const auto start = std::chrono::steady_clock::now();
    ok = WriteAllRuns();
    lastWritesSlow_ = std::chrono::steady_clock::now() - start >= options_.slowWrite;
    return ok;
  }

  bool WriteAllRuns() {
    for (const RunSpan& run : runs_) {
      if (!WriteRun(run)) return false;
    }
    return true;
  }

  // WriteAllRuns on a helper thread, this one waiting for it. While the helper writes, this
  // thread only calls the face, which touches nothing of the walk; the join hands the walk's
  // state back. A system that cannot start a thread gets the writes here, unwatched.
  bool WriteAllRunsWatched() {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool ok = true;
    std::thread writer;
    try {
      writer = std::thread([&] {
        const bool wrote = WriteAllRuns();
        std::lock_guard<std::mutex> lock(mutex);
        ok = wrote;
        done = true;
        finished.notify_one();
      });
    } catch (const std::system_error&) {
      return WriteAllRuns();
    }
    bool slow = false;
    {
      std::unique_lock<std::mutex> lock(mutex);
      slow = !finished.wait_for(lock, options_.slowWrite, [&] { return done; });
    }
    if (slow) options_.slowWrites();
    writer.join();
    return ok;
  }

  // Every run of the block is told, then committed: none of them is in the file yet. Records
  // written back with the credit they hold are not told: they change nothing.
  bool Commit() {
    WriteObserver& observer = *options_.observer;
    std::size_t told = 0;
    for (const RunSpan& run : runs_) {
      for (std::size_t i = run.start; i < run.start + run.length;) {
        if (!Changes(i)) {
          ++i;
          continue;
        }
        std::size_t end = i + 1;
        while (end < run.start + run.length && Changes(end)) ++end;
        const int refused =
            observer.BeforeWrite(std::span<const RecordChange>(&changes_[i], end - i));
        if (refused != 0) return Refused(i, refused);
        told += end - i;
        i = end;
      }
    }
    if (told == 0) return true;
    if (const int refused = observer.Commit(); refused != 0) return Refused(runs_.front().start, refused);
    return true;
  }

  // Whether block index i was decided and its credit changes.
  bool Changes(std::size_t i) const {
    return decided_[i] && changes_[i].after != changes_[i].before;
  }

  // How many of the block's first `records` records the file still holds whole (all of them
  // when its size cannot be told: then the write itself reports the trouble).
  std::size_t RecordsHeld(std::size_t records) {
    std::uint64_t size = 0;
    if (io_.FileSize(fd_, size) != 0) return records;
    const std::uint64_t whole = size / UserRecordSize;
    const auto before = static_cast<std::uint64_t>(first_ - 1);
    if (whole <= before) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(whole - before, records));
  }

  bool Refused(std::size_t index, int error) {
    result_.fault = {PassFaultKind::Observer, Number(index), error, 0};
    StopAt(index);
    return false;
  }

  bool StopAsked() {
    if (stopRequested_ && stopRequested_()) {
      result_.stopped = true;
      return true;
    }
    return false;
  }

  // Writes the run, its new credits in place, with one pwrite; false when a fault ends the
  // walk.
  bool WriteRun(const RunSpan& r) {
    const std::size_t start = r.start;
    const std::size_t length = r.length;
    const std::int64_t firstNumber = Number(start);
    if (options_.dryRun) {
      // Counted as a real walk would count it; nothing reaches the file.
      Written(start, length);
      return true;
    }
    const Transfer run =
        WriteAt(io_, fd_, Bytes(start), length * UserRecordSize, OffsetOfRecord(firstNumber));
    if (run.error == 0) {
      Written(start, length);
      return true;
    }
    // Find the exact record that cannot be written. Those the failed write covered whole are
    // in the file; from the first it did not, the records are written one at a time. Each
    // rewrite puts the same bytes in the same place, so writing a record again is harmless.
    const std::size_t whole = run.bytes / UserRecordSize;
    for (std::size_t k = whole; k < length; ++k) {
      const std::size_t index = start + k;
      const Transfer one =
          WriteAt(io_, fd_, Bytes(index), UserRecordSize, OffsetOfRecord(Number(index)));
      if (one.error != 0) {
        std::size_t known = one.bytes;
        if (k == whole) known = std::max(known, run.bytes % UserRecordSize);
        result_.fault = {PassFaultKind::Write, Number(index), one.error, known};
        faultChanges_ = Changes(index);
        Written(start, k);
        StopAt(index);
        return false;
      }
    }
    // Every record went out on its own: the failure did not last.
    Written(start, length);
    return true;
  }

  // Of a run from block index start, the first `done` are in the file.
  void Written(std::size_t start, std::size_t done) {
    result_.changed += static_cast<std::int64_t>(done);
    for (std::size_t k = 0; k < done; ++k) {
      if (decided_[start + k]->clamped) ++result_.clamped;
      if (Changes(start + k)) ++result_.creditsChanged;
    }
  }

  // Whatever ended the walk, what was rewritten goes to storage before the file is let go.
  // An observer keeping a journal flushes first: once the changes are on disk, so is what
  // takes them back.
  void Finish() {
    WriteObserver* observer = options_.observer;
    if (observer != nullptr) {
      // A write cut short may have left its record's new credit in the file.
      const bool cutShort = result_.fault.kind == PassFaultKind::Write;
      const std::int64_t rewritten = result_.changed + (cutShort ? 1 : 0);
      observer->Reached(result_.creditsChanged + (cutShort && faultChanges_ ? 1 : 0));
      if (const int err = observer->BeforeSync(rewritten); err != 0 && result_.ok()) {
        result_.fault = {PassFaultKind::ObserverSync, 0, err, 0};
      }
    }
    // The users file's own flush is the graver failure: it is reported over the journal's.
    const bool onlyJournalUnsaved = result_.fault.kind == PassFaultKind::ObserverSync;
    if (const IoOutcome sync = options_.dryRun ? IoOutcome{} : io_.SyncData(fd_);
        !sync.ok() && (result_.ok() || onlyJournalUnsaved)) {
      result_.fault = {PassFaultKind::Sync, 0, sync.error, 0};
    }
    const bool walkedThrough =
        (result_.ok() || result_.fault.kind == PassFaultKind::ObserverSync) && !result_.stopped;
    if (walkedThrough && !result_.replaced && watch_.ReplacedAtEnd()) result_.replaced = true;
    // Whether the observer manages to note the end changes nothing in the file: ignored.
    if (observer != nullptr && walkedThrough && !result_.replaced) observer->Completed();
  }

  const int fd_;
  RecordRule& rule_;
  ListingSink& sink_;
  RecordIo& io_;
  const StopPredicate& stopRequested_;
  const WalkOptions& options_;
  std::vector<UserRecord> block_;  // one buffer for the whole walk
  std::vector<std::optional<CreditChange>> decided_;
  std::vector<RecordChange> changes_;
  std::vector<RunSpan> runs_;
  // Planning: the credits being planned, the planned changes not yet told, and those read
  // back with how far the blocks have met them.
  std::vector<std::int32_t> credits_ = std::vector<std::int32_t>(Plans() ? PlanCredits : 0);
  std::vector<std::uint32_t> names_ = std::vector<std::uint32_t>(Plans() ? PlanCredits : 0);
  bool faultChanges_ = false;  // the record of a Write fault changes its credit
  std::vector<RecordChange> told_;
  std::vector<RecordChange> plan_ = std::vector<RecordChange>(Plans() ? PlanReadBack : 0);
  std::size_t planPos_ = 0;
  std::size_t planCount_ = 0;
  bool planDone_ = true;
  int planError_ = 0;
  PathWatch watch_;
  bool wrote_ = false;           // a block's writes have been made (WriteRuns)
  bool lastWritesSlow_ = false;  // and the last of them took options.slowWrite or longer
  PassResult result_;
  std::int64_t first_ = 1;  // number of the block's first record
  // The records the file held when the walk started, or that a plan found since: a file that
  // ends before them was cut short under the walk.
  std::int64_t expected_ = RecordsNow(fd_);
};

}  // namespace

std::optional<CreditChange> OperationRule::Decide(std::int64_t, const UserRecord& record) {
  const std::int32_t credit = UserCredit(record);
  if (!Selects(rule_, credit)) return std::nullopt;
  return Apply(rule_, credit);
}

std::optional<std::int32_t> OperationRule::Plan(std::int64_t, std::int32_t credit, std::uint32_t) {
  if (!Selects(rule_, credit)) return std::nullopt;
  return Apply(rule_, credit).credit;
}

PassResult WalkUserFile(UniqueFd file, const CreditRule& rule, ListingSink& sink, RecordIo& io,
                        const StopPredicate& stopRequested, const WalkOptions& options) {
  OperationRule operation(rule);
  return WalkUserFile(std::move(file), operation, sink, io, stopRequested, options);
}

PassResult WalkUserFile(UniqueFd file, RecordRule& rule, ListingSink& sink, RecordIo& io,
                        const StopPredicate& stopRequested, const WalkOptions& options) {
  PassResult result = Walk(file.get(), rule, sink, io, stopRequested, options).Run();
  if (const IoOutcome closed = io.Close(file); !closed.ok() && result.ok()) {
    result.fault = {PassFaultKind::Close, 0, closed.error, 0};
  }
  return result;
}

UsersFileOpen OpenUsersFile(const UsersFileLocation& location, const StopPredicate& stop,
                            std::chrono::milliseconds lockPatience, bool readOnly) {
  UsersFileOpen opened;
  if (!location.ok()) {
    opened.error = opened.file = location.error;
    return opened;
  }
  OpenResult result = OpenBbsFile(location.path, !readOnly);
  if (!result.ok()) {
    opened.file = UsersFileName(location);
    opened.reason = result.error;
    opened.error = opened.file + ": " + opened.reason;
    return opened;
  }
  // A file its owner may not write is one the sysop protected (chmod 444): root's access
  // ignores the mode bits, so the mode itself is asked, whoever runs the program. A reader
  // (a dry run) is not writing and is let through.
  if (!readOnly) {
    struct stat st {};
    if (::fstat(result.fd.get(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
      opened.file = UsersFileName(location);
      opened.reason = ReadOnlyModeText(st.st_mode);
      opened.error = opened.file + ": " + opened.reason;
      return opened;
    }
  }
  // Before the first read, and held until the file is closed: a second pass over the same
  // file (another copy of this program, one from cron) waits here instead of losing updates.
  switch (LockWholeFile(result.fd.get(), lockPatience, stop, readOnly)) {
    case LockOutcome::Locked:
    case LockOutcome::Unsupported: break;  // such a file system cannot be guarded: as before
    case LockOutcome::Busy:
      opened.file = UsersFileName(location);
      opened.error = UsersFileInUseText(opened.file);
      opened.inUse = true;
      return opened;
    case LockOutcome::Stopped:
      opened.file = UsersFileName(location);
      opened.error = opened.file + ": not opened, the program was told to stop";
      opened.stopped = true;
      return opened;
  }
  opened.fd = std::move(result.fd);
  return opened;
}

std::int64_t RecordCount(int fd) { return RecordsNow(fd); }
}  // namespace app
