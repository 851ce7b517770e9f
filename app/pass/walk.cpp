// The block loop: windows read whole, decided, committed, then written block by block.
#include "app/pass/walk.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "app/pass/path_watch.h"
#include "app/pass/size_check.h"
#include "app/pass/slow_writes.h"

namespace app {

namespace {

static_assert(sizeof(UserRecord) == UserRecordSize, "records lie back to back in a window");

// Why a write cut short cannot tear a record: a pass changes only Credit, at offset 440 of a
// 1016-byte record. Both are multiples of 8, so the field is 4-byte aligned in the file and
// never crosses a page (nor a 512-byte sector); every other byte of a block's write is written
// back exactly as it was read. The kernel copies a write into the page cache in order, so a
// write that a kill or a full disk cuts short leaves some first bytes of it new and the rest
// old: each record either old or new, and the new ones a prefix.
static_assert(CreditOffset % 4 == 0 && UserRecordSize % 8 == 0);

std::uint64_t OffsetOfRecord(std::int64_t number) {
  return static_cast<std::uint64_t>(number - 1) * UserRecordSize;
}

std::size_t WindowOf(const WalkOptions& options) {
  if (options.windowRecords != 0) return options.windowRecords;
  if (options.observer != nullptr && !options.dryRun) {
    if (const std::size_t records = options.observer->WindowRecords(); records != 0) {
      return records;
    }
  }
  return BlockRecords;
}

// One walk: the window's buffer, what was decided in it and the counts.
class Walk {
 public:
  Walk(int fd, RecordRule& rule, ListingSink& sink, RecordIo& io,
       const StopPredicate& stopRequested, const WalkOptions& options)
      : fd_(fd), rule_(rule), sink_(sink), io_(io), stopRequested_(stopRequested),
        options_(options), observer_(options.dryRun ? nullptr : options.observer),
        window_(WindowOf(options)), block_(std::min(window_, BlockRecords)),
        buffer_(window_ * UserRecordSize),
        records_(reinterpret_cast<UserRecord*>(buffer_.data())), decided_(window_),
        changes_(std::make_unique<bool[]>(window_)),
        slow_(options.dryRun ? noFace_ : options.slowWrites, options.slowWrite),
        watch_(options.watchedPath, fd) {}

  PassResult Run() {
    while (WalkWindow()) {
    }
    Finish();
    return result_;
  }

 private:
  std::uint8_t* Bytes(std::size_t index) { return records_[index].data(); }
  std::int64_t Number(std::size_t index) const {
    return first_ + static_cast<std::int64_t>(index);
  }

  // Reads the window from record first_, decides each record, has the observer commit its
  // changes and writes it block by block. False once the walk ends in it.
  bool WalkWindow() {
    const RecordsRead got =
        ReadRecords(io_, fd_, Bytes(0), OffsetOfRecord(first_), window_, UserRecordSize);
    std::size_t firstSelected = got.records;
    for (std::size_t i = 0; i < got.records; ++i) {
      decided_[i] = rule_.Decide(Number(i), records_[i]);
      changes_[i] = decided_[i] && decided_[i]->credit != UserCredit(records_[i]);
      if (decided_[i] && firstSelected == got.records) firstSelected = i;
    }
    std::size_t holds = got.records;
    if (firstSelected < got.records && !options_.dryRun) {
      if (observer_ != nullptr) {
        // A stop asked for before anything is committed writes nothing at all.
        if (first_ == 1 && StopAsked()) return false;
        if (!Commit(got.records, firstSelected)) return EndBlock(false);
      }
      // The commit's flush takes a while: the file may have been cut short meanwhile.
      holds = RecordsHeld(io_, fd_, first_, got.records);
    }
    for (std::size_t from = 0;; from += block_) {
      const std::size_t end = std::min(from + block_, got.records);
      const bool full = end - from == block_;
      const std::size_t upTo = std::min(end, std::max(holds, from));
      ListBlock(sink_, Number(from), &records_[from], &decided_[from], upTo - from,
                options_.beforeWrites);
      if (!WriteBlock(from, upTo)) return EndBlock(false);
      if (upTo < end) {
        result_.fault = {PassFaultKind::CutShort, Number(upTo), 0, 0};
        result_.total = Number(upTo);
        return EndBlock(false);
      }
      result_.total = Number(end) - 1;
      if (!full) {
        if (got.error != 0) {
          result_.fault = {PassFaultKind::Read, Number(end), got.error, 0};
        } else {
          // End of file. A short tail is not a record: it is left exactly as it is.
          result_.tailBytes = got.tailBytes;
          if (!options_.dryRun && result_.total < expected_) {
            // The file ends before the records it had when the walk started: another program
            // cut it short. Never a walk that went through.
            result_.fault = {PassFaultKind::CutShort, result_.total + 1, 0, 0};
          }
        }
        return EndBlock(false);
      }
      if (StopAsked()) return EndBlock(false);
      if (!EndBlock(true)) return false;
      if (end == window_) break;
    }
    first_ += static_cast<std::int64_t>(got.records);
    return true;
  }

