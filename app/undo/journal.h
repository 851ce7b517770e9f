// The undo journal on disk: creating one for a walk, reading journals back, the history of a
// users file, marking a pass undone and deleting old journals. The layout is in
// app/undo/journal_format.h.
//
// How a walk's journal is on disk before the records it covers, as a power cut would judge
// it (dirty pages reach the disk in any order; a file's writes are durable only up to its
// last fdatasync; a new name only after its folder's fsync). The journal plans ahead
// (PlansAhead): the walk first reads the credit of every record, decides each and tells the
// journal every change of the file (BeforeWrite), which writes them as whole new pages, a few
// at a time, then asks it to commit (Commit): the last pages, then the header's first page with
// the new counts, then one fdatasync. Before its first entry page the journal flushes the
// header as it was made, and fsyncs the journal folder and the parent of every folder the
// program made for it, so that the header and the journal's name are on disk before any entry
// page can be (entry pages with no header would read as a damaged journal). Only when Commit
// returns does the walk write records, each checked against the entries read back (ReadPlan).
// So any rewritten record on disk has its entry, the header and the names on disk before it.
// A commit that fails stops the walk with no record written. Records added to the file during
// the walk are planned and committed again after it (as is a walk told to plan in parts). The
// header counts the pages committed and the pages known to be flushed (those of earlier
// commits): an undo requires every flushed page to verify, and takes the last commit's pages
// while they verify (a power cut during its flush may leave any of them, but then no record it
// covers was written). A process killed outright (SIGKILL included) loses nothing the page
// cache holds: the kernel writes it. At the end of the walk, on every way out, BeforeSync sets
// the header's rewritten count and marks every committed page flushed, and flushes, before the
// users file's own final flush. The file is allocated up front for the worst case of every
// record rewritten, so a full disk shows before any record is written. The cost: two
// fdatasyncs before the first record is written and one at the end, one pwrite of whole pages
// per few thousand entries, and memory of those few pages.
//
// What this does not cover: a disk that reorders or tears writes inside a 4 KiB page, or
// that acknowledges a flush it has not done; the mark that ran to its end (Completed), which
// is not flushed (a power cut may make history say "stopped part way" of a pass that ran to
// its end; the undo is the same). A journal cut short, altered or zeroed is never applied as
// if whole: checksums (CRC-32C seeded with the journal's random seed) cover the header and
// every page.
//
// Privacy: the journal folder is used only when it is owned by the user running the program
// and neither group- nor world-writable; journals must be regular files owned by that user.
// A running walk holds an exclusive flock on its journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "app/bbs/file_system.h"
#include "app/pass/write_observer.h"
#include "app/undo/journal_format.h"

namespace app {

// The system calls of a journal that tests replace to make them fail.
class JournalIo {
 public:
  virtual ~JournalIo() = default;
  // posix_fallocate(fd, 0, length): 0 or an errno value.
  virtual int Allocate(int fd, std::uint64_t length);
  // pwrite of all size bytes (finishing short writes): 0 or an errno value.
  virtual int WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset);
  // fdatasync: 0 or an errno value.
  virtual int Sync(int fd);
  // fsync of a folder, so that the names in it are on disk: 0 or an errno value.
  virtual int SyncFolder(const std::string& folder);
};

// Entry pages a journal holds in memory while a walk plans, before it writes them (none of
// them counts before the commit).
inline constexpr std::size_t JournalStagePages = 32;

// Whether folder may hold journals: owned by this user and neither group- nor world-writable.
// Empty, or the problem naming the folder, its owner and mode, and the command that fixes it.
std::string JournalFolderPrivacyProblem(const std::string& folder);

