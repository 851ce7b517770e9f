// Choosing the journal an undo reverts: the newest pass over this users file not yet undone,
// kept for the file as it still is. Reads the journal folder (app/undo/journal.h); the choice
// itself is undo's rule (PickJournalToUndo, CheckUndoTarget in app/undo/undo.h).
#pragma once

#include <string>
#include <vector>

#include "app/bbs/dos_path.h"
#include "app/undo/journal.h"
#include "app/undo/journal_format.h"

namespace app {

// The journal an undo of this users file would revert, opened, after checking that the file
// is the one it was kept for.
struct UndoTarget {
  std::string folder;
  UsersFileIdentity usersFile;  // as the file is now
  JournalInfo journal;          // the pass to revert
  JournalView entries;
  std::string untrusted;        // entries left out: OpenJournal's text
  // Journals that covered nothing (their header never became whole): named, then pruned.
  std::vector<std::string> setAside;
  // A plain undo: the passes newer than the one taken back that are partly undone already,
  // newest first. They are not taken back again; the undo says it moved on.
  std::vector<JournalInfo> passedOver;
  std::string error;            // empty when there is something to undo
  bool nothingToUndo = false;   // the error is only that no pass is left to undo
  bool ok() const { return error.empty(); }
};
// Which pass: the newest not yet undone (id empty), or the one with that ID. force takes back
// the newest journalled pass even when a newer pass ran with --no-undo or a newer journal is
// damaged.
struct UndoChoice {
  std::string id;
  bool force = false;
};
UndoTarget FindUndoTarget(const EnvLookup& env, const std::string& usersPath, int usersFd,
                          const UndoChoice& choice = {});

}  // namespace app
