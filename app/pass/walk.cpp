// The block loop: windows read whole, decided, committed, then written block by block.
#include "app/pass/walk.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "app/pass/commit_ahead.h"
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

// A window: its records as read, what was decided of each, and how the read ended.
struct Window {
  explicit Window(std::size_t count)
      : buffer(count * UserRecordSize),
        records(reinterpret_cast<UserRecord*>(buffer.data())),
        decided(count),
        changes(std::make_unique<bool[]>(count)) {}
  RecordBuffer buffer;  // filled only by reads, seen as records
  UserRecord* records;
  std::vector<std::optional<CreditChange>> decided;
  std::unique_ptr<bool[]> changes;  // decided, and the credit is another
  std::int64_t first = 1;           // the number of its first record
  RecordsRead got;
  std::size_t firstSelected = 0;    // got.records when none is
  bool changesAny = false;
};

// One walk: the windows' buffers (two when commits overlap the writes), and the counts.
class Walk {
 public:
  Walk(int fd, RecordRule& rule, ListingSink& sink, RecordIo& io,
       const StopPredicate& stopRequested, const WalkOptions& options)
      : fd_(fd), rule_(rule), sink_(sink), io_(io), stopRequested_(stopRequested),
        options_(options), observer_(options.dryRun ? nullptr : options.observer),
        overlap_(observer_ != nullptr && observer_->OverlapCommits()),
        window_(WindowOf(options)), block_(std::min(window_, BlockRecords)),
        slow_(options.dryRun ? noFace_ : options.slowWrites, options.slowWrite),
        watch_(options.watchedPath, fd) {
    windows_.push_back(std::make_unique<Window>(window_));
  }

  PassResult Run() {
    Window* now = windows_.front().get();
    Read(*now, 1);
    if (CommitNow(*now)) {
      while (WalkWindow(now)) {
      }
    }
    Finish();
    return result_;
  }

 private:
  std::int64_t Number(const Window& w, std::size_t index) const {
    return w.first + static_cast<std::int64_t>(index);
  }
  bool Selects(const Window& w) const {
    return w.firstSelected < w.got.records && !options_.dryRun;
  }
  bool NeedsCommit(const Window& w) const {
    return Selects(w) && observer_ != nullptr && w.changesAny;
  }

  // Reads the window from record `first` and decides each of its records.
  void Read(Window& w, std::int64_t first) {
    w.first = first;
    w.got = ReadRecords(io_, fd_, w.records[0].data(), OffsetOfRecord(first), window_,
                        UserRecordSize);
    w.firstSelected = w.got.records;
    w.changesAny = false;
    for (std::size_t i = 0; i < w.got.records; ++i) {
      w.decided[i] = rule_.Decide(Number(w, i), w.records[i]);
      w.changes[i] = w.decided[i] && w.decided[i]->credit != UserCredit(w.records[i]);
      w.changesAny = w.changesAny || w.changes[i];
      if (w.decided[i] && w.firstSelected == w.got.records) w.firstSelected = i;
    }
  }

  // Tells the window's changes and commits them here and now; false (a fault, or a stop asked
  // for before the first commit) when the walk ends there.
  bool CommitNow(Window& w) {
    if (!NeedsCommit(w)) return true;
    // A stop asked for before anything is committed writes nothing at all.
    if (w.first == 1 && StopAsked()) return false;
    if (!Tell(w)) return EndBlock(false);
    if (const int refused = observer_->Commit(); refused != 0) {
      Refused(w, w.firstSelected, refused);
      return EndBlock(false);
    }
    return true;
  }

  // Writes the committed window `now` block by block. When commits overlap, the next window is
  // read, decided and told first, and its commit runs while `now` is written. False once the
  // walk ends; else `now` is the next window, read and committed.
  bool WalkWindow(Window*& now) {
    Window& w = *now;
    // The commit's flush takes a while: the file may have been cut short meanwhile.
    const std::size_t holds = Selects(w) ? RecordsHeld(io_, fd_, w.first, w.got.records)
                                         : w.got.records;
    const std::int64_t nextFirst = w.first + static_cast<std::int64_t>(window_);
    // Nothing to write, or no window after it: nothing for a commit to overlap.
    if (!overlap_ || w.got.records < window_ || !Selects(w)) {
      if (!WriteWindow(w, holds)) return false;
      Read(w, nextFirst);
      return CommitNow(w);
    }
    // The second buffer is made when first needed: a pass that changes nothing never touches it.
    if (windows_.size() == 1) windows_.push_back(std::make_unique<Window>(window_));
    Window& next = *windows_[now == windows_[0].get() ? 1 : 0];
    Read(next, nextFirst);
    PassFault refusal;
    bool inFlight = false;
    if (NeedsCommit(next)) {
      if (const PassFault told = TellAside(next); told.kind != PassFaultKind::None) {
        refusal = told;
      } else {
        if (!ahead_) ahead_ = std::make_unique<CommitAhead>(*observer_);
        ahead_->Start();
        inFlight = inFlight_ = true;
      }
    }
    const bool goesOn = WriteWindow(w, holds);
    if (inFlight) {
      const int refused = ahead_->Wait();
      inFlight_ = false;
      if (refused != 0) refusal = {PassFaultKind::Observer, Number(next, next.firstSelected),
                                   refused, 0};
      // What the observer could not be told while it committed.
      observer_->Reached(result_.creditsChanged);
    }
    if (!goesOn) return false;
    if (refusal.kind != PassFaultKind::None) {
      // None of the next window was written.
      result_.fault = refusal;
      result_.total = refusal.record;
      return EndBlock(false);
    }
    now = &next;
    return true;
  }