// Makes the journal folder where missing, each made folder with mode 0700, but never base
// itself or anything above it (base must exist: a home folder that does not exist is not
// made); an empty base makes whatever is missing. Then checks that the folder is private.
struct JournalFolderReady {
  std::string error;              // JournalProblem text
  std::vector<std::string> made;  // the folders made, outermost first
  bool ok() const { return error.empty(); }
};
JournalFolderReady PrepareJournalFolder(const std::string& folder, const std::string& base = {},
                                        bool baseIsHome = true);
// The same, for tests: empty or the problem.
std::string EnsureJournalFolder(const std::string& folder);

// What identifies an open users file: its resolved path, device, inode and size. Error
// empty on success.
struct UsersFileIdentityResult {
  UsersFileIdentity identity;
  std::string error;
  bool ok() const { return error.empty(); }
};
UsersFileIdentityResult IdentifyUsersFile(const std::string& path, int fd);

struct JournalCreation;

// A journal being written by a walk, as the walk's observer. Entries go to slots in the order
// they are told.
class JournalWriter final : public WriteObserver {
 public:
  ~JournalWriter() override;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Keeps the run's entries for the next commit, writing whole pages of them as they fill.
  int BeforeWrite(std::span<const RecordChange> run) override;
  // Writes the entries told since the last commit as new pages, then the header, and flushes
  // (the first time also the folders). ENOSPC and the like when a users file that grew during
  // the walk needs more room than was allocated, or when a write or the flush fails; the
  // commit then does not count.
  int Commit() override;
  // A pass or an undo plans ahead: one commit for the whole file. A --no-undo record has no
  // entries to plan.
  bool PlansAhead() const override { return header_.kind != JournalKind::Unjournalled; }
  // The entries of the last commit, read back from the file.
  int ReadPlan(std::span<RecordChange> into, std::size_t& got) override;
  // Sets the rewritten count, marks every committed page flushed and flushes. A walk that
  // rewrote nothing keeps no journal: it is deleted instead.
  int BeforeSync(std::int64_t rewritten) override;
  // Marks the journal as run to its end and cuts off its unused pages; left for the system to
  // write back.
  int Completed() override;

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  const JournalHeader& header() const { return header_; }
  std::string id() const { return JournalId(header_.seed); }
  int fd() const { return fd_.get(); }
  // Entries committed.
  std::int64_t entries() const { return static_cast<std::int64_t>(header_.committedEntries); }
  // The walk rewrote nothing and the journal was deleted.
  bool discarded() const { return discarded_; }

 private:
  friend JournalCreation CreateJournal(const std::string&, const JournalHeader&, JournalIo&,
                                       const std::string&, bool);
  JournalWriter(UniqueFd fd, std::string folder, std::vector<std::string> made,
                std::string path, std::string name, JournalHeader header,
                std::uint64_t capacityPages, JournalIo& io);
  int WriteHeaderPage();
  int SyncNames();
  // Writes the first count pending entries as new pages after those written so far.
  int WritePages(std::size_t count);

  UniqueFd fd_;
  std::string folder_;
  std::vector<std::string> made_;
  bool namesSynced_ = false;
  std::string path_;
  std::string name_;
  JournalHeader header_;
  std::vector<std::uint8_t> headerBytes_;
  bool completed_ = false;
  bool discarded_ = false;
  std::uint64_t capacityPages_ = 0;
  std::vector<JournalEntry> pending_;
  std::uint64_t stagedPages_ = 0;    // pages written so far, committed or not
  std::uint64_t stagedEntries_ = 0;  // entries in them
  // ReadPlan: the next page to read and the end of the commit; the pages read (how many, and
  // the next to decode); the entries of the page decoded, and the next to give.
  std::uint64_t replayPage_ = 0;
  std::uint64_t replayEnd_ = 0;
  std::vector<std::uint8_t> replayBytes_;
  std::size_t replayPages_ = 0;
  std::size_t replayAt_ = 0;
  std::vector<JournalEntry> replayEntries_;
  std::size_t replayIndex_ = 0;
  std::uint64_t told_ = 0;  // an unjournalled pass: records told
  std::vector<std::uint8_t> pageBytes_;
  JournalIo& io_;
};

