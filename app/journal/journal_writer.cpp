#include "app/journal/journal_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/bbs/user_record.h"
#include "app/journal/journal_folder.h"
#include "app/journal/journal_history.h"
#include "app/journal/journal_reader.h"

namespace app {

namespace {

std::int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

std::uint64_t PagesFor(std::uint64_t entries) {
  return (entries + JournalEntriesPerPage - 1) / JournalEntriesPerPage;
}

// The pages a walk over `records` records needs when it rewrites every one: a commit per
// window, each starting a new page. More (a file that grows during the walk, a test's smaller
// windows) make room for themselves.
std::uint64_t WorstCasePages(std::uint64_t records) {
  const std::uint64_t window = JournalWindowRecords;
  return records / window * PagesFor(window) + PagesFor(records % window);
}

std::uint32_t RandomSeed() {
  std::uint32_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
  // No entropy to be had: the time and the process still make stale bytes unlikely to pass.
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint32_t>(ts.tv_nsec) ^ static_cast<std::uint32_t>(::getpid() << 16);
}

}  // namespace

JournalWriter::JournalWriter(UniqueFd fd, std::shared_ptr<const JournalPlaces> places,
                             std::string path, std::string name, JournalHeader header,
                             std::uint64_t capacityPages, JournalIo& io)
    : fd_(std::move(fd)),
      places_(std::move(places)),
      path_(std::move(path)),
      name_(std::move(name)),
      header_(std::move(header)),
      headerBytes_(JournalHeaderSize),
      capacityPages_(capacityPages),
      io_(io) {}

JournalWriter::~JournalWriter() = default;

int JournalWriter::WriteHeaderPage() {
  // Every field that changes is in the first page: one page write changes them together.
  EncodeJournalHeader(header_, headerBytes_.data());
  return io_.WriteAt(fd_.get(), headerBytes_.data(), JournalPageSize, 0);
}

int JournalWriter::SyncNames() {
  if (namesSynced_) return 0;
  // The journal's name in its folder, and the folder's name in its parent when this run made
  // it: a journal on disk that no folder names is lost.
  const JournalFolder& folder = places_->folder;
  if (const int err = io_.SyncFolder(folder.fd()); err != 0) return err;
  if (folder.madeIn() >= 0) {
    if (const int err = io_.SyncFolder(folder.madeIn()); err != 0) return err;
  }
  namesSynced_ = true;
  // Only now, with this journal safe on disk, may the oldest go.
  PruneJournals(*places_, JournalsKept, name_);
  return 0;
}

int JournalWriter::BeforeWrite(std::span<const RecordChange> run) {
  if (completed_ || discarded_ || !fd_) return EBADF;
  if (header_.kind == JournalKind::Unjournalled) {
    told_ += run.size();
    return 0;
  }
  for (const RecordChange& change : run) {
    pending_.push_back({change.number, change.before, change.after, change.nameCheck});
  }
  // A long stretch of changes goes out a few whole pages at a time, so memory holds no more;
  // none of them counts before the commit's header says so.
  if (pending_.size() >= JournalStagePages * JournalEntriesPerPage) {
    if (const int err = WritePages(pending_.size() / JournalEntriesPerPage * JournalEntriesPerPage);
        err != 0) {
      // Nothing told since the last commit counts now.
      pending_.clear();
      stagedPages_ = header_.committedPages;
      stagedEntries_ = header_.committedEntries;
      return err;
    }
  }
  return 0;
}

int JournalWriter::WritePages(std::size_t count) {
  if (!namesSynced_) {
    // Before the first entry page: the header as the journal was made, and its name. Then a
    // power cut can never leave entry pages on disk without a header, which would read as a
    // damaged journal and stand in the way of an undo of the passes before it.
    if (const int err = io_.Sync(fd_.get()); err != 0) return err;
    if (const int err = SyncNames(); err != 0) return err;
  }
  const std::uint64_t pages = (count + JournalEntriesPerPage - 1) / JournalEntriesPerPage;
  const std::uint64_t firstPage = stagedPages_;
  if (firstPage + pages > capacityPages_) {
    // Only a users file that grows during the walk (or a test's small windows) gets here.
    const std::uint64_t grown = std::max(firstPage + pages, 2 * capacityPages_ + 16);
    if (const int err = io_.Allocate(fd_.get(), JournalPageOffset(grown)); err != 0) return err;
    capacityPages_ = grown;
  }
  pageBytes_.resize(pages * JournalPageSize);
  for (std::uint64_t p = 0; p < pages; ++p) {
    const std::size_t from = p * JournalEntriesPerPage;
    const std::size_t n = std::min(JournalEntriesPerPage, count - from);
    EncodeJournalPage(static_cast<std::uint32_t>(firstPage + p), header_.seed,
                      pending_.data() + from, n, pageBytes_.data() + p * JournalPageSize);
  }
  if (const int err = io_.WriteAt(fd_.get(), pageBytes_.data(), pageBytes_.size(),
                                  JournalPageOffset(firstPage));
      err != 0) {
    return err;
  }
  stagedPages_ = firstPage + pages;
  stagedEntries_ += count;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  return 0;
}

int JournalWriter::Commit() {
  if (completed_ || discarded_ || !fd_) return EBADF;
  if (header_.kind == JournalKind::Unjournalled) {
    // No entries: the header and its name, once, before the first record.
    if (told_ == 0 || namesSynced_) return 0;
    if (const int err = io_.Sync(fd_.get()); err != 0) return err;
    return SyncNames();
  }
  const JournalHeader before = header_;
  const auto fail = [&](int err) {
    // The commit does not count: the header the walk writes next says so.
    header_ = before;
    pending_.clear();
    stagedPages_ = header_.committedPages;
    stagedEntries_ = header_.committedEntries;
    return err;
  };
  if (!pending_.empty()) {
    if (const int err = WritePages(pending_.size()); err != 0) return fail(err);
  }
  if (stagedPages_ == header_.committedPages) return 0;
  // The pages of earlier commits were flushed by their commits; this one's are not yet.
  header_.flushedPages = header_.committedPages;
  header_.committedPages = static_cast<std::uint32_t>(stagedPages_);
  header_.committedEntries = stagedEntries_;
  if (const int err = WriteHeaderPage(); err != 0) return fail(err);
  if (const int err = io_.Sync(fd_.get()); err != 0) return fail(err);
  if (const int err = SyncNames(); err != 0) return fail(err);
  return 0;
}

std::size_t JournalWriter::WindowRecords() const {
  return header_.kind == JournalKind::Unjournalled ? JournalMarkerWindowRecords
                                                   : JournalWindowRecords;
}

void JournalWriter::Reached(std::int64_t changes) {
  if (discarded_ || completed_ || !fd_ || header_.kind == JournalKind::Unjournalled) return;
  reachedTold_ = true;
  const auto reached = std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(changes, 0)),
                                header_.committedEntries);
  reachedNow_ = reached;
  if (reached < header_.reached + JournalProgressStep) return;
  // Not flushed: a kill leaves it in the page cache, which is what it is for; after a power
  // cut the undo goes by the records themselves. A failed write only leaves the bound lower.
  header_.reached = reached;
  static_cast<void>(WriteHeaderPage());
}

