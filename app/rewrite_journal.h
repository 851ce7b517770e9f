// What a walk over USERS.BBS tells a journal of the records it rewrites, so that every
// rewrite can be taken back later. The walk calls it; app/journal.h keeps it in a file.
#pragma once

#include <cstdint>

namespace app {

class RewriteJournal {
 public:
  virtual ~RewriteJournal() = default;
  // Before a record is written: its number (from 1), its Credit now and the Credit it is about
  // to get. 0, or an errno value: then that record (and the rest of its run) must not be
  // written and the walk stops there with a fault.
  virtual int WillRewrite(std::int64_t number, std::int32_t oldCredit, std::int32_t newCredit) = 0;
  // Puts everything told so far into storage. Called before the users file's own final flush
  // on every way out of the walk, finished or not. 0 or an errno value.
  virtual int Flush() = 0;
  // The walk reached the end of the file with no fault and no stop request, and the users
  // file has been flushed. 0 or an errno value.
  virtual int Finished() = 0;
};

}  // namespace app
