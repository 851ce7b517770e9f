// The undo journal on disk: creating one for a walk, reading journals back, the history of a
// users file, marking a pass undone and deleting old journals. The layout is in
// app/undo/journal_format.h.
//
// How a walk's journal stays ahead of the records it covers. The journal file is allocated
// in advance (posix_fallocate) for the header and one entry per whole record of the users
// file, which also turns a full disk into an error before any record is written. The walk
// tells the journal of each run of records before it writes the run, and the journal writes
// the run's entries with one pwrite into its allocated slots; only when that returns does the
// walk issue the users file's pwrite. So there is never a moment when the users file's page
// cache holds a rewritten record whose entry is not in the journal's page cache. The page
// cache belongs to the kernel, not to the process: a process killed outright (SIGKILL
// included) loses neither, and both reach the disk. A kill during the journal's own pwrite
// leaves whole entries (16 bytes at 16-byte offsets never cross a page) and no record
// written. BeforeSync (fdatasync of the journal) runs before the users file's own final
// fdatasync, so once a walk reports its changes as saved, the journal that covers them is
// saved too. The allocation up front means an entry's write never needs a new block and
// cannot fail for a full disk. The cost per run is one small pwrite beside the run's own;
// memory stays one run's entries, whatever the size of the user base.
//
// What this does not cover: a power failure or kernel crash in the middle of a walk. Dirty
// pages go to disk in no set order, so a rewritten record may reach the disk before its
// entry; making every entry durable first would need a flush per block of records.
#pragma once

#include <cstddef>
#include <cstdint>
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
};

// Creates the journal folder and any missing folder above it, each with mode 0700. Empty, or
// a JournalProblem text naming the folder and the reason.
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

  // Writes the run's entries; ENOSPC and the like only when a users file that grew during the
  // walk needs more room than was allocated, or when the write itself fails.
  int BeforeWrite(std::span<const RecordChange> run) override;
  // fdatasync of the header and the entries so far (and, the first time, of the folder that
  // names the new file).
  int BeforeSync() override;
  // Marks the journal as run to its end and cuts off its unused slots; left for the system to
  // write back.
  int Completed() override;

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }
  std::int64_t entries() const { return used_; }

 private:
  friend JournalCreation CreateJournal(const std::string&, const JournalHeader&, JournalIo&);
  JournalWriter(UniqueFd fd, std::string folder, std::string path, std::string name,
                std::int64_t capacity, JournalIo& io);

  UniqueFd fd_;
  std::string folder_;
  bool folderSynced_ = false;
  std::string path_;
  std::string name_;
  bool completed_ = false;
  std::int64_t capacity_ = 0;
  std::vector<std::uint8_t> entryBytes_;
  std::int64_t used_ = 0;
  JournalIo& io_;
};

struct JournalCreation {
  std::unique_ptr<JournalWriter> journal;
  std::string error;  // JournalProblem text when no journal could be created
  bool ok() const { return journal != nullptr; }
};

// Creates a journal in folder (made if missing) for header's users file, sized for all its
// whole records, with the header written. The time is header.timeNs, or now when it is 0.
// Then deletes the journals of that users file beyond the newest JournalsKept passes. io
// must outlive the journal.
JournalCreation CreateJournal(const std::string& folder, const JournalHeader& header,
                              JournalIo& io);
JournalCreation CreateJournal(const std::string& folder, const JournalHeader& header);

// One journal file as found in the folder.
struct JournalInfo {
  std::string path;
  std::string name;
  JournalHeader header;
  std::int64_t entries = 0;  // used entries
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
  // A block that could not be read after the journal was opened: its entries read as unused
  // (record 0), and this says why.
  int readError() const { return readError_; }

 private:
  friend JournalOpen OpenJournal(const std::string& path);
  static constexpr std::int64_t BlockEntries = 4096;
  bool Load(std::int64_t block) const;

  JournalHeader header_;
  UniqueFd fd_;
  std::int64_t entries_ = 0;
  mutable std::vector<std::uint8_t> block_;
  mutable std::int64_t loaded_ = -1;  // the block in block_
  mutable int readError_ = 0;
};

struct JournalOpen {
  JournalView view;
  std::string error;  // names the journal and the reason
  bool ok() const { return error.empty(); }
};
// Opens a journal for reading. Refuses one that is not a journal, or whose used entries are
// not in strictly ascending record order (a damaged file).
JournalOpen OpenJournal(const std::string& path);

// The journals of one users file (those naming its path, or its device and inode), newest
// first. A folder that does not exist holds none; files that are not journals are ignored.
struct JournalList {
  std::vector<JournalInfo> journals;
  std::string error;
  bool ok() const { return error.empty(); }
};
// countEntries false reads the headers only (entries stays 0), which is all that choosing
// or pruning needs.
JournalList ListJournals(const std::string& folder, const UsersFileIdentity& usersFile,
                         bool countEntries = true);

// Sets the undone flag of a pass journal, flushed to storage. Empty or a problem text.
std::string MarkJournalUndone(const std::string& path);

// Deletes this users file's pass journals beyond the newest `keep`, and the undo journals
// that revert a pass no longer kept. Best effort: a file that cannot be deleted stays.
// exempt names a journal that is never deleted (the one just created).
void PruneJournals(const std::string& folder, const UsersFileIdentity& usersFile,
                   std::size_t keep = JournalsKept, const std::string& exempt = {});

// ---------------------------------------------------------------------------------------------
// What a pass and an undo do with journals. Which journal an undo reverts is undo's own
// choice: app/undo/undo_target.h.

// The journal of a walk over the open users file at usersPath: created in the folder the
// environment names. kind Undo also takes reverted (the journal being undone). A problem
// text (no folder, or the folder and the reason) when none can be kept.
JournalCreation StartJournal(const EnvLookup& env, const std::string& usersPath, int usersFd,
                             const CreditRule& rule, JournalIo& io,
                             const JournalInfo* reverted = nullptr);

// Whether a journal could be kept at all, before an amount is asked for: the folder the
// environment names is made if missing and must be one this user can write in. Empty, or the
// problem. Creating the journal itself (a full disk) can still fail later.
std::string JournalFolderProblem(const EnvLookup& env);

}  // namespace app
