// What a credit pass says on standard error when a stop request ended it part way, the same
// for the menu and the command line. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/pass/walk.h"

namespace app {

struct StoppedPass {
  PassResult result;        // what the walk did before it stopped
  std::int64_t records = 0; // whole records in the file when the pass began
  std::string path;         // the Linux path of USERS.BBS
  bool dryRun = false;
  bool undoable = false;    // a journal was kept: the line names the command that undoes it
};

// "usercredit: stopped after record 6 of 12 of /srv/bbs/RA/MSGBASE/USERS.BBS: records 1-6
// were changed, 7-12 were not", or "... records 1-6 were processed (2 changed), 7-12 were
// not" when the operation left some of them alone; a pass that kept its journal and changed
// something adds "; 'usercredit undo' takes the changes back" (with the ID when known: 'usercredit
// undo 1a2b3c4d'). A dry run's ends in "nothing was written". No line break.
// id: the kept journal's ID, when known.
std::string StopReportLine(const StoppedPass& pass, std::string_view id = {});

}  // namespace app
