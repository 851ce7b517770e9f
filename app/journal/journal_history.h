// One history of a users file over the two places its journals are kept: the folder beside
// it, where every pass keeps its journal now, and the old per-account state folder, whose
// journals are still read until they age out (app/journal/journal_state_folder.h).
#pragma once

#include <cstddef>
#include <string>

#include "app/journal/journal_folder.h"
#include "app/journal/journal_format.h"
#include "app/journal/journal_reader.h"

namespace app {

// The journals of places.usersFile in both folders, merged newest first; the damaged ones
// of both, newest first; the paths of those of both that covered nothing (neverStarted).
JournalList ListJournalHistory(const JournalPlaces& places);

// Opens a journal the history listed, through the folder it is in.
JournalOpen OpenListedJournal(const JournalPlaces& places, const JournalInfo& info,
                              bool forMarking);

// Deletes this users file's pass journals beyond the newest `keep` of both folders counted
// as one history, the undo journals that revert a pass no longer kept, and never-started
// journals no running walk holds. exempt names a journal that is never deleted (the one just
// created). Best effort. In the old state folder, which a root run reaches with root's own ids,
// only a journal whose recorded device, inode and birth time are the open file's is deleted
// (JournalOfTheOpenFile): a path names whatever a link led to when it was resolved, and a
// journal of another file at that path, or of a file whose birth time is not known, is kept
// until a run over that file itself prunes it.
void PruneJournals(const JournalPlaces& places, std::size_t keep = JournalsKept,
                   const std::string& exempt = {});

// Whether a journal recorded this very file: the same device and inode, and the same birth
// time, known on both sides (an inode is given again to a later file).
bool JournalOfTheOpenFile(const UsersFileIdentity& recorded, const UsersFileIdentity& open);

}  // namespace app
