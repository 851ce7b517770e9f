// What a walk over USERS.BBS tells about the records it rewrites, before it rewrites them: the
// hook an undo journal hangs on (app/journal/journal.h keeps one in a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace app {

// One selected record's change of credit, as the walk is about to write it. A record the
// rule rewrites with the credit it holds (Add 0) changes nothing and is not told.
struct RecordChange {
  std::int64_t number = 0;  // counted from 1
  std::int32_t before = 0;
  std::int32_t after = 0;
  // UserNameCheck of the record's Name (app/bbs/user_record.h); 0 for an observer that keeps
  // no name checks.
  std::uint32_t nameCheck = 0;
  friend bool operator==(const RecordChange&, const RecordChange&) = default;
};

// Told window by window: the walk reads a window of WindowRecords records, tells every change
// in it, run by run, asks for a commit, and only then writes any record of the window.
class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  // Records per window: how many the walk reads and commits at a time (0: the walk's block).
  // A bigger window means fewer commits and more memory.
  virtual std::size_t WindowRecords() const { return 0; }
  // Whether the changes told need the check of each record's Name (a journal that keeps no
  // entries does not: the walk then spends nothing on them).
  virtual bool KeepsNameChecks() const { return true; }
  // Whether the walk should commit the next window while it writes the last
  // (app/pass/commit_ahead.h): for commits that flush, which take a while. Commit then runs on
  // a helper thread, and must touch nothing the walk's rule, listing or face use; the walk
  // calls nothing of the observer meanwhile (Reached waits for the commit's end).
  virtual bool OverlapCommits() const { return false; }
  // Told of every change of a window before any record of the window is written, once per run
  // of consecutive changed records, in file order. Nothing told since the last commit is in the
  // file yet. An errno value instead of 0 stops the walk with none of that written.
  virtual int BeforeWrite(std::span<const RecordChange> run) = 0;
  // After the window's runs were told and before the first of them is written: what was told
  // goes to storage. An errno value stops the walk with none of it written.
  virtual int Commit() { return 0; }
  // After every block written, and once more right before BeforeSync: how many of the changes
  // told, from the first, may be in the file now (a write cut short counts its record). Never
  // flushed: an observer notes it as it likes.
  virtual void Reached(std::int64_t changes) { static_cast<void>(changes); }
  // Right before the users file's own final flush, on every way out of the walk: how far the
  // walk got. rewritten: the records that may have been rewritten, those whose credit did not
  // change included (0: the file is as it was). 0 or an errno value.
  virtual int BeforeSync(std::int64_t rewritten) {
    static_cast<void>(rewritten);
    return 0;
  }
  // The walk went through to the end of the file, with no fault, stop or replacement, and the
  // users file is flushed. 0 or an errno value.
  virtual int Completed() { return 0; }
};

}  // namespace app
