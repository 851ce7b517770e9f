/*
 * Adds up a walk's counts and settles its one fault slot, which a later failure fills only while
 * it is empty or holds ObserverSync.
 */
#include "app/pass/walk_faults.h"

namespace app {

void CountWritten(PassResult& result, const std::optional<CreditChange>* decided,
                  const bool* changes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!decided[i]) continue;
    ++result.changed;
    if (decided[i]->clamped) ++result.clamped;
    // A selected record can keep its credit (Add 0): it then raises changed but not
    // creditsChanged.
    if (changes[i]) ++result.creditsChanged;
  }
}

void NoteFinalFlush(PassResult& result, const IoOutcome& sync) {
  const bool onlyJournalUnsaved = result.fault.kind == PassFaultKind::ObserverSync;
  if (!sync.ok() && (result.ok() || onlyJournalUnsaved)) {
    // Record 0 because a flush belongs to no single record.
    result.fault = {PassFaultKind::Sync, 0, sync.error, 0};
  }
}

void NoteClose(PassResult& result, const IoOutcome& closed) {
  if (!closed.ok() && result.ok()) result.fault = {PassFaultKind::Close, 0, closed.error, 0};
}

bool WalkedThrough(const PassResult& result) {
  // Looks at neither replaced nor the counts; a caller that cares must test those itself.
  return (result.ok() || result.fault.kind == PassFaultKind::ObserverSync) && !result.stopped;
}

}  // namespace app
