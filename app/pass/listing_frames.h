// The listing's frames: what a face is shown of each block of a walk. The selected records of
// a block are listed as they are, then given their new credits, and only once the whole block
// is listed does the face get its turn (WalkOptions::beforeWrites), before the block's write:
// so the listing a face shows is always a whole state, every record in it either all listed
// or not at all, and every record listed by the time a stop is honoured is in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/bbs/user_record.h"
#include "app/pass/credit_rules.h"

namespace app {

// Receives each selected record, numbered from 1, as it was before the change, as the walk
// takes it from its block: before the write that carries its new credit.
class ListingSink {
 public:
  virtual ~ListingSink() = default;
  virtual void Listed(std::int64_t number, const UserRecord& before) = 0;
};

// Lists the selected ones of a block's count records (the first numbered firstNumber) and
// puts their new credits in place, then calls frame (when set): the block's frame, before its
// write.
void ListBlock(ListingSink& sink, std::int64_t firstNumber, UserRecord* records,
               const std::optional<CreditChange>* decided, std::size_t count,
               const std::function<void()>& frame);

}  // namespace app
