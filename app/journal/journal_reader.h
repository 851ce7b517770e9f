// Reading journals back, in one journal folder: one journal's entries, the journals of a users
// file, marking a pass undone and deleting old journals. Every journal is opened through the
// folder's handle and checked as one the folder trusts (app/journal/journal_folder.h). The
// history of a users file over both its folders is app/journal/journal_history.h.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/bbs/file_system.h"
#include "app/journal/journal_folder.h"
#include "app/journal/journal_format.h"
#include "app/journal/journal_io.h"

namespace app {

// One journal file as found in the folder.
struct JournalInfo {
  std::string path;
  std::string name;
  JournalHeader header;
  // Records rewritten: exactly, once the walk ended; while it has not (or it was killed), at
  // least this many (entries reached so far), or for a version 2 journal, which kept no such
  // count, at most this many (entries committed). bound says which.
  std::int64_t entries = 0;
  CountBound bound = CountBound::Exact;
  // Of the records rewritten, those whose credit changed (the entries reached); -1 while not
  // known exactly (the walk did not end).
  std::int64_t changed = -1;
  bool running = false;      // a walk holds the journal's lock
  JournalPlace place = JournalPlace::Beside;  // the folder it is in
  std::string id() const { return JournalId(header.seed); }
};

// A file in the folder that looks like a journal but whose header cannot be trusted (not one
// whose header never became whole: those covered nothing and are listed apart).
struct DamagedJournal {
  std::string path;
  std::string name;
  std::int64_t timeNs = 0;  // from the file name
  JournalPlace place = JournalPlace::Beside;
};

struct JournalOpen;

// A journal's entries, read-only. They are read a block at a time as they are asked for, so
// memory stays one block whatever the size of the journal; reading them in order (as an
// undo does) reads the file once.
class JournalView final : public JournalEntries {
 public:
  JournalView() = default;

  const JournalHeader& header() const { return header_; }
  std::int64_t size() const override { return entries_; }
  JournalEntry entry(std::int64_t index) const override;
  // A page that could not be read (or no longer verified) after the journal was opened: its
  // entries read as unused (record 0), and this says why.
  int readError() const { return readError_; }
  // The journal's descriptor: an undo reads it and marks the pass through this one.
  int fd() const { return fd_.get(); }
  // Opened for marking but only readable: why (an errno value), else 0.
  int writeError() const { return writeError_; }

 private:
  friend JournalOpen OpenJournal(const JournalFolder& folder, const std::string& name,
                                 bool forMarking);
  struct Segment {
    std::uint32_t page = 0;
    std::int64_t first = 0;  // index of its first entry
    std::int64_t count = 0;
  };
  bool Load(std::size_t segment) const;

  JournalHeader header_;
  UniqueFd fd_;
  std::int64_t entries_ = 0;
  std::vector<Segment> segments_;  // the pages that verified, in order
  mutable std::vector<JournalEntry> page_;
  mutable std::size_t loaded_ = SIZE_MAX;  // the segment in page_
  mutable std::size_t cursor_ = 0;
  mutable int readError_ = 0;
  int writeError_ = 0;
};

struct JournalOpen {
  JournalView view;
  std::string error;      // the journal cannot be used at all: names it and the reason
  // The journal can be used, but some of its entries could not be trusted and are left out:
  // names the journal and which records' entries.
  std::string untrusted;
  bool ok() const { return error.empty(); }
};
// Opens a journal for reading and checks it: the header's checksum; every page's index,
// checksum and seed; record numbers ascending across pages, none twice, each within the
// users file's whole records when the walk started. Refuses one that is not a journal
// (error). Reads the pages no further than the file's end and the first page that does not
// verify: the entries from there on are left out (untrusted, unless they are the last
// commit's, whose flush may not have finished), so a journal costs the reads of its pages
// that verify, whatever its header claims. forMarking opens it for writing
// too, so that the pass can be marked undone through the same descriptor; a journal this
// account may only read is still opened (writeError says why it cannot be marked).
JournalOpen OpenJournal(const JournalFolder& folder, const std::string& name,
                        bool forMarking = false);
// The same by path, in a private folder (the journal's own): for tests.
JournalOpen OpenJournal(const std::string& path);

// The journals of one users file (those naming its path, or its device and inode), newest
// first. A folder that does not exist holds none; files that are not journals are ignored.
struct JournalList {
  std::vector<JournalInfo> journals;
  std::vector<DamagedJournal> damaged;  // any users file's: their header says nothing
  // Names of journals whose header never became whole (JournalHeaderNeverWhole), so covered
  // nothing, that no running walk holds: set aside, and deleted by the next pruning.
  std::vector<std::string> neverStarted;
  std::string error;
  bool ok() const { return error.empty(); }
};
// Sorts the journals newest first (by start time, then name), and the damaged ones by the time
// their names give.
void SortNewestFirst(JournalList& list);
// Reads the headers only, each through the folder. Files the folder does not trust (links,
// other accounts' files) are not journals. A folder that is not open holds none.
JournalList ListJournals(const JournalFolder& folder, const UsersFileIdentity& usersFile);
// The same by path, in a private folder: for tests. A folder that is not private is an error.
JournalList ListJournals(const std::string& folder, const UsersFileIdentity& usersFile);

// Marks a pass journal opened for marking JournalUndone or JournalPartlyUndone (clearing the
// other), through its descriptor, flushed to storage. Empty or a problem text naming path.
std::string MarkJournal(const JournalView& journal, const std::string& path, std::uint32_t flag,
                        JournalIo& io);
// By path, in a private folder: for tests.
std::string MarkJournalUndone(const std::string& path);

// Deletes the named journals of the folder, and those whose header never became whole (a walk
// killed while its header was written) that no running walk holds, checked again under the
// lock. Best effort: a file that cannot be deleted stays.
void PruneFolder(const JournalFolder& folder, const std::vector<std::string>& remove,
                 const std::vector<std::string>& neverStarted);
// Deletes, in a private folder, this users file's journals beyond the newest `keep` passes
// (see PruneJournals in app/journal/journal_history.h): for tests.
void PruneJournals(const std::string& folder, const UsersFileIdentity& usersFile,
                   std::size_t keep = JournalsKept, const std::string& exempt = {});

}  // namespace app