int JournalWriter::BeforeSync(std::int64_t rewritten) {
  if (discarded_) return 0;
  if (!fd_) return EBADF;
  pending_.clear();  // told but never committed: none of those records was written
  const bool changedNothing = header_.kind == JournalKind::Unjournalled
                                  ? told_ == 0
                                  : header_.committedEntries == 0;
  if (rewritten == 0 || changedNothing) {
    // Nothing to take back (no record written, or none with another credit): no journal,
    // and no place among the passes kept.
    static_cast<void>(places_->folder.Remove(name_));
    discarded_ = true;
    return 0;
  }
  header_.rewritten = static_cast<std::uint64_t>(rewritten);
  // The changes that may be in the file, as the walk last told them (exact now); a writer
  // driven without Reached takes every record rewritten for a change.
  header_.reached = reachedTold_ ? reachedNow_ : static_cast<std::uint64_t>(rewritten);
  header_.reached = std::min(header_.reached, header_.committedEntries);
  // Every commit's flush has finished by now (or it did not count).
  header_.flushedPages = header_.committedPages;
  // Not flushed: the users file's own flush comes next, and a power cut before this page
  // reaches the disk leaves the last commit's header, which still covers every record written
  // (its pages were flushed before any of them). History may then say "stopped part way".
  return WriteHeaderPage();
}

