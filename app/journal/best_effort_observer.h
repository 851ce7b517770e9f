// The marker a pass run with --no-undo leaves, kept as best it can be: a header alone, so that
// an undo of an earlier pass knows the file was rewritten after it. The pass was asked for
// without a journal, so the marker is no condition of it: where the marker fails (a full disk,
// a flush refused), the pass goes on and the failure is noted for a line of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "app/pass/write_observer.h"

namespace app {

// Tells inner everything until inner first fails, then nothing more; never fails itself. For a
// marker only: an observer whose commits are what makes the walk's writes safe (a journal that
// keeps entries) must stop the walk when it fails.
class BestEffortObserver final : public WriteObserver {
 public:
  explicit BestEffortObserver(WriteObserver& inner) : inner_(inner) {}

  // How the walk serves the marker is the marker's own: its window, no Name checks (it keeps
  // no entries), no commit run ahead.
  std::size_t WindowRecords() const override { return inner_.WindowRecords(); }
  bool KeepsNameChecks() const override { return inner_.KeepsNameChecks(); }
  bool OverlapCommits() const override { return inner_.OverlapCommits(); }
  int BeforeWrite(std::span<const RecordChange> run) override;
  int Commit() override;
  void Reached(std::int64_t changes) override;
  int BeforeSync(std::int64_t rewritten) override;
  int Completed() override;

  // The errno value of inner's first failure, 0 while it has none.
  int error() const { return error_; }

 private:
  // 0 whatever inner said; its first failure is kept.
  int Kept(int err);

  WriteObserver& inner_;
  int error_ = 0;
};

}  // namespace app