  // After each block: the observer, the face and the path's watch have their turn. False
  // when the walk ends there.
  bool EndBlock(bool goesOn) {
    if (observer_ != nullptr) observer_->Reached(result_.creditsChanged);
    if (options_.progress) options_.progress(result_);
    if (options_.afterBlock) options_.afterBlock();
    if (!goesOn) return false;
    if (watch_.ReplacedNow()) {
      result_.replaced = true;
      return false;
    }
    return true;
  }

  bool StopAsked() {
    if (stopRequested_ && stopRequested_()) {
      result_.stopped = true;
      return true;
    }
    return false;
  }

  // Every run of changed records of the window's first `records` is told, then committed:
  // none of them is in the file yet. Records written back with the credit they hold are not
  // told: they change nothing. A refusal names the first record that would have been written.
  bool Commit(std::size_t records, std::size_t firstSelected) {
    const bool names = observer_->KeepsNameChecks();
    told_.clear();
    bool any = false;
    for (std::size_t i = 0; i <= records; ++i) {
      if (i < records && changes_[i]) {
        told_.push_back({Number(i), UserCredit(records_[i]), decided_[i]->credit,
                         names ? UserNameCheck(records_[i]) : 0});
        continue;
      }
      if (told_.empty()) continue;
      any = true;
      if (const int refused = observer_->BeforeWrite(told_); refused != 0) {
        return Refused(static_cast<std::size_t>(told_.front().number - first_), refused);
      }
      told_.clear();
    }
    if (!any) return true;
    if (const int refused = observer_->Commit(); refused != 0) {
      return Refused(firstSelected, refused);
    }
    return true;
  }

  bool Refused(std::size_t index, int error) {
    result_.fault = {PassFaultKind::Observer, Number(index), error, 0};
    result_.total = Number(index);
    return false;
  }

  // The block's selected records among [from, to) with one write, from the first to the
  // last; false when a fault ends the walk.
  bool WriteBlock(std::size_t from, std::size_t to) {
    std::size_t a = from;
    while (a < to && !decided_[a]) ++a;
    if (a == to) return true;
    std::size_t b = to;
    while (!decided_[b - 1]) --b;
    if (options_.dryRun) {
      // Counted as a real walk would count it; nothing reaches the file.
      CountWritten(result_, &decided_[a], &changes_[a], b - a);
      return true;
    }
    wrote_ = true;
    return slow_.Run([&] { return WriteSpan(a, b); });
  }