struct JournalCreation {
  std::unique_ptr<JournalWriter> journal;
  std::string error;  // JournalProblem text when no journal could be created
  bool ok() const { return journal != nullptr; }
};

// Creates a journal in folder (made if missing, below base) for header's users file, sized
// for all its whole records, with the header written and its lock taken. The time is
// header.timeNs, or now when it is 0; the seed is random. io must outlive the journal. Once
// its header and name are flushed (before its first entry page, or a --no-undo record's first
// record), the journal deletes those of its users file beyond the newest JournalsKept passes:
// an older pass is never let go while the new one could still be lost to a power cut.
JournalCreation CreateJournal(const std::string& folder, const JournalHeader& header,
                              JournalIo& io, const std::string& base = {},
                              bool baseIsHome = true);
JournalCreation CreateJournal(const std::string& folder, const JournalHeader& header);

// One journal file as found in the folder.
struct JournalInfo {
  std::string path;
  std::string name;
  JournalHeader header;
  std::int64_t entries = 0;  // records rewritten (so far, for a walk that did not end)
  bool running = false;      // a walk holds the journal's lock
  std::string id() const { return JournalId(header.seed); }
};

// A file in the folder that looks like a journal but whose header cannot be trusted.
struct DamagedJournal {
  std::string path;
  std::string name;
  std::int64_t timeNs = 0;  // from the file name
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

 private:
  friend JournalOpen OpenJournal(const std::string& path);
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
// (error); leaves out pages that do not verify (untrusted).
JournalOpen OpenJournal(const std::string& path);

// The journals of one users file (those naming its path, or its device and inode), newest
// first. A folder that does not exist holds none; files that are not journals are ignored.
struct JournalList {
  std::vector<JournalInfo> journals;
  std::vector<DamagedJournal> damaged;  // any users file's: their header says nothing
  std::vector<std::string> neverStarted;  // paths of journals whose header is all zeros
  std::string error;
  bool ok() const { return error.empty(); }
};
// Reads the headers only. A folder that is not private is an error.
JournalList ListJournals(const std::string& folder, const UsersFileIdentity& usersFile);

// Sets a flag (JournalUndone or JournalPartlyUndone) of a pass journal, flushed to storage.
// Empty or a problem text.
std::string MarkJournal(const std::string& path, std::uint32_t flag, JournalIo& io);
std::string MarkJournalUndone(const std::string& path);

// Deletes this users file's pass journals beyond the newest `keep`, the undo journals that
// revert a pass no longer kept, and journals whose header is all zeros (a walk killed before
// its header was written) that no running walk holds. Best effort: a file that cannot be
// deleted stays. exempt names a journal that is never deleted (the one just created).
void PruneJournals(const std::string& folder, const UsersFileIdentity& usersFile,
                   std::size_t keep = JournalsKept, const std::string& exempt = {});

// ---------------------------------------------------------------------------------------------
// What a pass and an undo do with journals. Which journal an undo reverts is undo's own
// choice: app/undo/undo_target.h.

// The journal of a walk over the open users file at usersPath: created in the folder the
// environment names. kind Undo also takes reverted (the journal being undone). A problem
// text (no folder, or the folder and the reason) when none can be kept. unjournalled makes
// the header-only record of a pass run with --no-undo.
JournalCreation StartJournal(const EnvLookup& env, const std::string& usersPath, int usersFd,
                             const CreditRule& rule, JournalIo& io,
                             const JournalInfo* reverted = nullptr, bool unjournalled = false);

// Whether a journal could be kept at all, before an amount is asked for: the folder the
// environment names is made if missing and must be one this user can write in. Empty, or the
// problem. Creating the journal itself (a full disk) can still fail later.
std::string JournalFolderProblem(const EnvLookup& env);

}  // namespace app
