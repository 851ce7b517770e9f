/*
 * Goes through a block's records and decisions in step, listing and updating those that have a
 * decision.
 */
#include "app/pass/listing_frames.h"

namespace app {

void ListBlock(ListingSink& sink, std::int64_t firstNumber, UserRecord* records,
               const std::optional<CreditChange>* decided, std::size_t count,
               const std::function<void()>& frame) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!decided[i]) continue;
    sink.Listed(firstNumber + static_cast<std::int64_t>(i), records[i]);
    SetUserCredit(records[i], decided[i]->credit);
  }
  // Called even when no record of the block was selected.
  if (frame) frame();
}

}  // namespace app