  bool WriteSpan(std::size_t a, std::size_t b) {
    const Transfer span =
        WriteFully(io_, fd_, Bytes(a), (b - a) * UserRecordSize, OffsetOfRecord(Number(a)));
    if (span.error == 0) {
      CountWritten(result_, &decided_[a], &changes_[a], b - a);
      return true;
    }
    // Find the exact record that cannot be written. Those the failed write covered whole are
    // in the file; from the first it did not, the selected records are written one at a time.
    // Each rewrite puts the same bytes in the same place, so writing a record again is harmless.
    const std::size_t whole = a + span.bytes / UserRecordSize;
    for (std::size_t k = whole; k < b; ++k) {
      if (!decided_[k]) continue;
      const Transfer one =
          WriteFully(io_, fd_, Bytes(k), UserRecordSize, OffsetOfRecord(Number(k)));
      if (one.error != 0) {
        std::size_t known = one.bytes;
        if (k == whole) known = std::max(known, span.bytes % UserRecordSize);
        result_.fault = {PassFaultKind::Write, Number(k), one.error, known};
        faultChanges_ = changes_[k];
        CountWritten(result_, &decided_[a], &changes_[a], k - a);
        result_.total = Number(k);
        return false;
      }
    }
    // Every record went out on its own: the failure did not last.
    CountWritten(result_, &decided_[a], &changes_[a], b - a);
    return true;
  }

  // Whatever ended the walk, what was rewritten goes to storage before the file is let go,
  // after the observer noted how far the walk got.
  void Finish() {
    if (observer_ != nullptr) {
      // A write cut short may have left its record's new credit in the file.
      const bool cutShort = result_.fault.kind == PassFaultKind::Write;
      const std::int64_t rewritten = result_.changed + (cutShort ? 1 : 0);
      observer_->Reached(result_.creditsChanged + (cutShort && faultChanges_ ? 1 : 0));
      if (const int err = observer_->BeforeSync(rewritten); err != 0 && result_.ok()) {
        result_.fault = {PassFaultKind::ObserverSync, 0, err, 0};
      }
    }
    // Nothing written, nothing to flush.
    if (wrote_) NoteFinalFlush(result_, io_.SyncData(fd_));
    const bool through = WalkedThrough(result_);
    if (through && !result_.replaced && watch_.ReplacedAtEnd()) result_.replaced = true;
    // Whether the observer manages to note the end changes nothing in the file: ignored.
    if (observer_ != nullptr && through && !result_.replaced) observer_->Completed();
  }

  const int fd_;
  RecordRule& rule_;
  ListingSink& sink_;
  RecordIo& io_;
  const StopPredicate& stopRequested_;
  const WalkOptions& options_;
  WriteObserver* const observer_;
  const std::size_t window_;
  const std::size_t block_;  // a window smaller than a block is a block
  // One buffer for the whole walk, filled only by reads, seen as records.
  RecordBuffer buffer_;
  UserRecord* const records_;
  std::vector<std::optional<CreditChange>> decided_;
  std::unique_ptr<bool[]> changes_;  // decided, and the credit is another
  std::vector<RecordChange> told_;   // the run being told
  const std::function<void()> noFace_;
  SlowWrites slow_;
  PathWatch watch_;
  bool wrote_ = false;         // a write of the users file was made
  bool faultChanges_ = false;  // the record of a Write fault changes its credit
  PassResult result_;
  std::int64_t first_ = 1;  // number of the window's first record
  // The records the file held when the walk started: a file that ends before them was cut
  // short under the walk.
  const std::int64_t expected_ = RecordsNow(fd_);
};

}  // namespace

std::optional<CreditChange> OperationRule::Decide(std::int64_t, const UserRecord& record) {
  const std::int32_t credit = UserCredit(record);
  if (!Selects(rule_, credit)) return std::nullopt;
  return Apply(rule_, credit);
}

PassResult WalkUserFile(UniqueFd file, const CreditRule& rule, ListingSink& sink, RecordIo& io,
                        const StopPredicate& stopRequested, const WalkOptions& options) {
  OperationRule operation(rule);
  return WalkUserFile(std::move(file), operation, sink, io, stopRequested, options);
}

PassResult WalkUserFile(UniqueFd file, RecordRule& rule, ListingSink& sink, RecordIo& io,
                        const StopPredicate& stopRequested, const WalkOptions& options) {
  PassResult result = Walk(file.get(), rule, sink, io, stopRequested, options).Run();
  NoteClose(result, io.Close(file));
  return result;
}

}  // namespace app
