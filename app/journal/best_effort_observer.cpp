/*
 * Forwards the walk's calls to the wrapped observer until one returns an error, then answers 0
 * without calling it again.
 */
#include "app/journal/best_effort_observer.h"

namespace app {

int BestEffortObserver::Kept(int err) {
  // The first error stays: after ENOSPC is stored, the caller still gets 0.
  if (error_ == 0) error_ = err;
  return 0;
}

int BestEffortObserver::BeforeWrite(std::span<const RecordChange> run) {
  return error_ != 0 ? 0 : Kept(inner_.BeforeWrite(run));
}

int BestEffortObserver::Commit() { return error_ != 0 ? 0 : Kept(inner_.Commit()); }

void BestEffortObserver::Reached(std::int64_t changes) {
  if (error_ == 0) inner_.Reached(changes);
}

int BestEffortObserver::BeforeSync(std::int64_t rewritten) {
  return error_ != 0 ? 0 : Kept(inner_.BeforeSync(rewritten));
}

int BestEffortObserver::Completed() { return error_ != 0 ? 0 : Kept(inner_.Completed()); }

}  // namespace app