  // The window's blocks: each listed, shown and written, with the turn after it. False when
  // the walk ends in the window; true when it goes on to the next.
  bool WriteWindow(Window& w, std::size_t holds) {
    const RecordsRead& got = w.got;
    for (std::size_t from = 0;; from += block_) {
      const std::size_t end = std::min(from + block_, got.records);
      const bool full = end - from == block_;
      const std::size_t upTo = std::min(end, std::max(holds, from));
      ListBlock(sink_, Number(w, from), &w.records[from], &w.decided[from], upTo - from,
                options_.beforeWrites);
      if (!WriteBlock(w, from, upTo)) return EndBlock(false);
      if (upTo < end) {
        result_.fault = {PassFaultKind::CutShort, Number(w, upTo), 0, 0};
        result_.total = Number(w, upTo);
        return EndBlock(false);
      }
      result_.total = Number(w, end) - 1;
      if (!full) {
        if (got.error != 0) {
          result_.fault = {PassFaultKind::Read, Number(w, end), got.error, 0};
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
      if (end == window_) return true;
    }
  }

  // After each block: the observer (unless it is committing the next window), the face and
  // the path's watch have their turn. False when the walk ends there.
  bool EndBlock(bool goesOn) {
    if (observer_ != nullptr && !inFlight_) observer_->Reached(result_.creditsChanged);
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

  // Every run of changed records of the window is told: none of them is in the file yet.
  // Records written back with the credit they hold are not told: they change nothing. A
  // refusal, naming the first record of the run, comes back.
  PassFault TellAside(Window& w) {
    const bool names = observer_->KeepsNameChecks();
    told_.clear();
    for (std::size_t i = 0; i <= w.got.records; ++i) {
      if (i < w.got.records && w.changes[i]) {
        told_.push_back({Number(w, i), UserCredit(w.records[i]), w.decided[i]->credit,
                         names ? UserNameCheck(w.records[i]) : 0});
        continue;
      }
      if (told_.empty()) continue;
      if (const int refused = observer_->BeforeWrite(told_); refused != 0) {
        return {PassFaultKind::Observer, told_.front().number, refused, 0};
      }
      told_.clear();
    }
    return {};
  }

  bool Tell(Window& w) {
    const PassFault refusal = TellAside(w);
    if (refusal.kind == PassFaultKind::None) return true;
    result_.fault = refusal;
    result_.total = refusal.record;
    return false;
  }

  // A refusal names the first record that would have been written.
  void Refused(const Window& w, std::size_t index, int error) {
    result_.fault = {PassFaultKind::Observer, Number(w, index), error, 0};
    result_.total = Number(w, index);
  }

  // The block's selected records among [from, to) with one write, from the first to the
  // last; false when a fault ends the walk.
  bool WriteBlock(Window& w, std::size_t from, std::size_t to) {
    std::size_t a = from;
    while (a < to && !w.decided[a]) ++a;
    if (a == to) return true;
    std::size_t b = to;
    while (!w.decided[b - 1]) --b;
    if (options_.dryRun) {
      // Counted as a real walk would count it; nothing reaches the file.
      CountWritten(result_, &w.decided[a], &w.changes[a], b - a);
      return true;
    }
    wrote_ = true;
    return slow_.Run([&] { return WriteSpan(w, a, b); });
  }

  bool WriteSpan(Window& w, std::size_t a, std::size_t b) {
    const Transfer span = WriteFully(io_, fd_, w.records[a].data(), (b - a) * UserRecordSize,
                                     OffsetOfRecord(Number(w, a)));
    if (span.error == 0) {
      CountWritten(result_, &w.decided[a], &w.changes[a], b - a);
      return true;
    }
    // Find the exact record that cannot be written. Those the failed write covered whole are
    // in the file; from the first it did not, the selected records are written one at a time.
    // Each rewrite puts the same bytes in the same place, so writing a record again is harmless.
    const std::size_t whole = a + span.bytes / UserRecordSize;
    for (std::size_t k = whole; k < b; ++k) {
      if (!w.decided[k]) continue;
      const Transfer one =
          WriteFully(io_, fd_, w.records[k].data(), UserRecordSize, OffsetOfRecord(Number(w, k)));
      if (one.error != 0) {
        std::size_t known = one.bytes;
        if (k == whole) known = std::max(known, span.bytes % UserRecordSize);
        result_.fault = {PassFaultKind::Write, Number(w, k), one.error, known};
        faultChanges_ = w.changes[k];
        CountWritten(result_, &w.decided[a], &w.changes[a], k - a);
        result_.total = Number(w, k);
        return false;
      }
    }
    // Every record went out on its own: the failure did not last.
    CountWritten(result_, &w.decided[a], &w.changes[a], b - a);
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
  const bool overlap_;  // the next window's commit runs while this one is written
  const std::size_t window_;
  const std::size_t block_;  // a window smaller than a block is a block
  std::vector<std::unique_ptr<Window>> windows_;  // one for the whole walk, or two
  std::vector<RecordChange> told_;  // the run being told
  std::unique_ptr<CommitAhead> ahead_;
  bool inFlight_ = false;  // the helper is committing: the observer is not to be touched
  const std::function<void()> noFace_;
  SlowWrites slow_;
  PathWatch watch_;
  bool wrote_ = false;         // a write of the users file was made
  bool faultChanges_ = false;  // the record of a Write fault changes its credit
  PassResult result_;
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
