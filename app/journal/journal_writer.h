// Writing a walk's journal: creating it, staging and committing its entry pages, and marking
// its end. The order of its writes and flushes is in app/journal/journal.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/bbs/file_system.h"
#include "app/journal/journal_folder.h"
#include "app/journal/journal_format.h"
#include "app/journal/journal_io.h"
#include "app/pass/write_observer.h"

namespace app {

// Entry pages a journal holds in memory before it writes them (none of them counts before the
// commit): more than a window's worth, so a window's pages go out with one write.
inline constexpr std::size_t JournalStagePages = 32;

// Records per window of a walk with a journal that keeps entries: 4 MiB of records read,
// decided and committed (one fdatasync) at a time. See app/journal/journal.h.
inline constexpr std::size_t JournalWindowRecords = 4096;
// And with a --no-undo record, whose only flush is its first commit: 1 MiB, enough for few
// reads and size checks, little memory.
inline constexpr std::size_t JournalMarkerWindowRecords = 1024;
static_assert(JournalWindowRecords <= JournalStagePages * JournalEntriesPerPage);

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
  // Records per window of the walk: JournalWindowRecords for a journal that keeps entries,
  // JournalMarkerWindowRecords for a --no-undo record (which commits only once).
  std::size_t WindowRecords() const override;
  // Each commit flushes: the walk writes the window before meanwhile. A --no-undo record's
  // commits (none but the first does anything) do not.
  bool OverlapCommits() const override { return header_.kind != JournalKind::Unjournalled; }
  // A --no-undo record keeps no entries, so no name checks either.
  bool KeepsNameChecks() const override { return header_.kind != JournalKind::Unjournalled; }
  // Notes how many entries, from the first, the walk may have written; every
  // JournalProgressStep more, the header's first page says so (not flushed), so that a pass
  // killed part way is known to have rewritten at least those.
  void Reached(std::int64_t changes) override;
  // Sets the rewritten count and the entries reached and marks every committed page flushed,
  // in the header's first page, not flushed (an undo after a power cut goes by the pages and
  // the records, not by these counts). A walk that rewrote nothing, or changed no credit,
  // keeps no journal: it is deleted instead.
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
  friend JournalCreation CreateJournal(std::shared_ptr<const JournalPlaces>, const JournalHeader&,
                                       JournalIo&);
  JournalWriter(UniqueFd fd, std::shared_ptr<const JournalPlaces> places, std::string path,
                std::string name, JournalHeader header, std::uint64_t capacityPages,
                JournalIo& io);
  int WriteHeaderPage();
  int SyncNames();
  // Writes the first count pending entries as new pages after those written so far.
  int WritePages(std::size_t count);

  UniqueFd fd_;
  std::shared_ptr<const JournalPlaces> places_;  // its folder, and the old one to prune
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
  std::uint64_t told_ = 0;  // an unjournalled pass: records told
  bool reachedTold_ = false;      // the walk tells Reached
  std::uint64_t reachedNow_ = 0;  // what it last told
  std::vector<std::uint8_t> pageBytes_;
  JournalIo& io_;
};

struct JournalCreation {
  std::unique_ptr<JournalWriter> journal;
  std::string error;  // JournalProblem text when no journal could be created
  bool ok() const { return journal != nullptr; }
};

// Creates a journal in places->folder for header's users file, sized for all its whole
// records, with the header written and its lock taken; the folder gives it its mode and
// owner. The time is header.timeNs, or now when it is 0; the seed is random. io must outlive
// the journal. Once its header and name are flushed (before its first entry page, or a
// --no-undo record's first record), the journal deletes those of its users file beyond the
// newest JournalsKept passes of both places: an older pass is never let go while the new one
// could still be lost to a power cut.
JournalCreation CreateJournal(std::shared_ptr<const JournalPlaces> places,
                              const JournalHeader& header, JournalIo& io);
// The same in a private folder named by path (made if missing, below base): for tests.
JournalCreation CreateJournal(const std::string& folder, const JournalHeader& header,
                              JournalIo& io, const std::string& base = {},
                              bool baseIsHome = true);
JournalCreation CreateJournal(const std::string& folder, const JournalHeader& header);

}  // namespace app