int JournalWriter::Completed() {
  if (discarded_) return 0;
  if (completed_ || !fd_) return EBADF;
  completed_ = true;
  header_.flags |= JournalRanToEnd;
  if (const int err = WriteHeaderPage(); err != 0) return err;
  // The unused pages go (a pass that rewrote every record has none). Should that fail they
  // stay, and do not count anyway.
  if (header_.committedPages < capacityPages_) {
    const bool cut =
        ::ftruncate(fd_.get(), static_cast<off_t>(JournalPageOffset(header_.committedPages))) == 0;
    static_cast<void>(cut);
  }
  // Not flushed here: should the system stop before the flag reaches the disk, the journal
  // still undoes the whole pass; only its history line would say it stopped part way.
  return 0;
}

JournalCreation CreateJournal(const std::string& folder, const JournalHeader& given) {
  static JournalIo io;
  return CreateJournal(folder, given, io);
}

JournalCreation CreateJournal(const std::string& folder, const JournalHeader& given,
                              JournalIo& io, const std::string& base, bool baseIsHome) {
  JournalCreation creation;
  if (std::string problem = EnsureJournalFolder(folder, base, baseIsHome); !problem.empty()) {
    creation.error = std::move(problem);
    return creation;
  }
  JournalFolderOpen opened = OpenPrivateFolder(folder);
  if (!opened.ok() || !opened.folder.open()) {
    creation.error = opened.ok() ? JournalProblem(folder, SystemErrorText(ENOENT)) : opened.error;
    return creation;
  }
  auto places = std::make_shared<JournalPlaces>();
  places->usersFile = given.usersFile;
  places->folder = std::move(opened.folder);
  return CreateJournal(std::move(places), given, io);
}

JournalCreation CreateJournal(std::shared_ptr<const JournalPlaces> places,
                              const JournalHeader& given, JournalIo& io) {
  JournalCreation creation;
  const JournalFolder& dir = places->folder;
  const std::string& folder = dir.path();
  if (!dir.open()) {
    creation.error = JournalProblem(folder, SystemErrorText(ENOENT));
    return creation;
  }
  JournalHeader header = given;
  if (header.timeNs == 0) header.timeNs = NowNs();
  header.flags = 0;
  header.seed = RandomSeed();
  header.committedEntries = 0;
  header.committedPages = header.flushedPages = 0;
  header.rewritten = JournalRewrittenUnknown;
  header.version = JournalVersion;
  header.reached = 0;
  if (header.usersFile.path.empty() || header.usersFile.path.size() > JournalMaxPathBytes) {
    creation.error = JournalProblem(folder, "the users file's path is too long to record");
    return creation;
  }
  if (header.usersFile.size / UserRecordSize > JournalMaxRecords) {
    creation.error =
        JournalProblem(folder, "the users file has more records than a journal can name");
    return creation;
  }

  UniqueFd fd;
  std::string name;
  std::string path;
  for (int attempt = 1;; ++attempt) {
    name = JournalFileName(header.timeNs, static_cast<long>(::getpid()), attempt);
    path = dir.PathOf(name);
    JournalFileOpen made = dir.Create(name);
    fd = std::move(made.fd);
    errno = made.error;
    if (fd) {
      // Held while the walk runs: history shows it running, and pruning leaves it alone.
      // Pruning may have taken the all-zero new file before the lock was held: then again.
      struct stat st {};
      if (::flock(fd.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) break;
      fd.reset();
      if (attempt >= 100) {
        creation.error = JournalProblem(folder, SystemErrorText(EAGAIN));
        return creation;
      }
      continue;
    }
    if (errno != EEXIST || attempt >= 100) {
      creation.error = JournalProblem(folder, SystemErrorText(errno));
      return creation;
    }
  }
  const auto fail = [&](int err) {
    static_cast<void>(dir.Remove(name));
    creation.error = JournalProblem(folder, SystemErrorText(err));
    return std::move(creation);
  };

  const std::uint64_t pages =
      header.kind == JournalKind::Unjournalled ? 0 : WorstCasePages(header.usersFile.size / UserRecordSize);
  // The whole worst case up front: a full disk shows here, before any record is written, and
  // no commit can later need a block the disk does not have.
  if (const int err = io.Allocate(fd.get(), JournalPageOffset(pages)); err != 0) return fail(err);
  std::vector<std::uint8_t> bytes(JournalHeaderSize);
  EncodeJournalHeader(header, bytes.data());
  // Flushed by the first commit before its entry pages are written, so before any record is.
  if (const int err = io.WriteAt(fd.get(), bytes.data(), bytes.size(), 0); err != 0) {
    return fail(err);
  }
  creation.journal.reset(
      new JournalWriter(std::move(fd), std::move(places), path, name, header, pages, io));
  return creation;
}

}  // namespace app
