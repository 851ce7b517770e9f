// Choosing the journal an undo reverts: the newest pass over this users file not yet undone,
// kept for the file as it still is. Reads the journal folder (app/journal/journal.h); the choice
// itself is undo's rule (PickJournalToUndo, CheckUndoTarget in app/undo/undo_rules.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/bbs/dos_path.h"
#include "app/journal/journal.h"
#include "app/journal/journal_format.h"

namespace app {

// The journal an undo of this users file would revert, opened, after checking that the file
// is the one it was kept for.
struct UndoTarget {
  std::shared_ptr<JournalPlaces> places;  // the journal folders, opened once for the undo
  std::string folder;
  UsersFileIdentity usersFile;  // as the file is now
  JournalInfo journal;          // the pass to revert
  JournalView entries;
  std::string untrusted;        // entries left out: OpenJournal's text
  std::string note;             // the old state folder's journals are not used: why
  // Journals that covered nothing (their header never became whole): named, then pruned.
  std::vector<std::string> setAside;
  // A plain undo: the passes newer than the one taken back that are partly undone already,
  // newest first. They are not taken back again; the undo says it moved on.
  std::vector<JournalInfo> passedOver;
  std::string error;            // empty when there is something to undo
  bool nothingToUndo = false;   // the error is only that no pass is left to undo
  bool ok() const { return error.empty(); }
};
// Which pass: the newest not yet undone (id empty), or the one with that ID (any case, or a
// prefix that only one journal's ID starts with; the command line has checked that it is 4 to 8
// hex digits). force takes back
// the newest journalled pass even when a newer pass ran with --no-undo or a newer journal is
// damaged.
struct UndoChoice {
  std::string id;
  bool force = false;
};
// The journal is opened for marking (read and marked through one descriptor) unless
// readOnly; makeFolder makes the folder beside the users file for the undo's own journal.

// Empty when `usercredit undo ID` can take back the pass of info over the users file as it is
// now; otherwise why not, as the undo says it ("Nothing was undone: ..."). The one rule for an
// undo by ID and for what history marks undoable (and the completion offers).
std::string NotUndoableText(const JournalInfo& info, const UsersFileIdentity& now);

// The journals whose ID starts with id, without regard to case (the whole ID or a prefix).
std::vector<const JournalInfo*> JournalsWithId(const std::vector<JournalInfo>& journals,
                                               std::string_view id);
UndoTarget FindUndoTarget(const EnvLookup& env, const std::string& usersPath, int usersFd,
                          const UndoChoice& choice = {}, bool makeFolder = false,
                          bool readOnly = false);

}  // namespace app
