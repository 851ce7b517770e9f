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
  std::uint32_t nameCheck = 0;  // UserNameCheck of the record's Name (app/bbs/user_record.h)
  friend bool operator==(const RecordChange&, const RecordChange&) = default;
};

// Two ways to be told. By default, block by block: the walk tells the runs of a block, then
// asks for a commit, then writes them. An observer that plans ahead is told every change of
// the file (or of the next WalkOptions::planRecords records) and committed once before the
// walk writes any of them, then gives the changes back (ReadPlan) for the walk to check each
// write against.
class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  // Told of every change before it reaches the file, once per run (a long run of a plan may
  // come in parts), in file order: for every run of a block before any of the block's runs is
  // written, or for every run of a plan before any record of it is. Nothing told since the
  // last commit is in the file yet. An errno value instead of 0 stops the walk with none of
  // that written.
  virtual int BeforeWrite(std::span<const RecordChange> run) = 0;
  // After the runs were told and before the first of them is written: what was told goes to
  // storage. An errno value stops the walk with none of it written.
  virtual int Commit() { return 0; }
  // Whether the walk should plan ahead: tell this observer the changes of the whole file and
  // commit once, instead of block by block.
  virtual bool PlansAhead() const { return false; }
  // An observer that plans ahead: the changes of its last commit, given back in order, the
  // next ones on each call, up to into.size() at a time; got is 0 past the last. 0 or an errno
  // value.
  virtual int ReadPlan(std::span<RecordChange> into, std::size_t& got) {
    static_cast<void>(into);
    got = 0;
    return 0;
  }
  // After every block written, and once more right before BeforeSync: how many of the changes
  // told, from the first, may be in the file now (a write cut short counts its record). Never
  // flushed: an observer notes it as it likes.
  virtual void Reached(std::int64_t changes) { static_cast<void>(changes); }
  // Right before the users file's own final flush, on every way out of the walk: everything
  // told so far goes to storage. rewritten: the records that may have been rewritten, those
  // whose credit did not change included (0: the file is as it was). 0 or an errno value.
  virtual int BeforeSync(std::int64_t rewritten) {
    static_cast<void>(rewritten);
    return 0;
  }
  // The walk went through to the end of the file, with no fault, stop or replacement, and the
  // users file is flushed. 0 or an errno value.
  virtual int Completed() { return 0; }
};

}  // namespace app
