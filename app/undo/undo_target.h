// Choosing the journal an undo reverts: the newest pass over this users file not fully undone
// with a record it can restore now, kept for the file as it still is (or, forced, one saved
// over it). Reads the journal folder (app/journal/journal.h), the journals of the pass's
// earlier undos and the credits of the records it names; the rules are undo's
// (app/undo/undo_rules.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/bbs/dos_path.h"
#include "app/journal/journal.h"
#include "app/journal/journal_format.h"
#include "app/undo/undo_rules.h"

namespace app {

// A pass a plain undo passed over: not fully undone, but with no record it could restore now.
struct PassedOver {
  JournalInfo info;
  std::int64_t pending = 0;  // its records still pending, all changed since
};

// The journal an undo of this users file would revert, opened, after checking that the file
// is the one it was kept for.
struct UndoTarget {
  std::shared_ptr<JournalPlaces> places;  // the journal folders, opened once for the undo
  std::string folder;
  UsersFileIdentity usersFile;  // as the file is now
  JournalInfo journal;          // the pass to revert
  JournalView entries;
  // The journals of the pass's earlier undos, which say what they restored: never again.
  std::vector<JournalView> ownUndos;
  // How far the pass got, raised past the records that show it (for a pass killed part way).
  UndoReach reach;
  // The users file was replaced (or changed size) since the pass, and the undo was forced:
  // records are matched by their Name checks.
  bool byName = false;
  std::string untrusted;        // entries left out: OpenJournal's text
  std::string note;             // the old state folder's journals are not used: why
  // Journals that covered nothing (their header never became whole): named, then pruned.
  std::vector<std::string> setAside;
  // A plain undo: the passes newer than the one taken back that are not fully undone but have
  // no record it could restore now, newest first. The undo says it moved on past each.
  std::vector<PassedOver> passedOver;
  std::string error;            // empty when there is something to undo
  bool nothingToUndo = false;   // the error is only that no pass is left to undo
  bool ok() const { return error.empty(); }
};
// Which pass: the newest not fully undone with a record an undo can restore now (id empty), or
// the one with that ID (any case, or a prefix that only one journal's ID starts with; the
// command line has checked that it is 4 to 8 hex digits). force takes back the newest
// journalled pass even when a newer pass ran with --no-undo or a newer journal is damaged, and
// takes a pass back by name onto a users file saved over the one it was kept for.
struct UndoChoice {
  std::string id;
  bool force = false;
};
// The journal is opened for marking (read and marked through one descriptor) unless
// readOnly; makeFolder makes the folder beside the users file for the undo's own journal.

// Empty when `usercredit undo ID` can take back the pass of info over the users file as it is
// now; otherwise why not, as the undo says it ("Nothing was undone: ..."). The one rule for an
// undo by ID and for what history marks undoable (and the completion offers). force: as
// `undo --force ID`, which goes past a file replaced since.
std::string NotUndoableText(const JournalInfo& info, const UsersFileIdentity& now,
                            bool force = false);

// What history says of a pass beyond its header: its records still pending (read from its
// journal and those of its undos, for a pass not fully undone that has any) and whether the
// users file is still the one it was kept for.
HistoryUndoState HistoryStateOf(const JournalPlaces& places,
                                const std::vector<JournalInfo>& journals,
                                const JournalInfo& pass);

// What the journals of a pass's earlier undos (UndoTarget::ownUndos) say they restored; the
// views stay where they are while it is used.
OwnRestores OwnRestoresOf(const std::vector<JournalView>& views);

// The journals whose ID starts with id, without regard to case (the whole ID or a prefix).
std::vector<const JournalInfo*> JournalsWithId(const std::vector<JournalInfo>& journals,
                                               std::string_view id);
UndoTarget FindUndoTarget(const EnvLookup& env, const std::string& usersPath, int usersFd,
                          const UndoChoice& choice = {}, bool makeFolder = false,
                          bool readOnly = false);

}  // namespace app
