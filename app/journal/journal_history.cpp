/*
 * Merges the journals of one users file from two folders into a single history, opens an entry
 * from it and prunes it. ListSlot stamps each listed journal with the slot it came from, and that
 * tag later decides which folder the journal is opened in or deleted from, so it must stay with
 * the JournalInfo. The old state folder is listed and pruned only while places.oldState is open.
 */
#include "app/journal/journal_history.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "app/journal/journal_state_folder.h"

namespace app {

namespace {

// The journals of one slot of places, each tagged with it (a folder named by path in tests
// is a private one in the slot of the folder beside the file).
JournalList ListSlot(const JournalPlaces& places, JournalPlace slot) {
  JournalList list = slot == JournalPlace::OldState
                         ? ListOldStateJournals(places.oldState, places.usersFile)
                         : ListJournals(places.folder, places.usersFile);
  for (JournalInfo& info : list.journals) info.place = slot;
  for (DamagedJournal& damaged : list.damaged) damaged.place = slot;
  return list;
}

}  // namespace

bool JournalOfTheOpenFile(const UsersFileIdentity& recorded, const UsersFileIdentity& open) {
  // Testing one side for 0 (not known) is enough: an open file with birth time 0 then fails the
  // equality.
  return recorded.device == open.device && recorded.inode == open.inode &&
         recorded.birthNs != 0 && recorded.birthNs == open.birthNs;
}

JournalList ListJournalHistory(const JournalPlaces& places) {
  JournalList list = ListSlot(places, JournalPlace::Beside);
  // Named by path here, for the messages that set them aside: the names are per folder.
  for (std::string& name : list.neverStarted) name = places.folder.PathOf(name);
  if (places.oldState.open()) {
    JournalList old = ListSlot(places, JournalPlace::OldState);
    for (JournalInfo& info : old.journals) list.journals.push_back(std::move(info));
    for (DamagedJournal& damaged : old.damaged) list.damaged.push_back(std::move(damaged));
    for (const std::string& name : old.neverStarted) {
      list.neverStarted.push_back(places.oldState.PathOf(name));
    }
    // The old folder's journals were appended after the others whatever their age, so the order
    // has to be restored.
    SortNewestFirst(list);
  }
  return list;
}

JournalOpen OpenListedJournal(const JournalPlaces& places, const JournalInfo& info,
                              bool forMarking) {
  if (info.place == JournalPlace::OldState) {
    return OpenOldStateJournal(places.oldState, info.name, forMarking);
  }
  return OpenJournal(places.folder, info.name, forMarking);
}

void PruneJournals(const JournalPlaces& places, std::size_t keep, const std::string& exempt) {
  const JournalList beside = ListSlot(places, JournalPlace::Beside);
  JournalList old;
  if (places.oldState.open()) old = ListSlot(places, JournalPlace::OldState);
  JournalList all;
  all.journals = beside.journals;
  all.journals.insert(all.journals.end(), old.journals.begin(), old.journals.end());
  SortNewestFirst(all);
  std::set<std::string> keptPasses;
  std::vector<std::string> removeBeside, removeOld;
  const auto remove = [&](const JournalInfo& info) {
    if (info.place != JournalPlace::OldState) {
      removeBeside.push_back(info.name);
    } else if (JournalOfTheOpenFile(info.header.usersFile, places.usersFile)) {
      removeOld.push_back(info.name);
    }
  };
  std::size_t passes = 0;
  for (const JournalInfo& info : all.journals) {
    if (info.header.kind == JournalKind::Undo) continue;
    // The count rises for every pass, kept or not, so exempt and running ones use up places too:
    // with keep 2, a running pass in fourth place stays as a third journal and displaces neither
    // of the newest two.
    if (passes++ < keep || info.name == exempt || info.running) {
      keptPasses.insert(info.name);
    } else {
      remove(info);
    }
  }
  // Needs the finished keptPasses, hence a second loop: an undo goes when the pass it names is not
  // in that set, even if that pass's journal was already gone.
  for (const JournalInfo& info : all.journals) {
    if (info.header.kind == JournalKind::Undo && info.name != exempt && !info.running &&
        keptPasses.count(info.header.reverts) == 0) {
      remove(info);
    }
  }
  PruneFolder(places.folder, removeBeside, beside.neverStarted);
  if (places.oldState.open()) {
    PruneOldStateJournals(places.oldState, removeOld, old.neverStarted);
  }
}

}  // namespace app
