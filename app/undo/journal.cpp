#include "app/undo/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/bbs/user_record.h"

namespace app {

int JournalIo::Allocate(int fd, std::uint64_t length) {
  int err = 0;
  do {
    err = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
  } while (err == EINTR);
  return err;
}

int JournalIo::WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
  return WriteAllAt(fd, buffer, size, offset);
}

int JournalIo::Sync(int fd) { return FlushFileData(fd); }

int JournalIo::SyncFolder(const std::string& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  int err = 0;
  do {
    err = ::fsync(dir.get()) == 0 ? 0 : errno;
  } while (err == EINTR);
  return err;
}

namespace {

std::int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The pages a walk over `records` records needs when it rewrites every one: it plans the
// whole file in one commit, from the first page. More plans (a file that grows during the
// walk) make room for themselves.
std::uint64_t WorstCasePages(std::uint64_t records) {
  return (records + JournalEntriesPerPage - 1) / JournalEntriesPerPage;
}

std::uint32_t RandomSeed() {
  std::uint32_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
  // No entropy to be had: the time and the process still make stale bytes unlikely to pass.
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint32_t>(ts.tv_nsec) ^ static_cast<std::uint32_t>(::getpid() << 16);
}

std::string OctalMode(mode_t mode) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777));
  return buffer;
}

bool AllZero(const std::uint8_t* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// Whether a walk holds the journal open with its lock.
bool Locked(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// A journal file this user may trust: a regular file of their own.
bool OwnRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool SameUsersFile(const UsersFileIdentity& a, const UsersFileIdentity& b) {
  return a.path == b.path || (a.device == b.device && a.inode == b.inode);
}

// Reads a journal's header alone; nullopt for anything that is not one. allZero tells a
// header that is all zeros (and nothing after it but zeros): a walk that never got going.
std::optional<JournalHeader> ReadHeader(int fd, bool* allZero = nullptr) {
  std::vector<std::uint8_t> bytes(JournalHeaderSize);
  std::size_t got = 0;
  if (allZero != nullptr) *allZero = false;
  if (ReadAllAt(fd, bytes.data(), bytes.size(), 0, got) != 0) return std::nullopt;
  std::optional<JournalHeader> header = DecodeJournalHeader(bytes.data(), got);
  if (!header && allZero != nullptr && AllZero(bytes.data(), got)) {
    // Entry pages without their header are a damaged journal, not an empty one.
    bool zero = true;
    std::vector<std::uint8_t> page(JournalPageSize);
    for (std::uint64_t at = got; zero; at += page.size()) {
      std::size_t n = 0;
      if (ReadAllAt(fd, page.data(), page.size(), at, n) != 0) return std::nullopt;
      if (n == 0) break;
      zero = AllZero(page.data(), n);
    }
    *allZero = zero;
  }
  return header;
}

}  // namespace

std::string JournalFolderPrivacyProblem(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return JournalProblem(folder, SystemErrorText(errno));
  if (!S_ISDIR(st.st_mode)) return JournalProblem(folder, SystemErrorText(ENOTDIR));
  const uid_t me = ::geteuid();
  if (st.st_uid == me && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  // Someone else could put a journal there that an undo would apply, or take one away.
  std::string fix = st.st_uid == me ? "" : "chown " + std::to_string(me) + " " + folder + " && ";
  fix += "chmod 700 " + folder;
  return JournalProblem(folder, "it is not private (owner uid " + std::to_string(st.st_uid) +
                                    ", mode " + OctalMode(st.st_mode) +
                                    "; journals are kept only in a folder of uid " +
                                    std::to_string(me) +
                                    " that no one else can write to); fix it with: " + fix);
}

JournalFolderReady PrepareJournalFolder(const std::string& folder, const std::string& base,
                                        bool baseIsHome) {
  JournalFolderReady ready;
  if (!base.empty()) {
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 && errno == ENOENT) {
      // A home that does not exist (Debian's /nonexistent) is never made.
      ready.error = JournalProblem(folder, baseIsHome ? "there is no home folder (" + base +
                                                            " does not exist)"
                                                      : base + " does not exist");
      return ready;
    }
  }
  const std::size_t from = base.empty() ? 1 : base.size();
  // Each missing folder below base is made 0700: the state folder is the user's own.
  for (std::size_t slash = folder.find('/', from);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (!prefix.empty()) {
      if (::mkdir(prefix.c_str(), 0700) == 0) {
        ready.made.push_back(prefix);
      } else {
        const int err = errno;
        struct stat st {};
        if (err != EEXIST) {
          ready.error = JournalProblem(folder, SystemErrorText(err));
          return ready;
        }
        if (::stat(prefix.c_str(), &st) != 0) {
          ready.error = JournalProblem(folder, SystemErrorText(errno));
          return ready;
        }
        if (!S_ISDIR(st.st_mode)) {
          ready.error = JournalProblem(folder, SystemErrorText(ENOTDIR));
          return ready;
        }
      }
    }
    if (slash == std::string::npos) break;
  }
  ready.error = JournalFolderPrivacyProblem(folder);
  return ready;
}

std::string EnsureJournalFolder(const std::string& folder) {
  return PrepareJournalFolder(folder).error;
}

UsersFileIdentityResult IdentifyUsersFile(const std::string& path, int fd) {
  UsersFileIdentityResult result;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    result.error = path + ": " + SystemErrorText(errno);
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = path + ": " + SystemErrorText(errno);
    return result;
  }
  result.identity = {resolved.get(), static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size)};
  return result;
}

// ---------------------------------------------------------------------------------------------
// Writing.

JournalWriter::JournalWriter(UniqueFd fd, std::string folder, std::vector<std::string> made,
                             std::string path, std::string name, JournalHeader header,
                             std::uint64_t capacityPages, JournalIo& io)
    : fd_(std::move(fd)),
      folder_(std::move(folder)),
      made_(std::move(made)),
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
  // The journal's name in its folder, and the name of every folder made for it in its
  // parent: a journal on disk that no folder names is lost.
  if (const int err = io_.SyncFolder(folder_); err != 0) return err;
  for (const std::string& made : made_) {
    const std::size_t slash = made.rfind('/');
    const std::string parent = slash == 0 ? "/" : made.substr(0, slash);
    if (const int err = io_.SyncFolder(parent); err != 0) return err;
  }
  namesSynced_ = true;
  // Only now, with this journal safe on disk, may the oldest go.
  PruneJournals(folder_, header_.usersFile, JournalsKept, name_);
  return 0;
}

int JournalWriter::BeforeWrite(std::span<const RecordChange> run) {
  if (completed_ || discarded_ || !fd_) return EBADF;
  if (header_.kind == JournalKind::Unjournalled) {
    told_ += run.size();
    return 0;
  }
  for (const RecordChange& change : run) {
    pending_.push_back({change.number, change.before, change.after});
  }
  // A plan of the whole file goes out a few whole pages at a time, so memory holds no more;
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
    // Only a users file that grows during the walk (or a walk planned in parts) gets here.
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
  // What ReadPlan gives back: this commit's pages.
  replayPage_ = before.committedPages;
  replayEnd_ = header_.committedPages;
  replayEntries_.clear();
  replayIndex_ = 0;
  replayPages_ = replayAt_ = 0;
  return 0;
}

int JournalWriter::ReadPlan(std::span<RecordChange> into, std::size_t& got) {
  got = 0;
  if (!fd_) return EBADF;
  while (got < into.size()) {
    if (replayIndex_ == replayEntries_.size()) {
      if (replayAt_ == replayPages_) {
        if (replayPage_ >= replayEnd_) return 0;
        // A few pages per read; read back as written.
        replayPages_ = static_cast<std::size_t>(
            std::min<std::uint64_t>(JournalStagePages, replayEnd_ - replayPage_));
        replayAt_ = 0;
        replayBytes_.resize(replayPages_ * JournalPageSize);
        std::size_t n = 0;
        if (const int err = ReadAllAt(fd_.get(), replayBytes_.data(), replayBytes_.size(),
                                      JournalPageOffset(replayPage_), n);
            err != 0) {
          return err;
        }
        if (n != replayBytes_.size()) return EIO;
        replayPage_ += replayPages_;
      }
      // A page that no longer verifies was changed under the walk.
      const std::uint64_t index = replayPage_ - replayPages_ + replayAt_;
      replayEntries_.resize(JournalEntriesPerPage);
      const std::optional<std::size_t> count =
          DecodeJournalPage(replayBytes_.data() + replayAt_ * JournalPageSize,
                            static_cast<std::uint32_t>(index), header_.seed, replayEntries_.data());
      if (!count) return EIO;
      replayEntries_.resize(*count);
      replayIndex_ = 0;
      ++replayAt_;
    }
    for (; replayIndex_ < replayEntries_.size() && got < into.size(); ++replayIndex_, ++got) {
      const JournalEntry& e = replayEntries_[replayIndex_];
      into[got] = {e.number, e.oldCredit, e.newCredit};
    }
  }
  return 0;
}

int JournalWriter::BeforeSync(std::int64_t rewritten) {
  if (discarded_) return 0;
  if (!fd_) return EBADF;
  pending_.clear();  // told but never committed: none of those records was written
  if (rewritten == 0) {
    // Nothing to take back: no journal, and no place among the passes kept.
    ::unlink(path_.c_str());
    discarded_ = true;
    return 0;
  }
  header_.rewritten = static_cast<std::uint64_t>(rewritten);
  // Every commit's flush has finished by now (or it did not count).
  header_.flushedPages = header_.committedPages;
  if (const int err = WriteHeaderPage(); err != 0) return err;
  if (const int err = io_.Sync(fd_.get()); err != 0) return err;
  return SyncNames();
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
  JournalFolderReady ready = PrepareJournalFolder(folder, base, baseIsHome);
  if (!ready.ok()) {
    creation.error = std::move(ready.error);
    return creation;
  }
  JournalHeader header = given;
  if (header.timeNs == 0) header.timeNs = NowNs();
  header.flags = 0;
  header.seed = RandomSeed();
  header.committedEntries = 0;
  header.committedPages = header.flushedPages = 0;
  header.rewritten = JournalRewrittenUnknown;
  if (header.usersFile.path.empty() || header.usersFile.path.size() > JournalMaxPathBytes) {
    creation.error = JournalProblem(folder, "the users file's path is too long to record");
    return creation;
  }

  UniqueFd fd;
  std::string name;
  std::string path;
  for (int attempt = 1;; ++attempt) {
    name = JournalFileName(header.timeNs, static_cast<long>(::getpid()), attempt);
    path = JoinPath(folder, name);
    fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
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
    ::unlink(path.c_str());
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
  creation.journal.reset(new JournalWriter(std::move(fd), folder, std::move(ready.made), path,
                                           name, header, pages, io));
  return creation;
}

// ---------------------------------------------------------------------------------------------
// Reading.

bool JournalView::Load(std::size_t segment) const {
  if (segment == loaded_) return true;
  std::vector<std::uint8_t> bytes(JournalPageSize);
  std::size_t got = 0;
  const Segment& seg = segments_[segment];
  const int err = ReadAllAt(fd_.get(), bytes.data(), bytes.size(), JournalPageOffset(seg.page), got);
  page_.assign(JournalEntriesPerPage, JournalEntry{});
  std::optional<std::size_t> count;
  if (err == 0 && got == bytes.size()) {
    count = DecodeJournalPage(bytes.data(), seg.page, header_.seed, page_.data());
  }
  if (!count || static_cast<std::int64_t>(*count) != seg.count) {
    // Changed under the reader since it was checked.
    readError_ = err != 0 ? err : EIO;
    loaded_ = SIZE_MAX;
    return false;
  }
  loaded_ = segment;
  return true;
}

JournalEntry JournalView::entry(std::int64_t index) const {
  if (index < 0 || index >= entries_) return {};
  // Read in order, as an undo does: the cursor moves forward a page at a time.
  if (cursor_ >= segments_.size() || index < segments_[cursor_].first) cursor_ = 0;
  while (cursor_ + 1 < segments_.size() && index >= segments_[cursor_ + 1].first) ++cursor_;
  if (!Load(cursor_)) return {};
  return page_[static_cast<std::size_t>(index - segments_[cursor_].first)];
}

namespace {

std::string RecordsText(std::int64_t after, std::int64_t before) {
  if (before == 0) return "after record " + std::to_string(after);
  return "between records " + std::to_string(after) + " and " + std::to_string(before);
}

}  // namespace

JournalOpen OpenJournal(const std::string& path) {
  JournalOpen opened;
  const auto fail = [&](const std::string& reason) {
    opened.error = "The undo journal " + path + " cannot be read: " + reason;
    return std::move(opened);
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail(SystemErrorText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(SystemErrorText(errno));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < JournalHeaderSize) {
    return fail("it is not a usercredit journal");
  }
  if (st.st_uid != ::geteuid()) return fail("it belongs to another user");
  const std::optional<JournalHeader> header = ReadHeader(fd.get());
  if (!header) return fail("it is not a usercredit journal of this version, or it is damaged");
  JournalView& view = opened.view;
  view.header_ = *header;
  view.fd_ = std::move(fd);
  if (header->kind == JournalKind::Unjournalled) return opened;

  const std::int64_t records = static_cast<std::int64_t>(header->usersFile.size / UserRecordSize);
  const std::uint64_t available =
      (static_cast<std::uint64_t>(st.st_size) - JournalHeaderSize) / JournalPageSize;
  std::vector<std::uint8_t> bytes(JournalPageSize);
  std::vector<JournalEntry> entries(JournalEntriesPerPage);
  std::int64_t previous = 0;        // the last record of the pages taken
  std::int64_t total = 0;
  std::vector<std::int64_t> badAfter;  // for each stretch left out, the record before it
  bool inBad = false;
  for (std::uint32_t page = 0; page < header->committedPages; ++page) {
    const bool mustVerify = page < header->flushedPages;
    std::optional<std::size_t> count;
    if (page < available) {
      std::size_t got = 0;
      if (const int err = ReadAllAt(view.fd_.get(), bytes.data(), bytes.size(),
                                    JournalPageOffset(page), got);
          err != 0) {
        return fail(SystemErrorText(err));
      }
      if (got == bytes.size()) count = DecodeJournalPage(bytes.data(), page, header->seed, entries.data());
    }
    bool good = count.has_value();
    for (std::size_t i = 0; good && i < *count; ++i) {
      // Ascending across pages, none twice, each a whole record of the file as it was.
      const std::int64_t n = entries[i].number;
      good = n > (i == 0 ? previous : entries[i - 1].number) && n <= records;
    }
    if (good) {
      view.segments_.push_back({page, total, static_cast<std::int64_t>(*count)});
      total += static_cast<std::int64_t>(*count);
      previous = entries[*count - 1].number;
      if (inBad) {
        opened.untrusted += RecordsText(badAfter.back(), entries[0].number);
        inBad = false;
      }
      continue;
    }
    if (!mustVerify) break;  // the last commit's flush did not finish: no record of it was written
    if (!inBad) {
      if (!badAfter.empty()) opened.untrusted += "; ";
      badAfter.push_back(previous);
      inBad = true;
    }
  }
  if (inBad) opened.untrusted += RecordsText(badAfter.back(), 0);
  if (!opened.untrusted.empty()) {
    opened.untrusted = "The undo journal " + path +
                       " is damaged: the entries for the records " + opened.untrusted +
                       " could not be trusted and were left out";
  }
  view.entries_ = total;
  return opened;
}

JournalList ListJournals(const std::string& folder, const UsersFileIdentity& usersFile) {
  JournalList list;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) {
    if (errno != ENOENT) {
      list.error = "The undo journals in " + folder + " cannot be read: " + SystemErrorText(errno);
    }
    return list;
  }
  if (std::string problem = JournalFolderPrivacyProblem(folder); !problem.empty()) {
    list.error = std::move(problem);
    return list;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!EndsWith(name, JournalSuffix)) continue;
    const std::string path = JoinPath(folder, name);
    JournalInfo info{path, name, {}, 0, false};
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd || !OwnRegularFile(fd.get())) continue;  // another user's file is not a journal
    bool allZero = false;
    const std::optional<JournalHeader> header = ReadHeader(fd.get(), &allZero);
    if (!header) {
      if (allZero) {
        if (!Locked(fd.get())) list.neverStarted.push_back(path);
        continue;
      }
      const std::optional<std::int64_t> time = JournalFileNameTime(name);
      list.damaged.push_back({path, name, time.value_or(0)});
      continue;
    }
    info.header = *header;
    info.entries = static_cast<std::int64_t>(header->ended() ? header->rewritten
                                                             : header->committedEntries);
    info.running = Locked(fd.get());
    if (SameUsersFile(info.header.usersFile, usersFile)) list.journals.push_back(std::move(info));
  }
  std::sort(list.journals.begin(), list.journals.end(),
            [](const JournalInfo& a, const JournalInfo& b) {
              if (a.header.timeNs != b.header.timeNs) return a.header.timeNs > b.header.timeNs;
              return a.name > b.name;
            });
  std::sort(list.damaged.begin(), list.damaged.end(),
            [](const DamagedJournal& a, const DamagedJournal& b) { return a.timeNs > b.timeNs; });
  return list;
}

std::string MarkJournal(const std::string& path, std::uint32_t flag, JournalIo& io) {
  const auto fail = [&](int err) {
    return "The undo journal " + path + " could not be marked undone: " + SystemErrorText(err);
  };
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail(errno);
  std::vector<std::uint8_t> header(JournalHeaderSize);
  std::size_t got = 0;
  if (const int err = ReadAllAt(fd.get(), header.data(), header.size(), 0, got); err != 0) {
    return fail(err);
  }
  std::optional<JournalHeader> decoded = DecodeJournalHeader(header.data(), got);
  if (!decoded) return fail(EINVAL);
  decoded->flags |= flag;
  EncodeJournalHeader(*decoded, header.data());
  // One page: the flag and the checksum change together.
  if (const int err = io.WriteAt(fd.get(), header.data(), JournalPageSize, 0); err != 0) {
    return fail(err);
  }
  // Flushed before the undo reports success: a mark lost to a power cut would have the next
  // undo take the same pass back again.
  if (const int err = io.Sync(fd.get()); err != 0) return fail(err);
  return {};
}

std::string MarkJournalUndone(const std::string& path) {
  JournalIo io;
  return MarkJournal(path, JournalUndone, io);
}

void PruneJournals(const std::string& folder, const UsersFileIdentity& usersFile,
                   std::size_t keep, const std::string& exempt) {
  const JournalList list = ListJournals(folder, usersFile);
  std::set<std::string> keptPasses;
  std::size_t passes = 0;
  for (const JournalInfo& info : list.journals) {
    if (info.header.kind == JournalKind::Undo) continue;
    if (passes++ < keep || info.name == exempt || info.running) {
      keptPasses.insert(info.name);
    } else {
      ::unlink(info.path.c_str());
    }
  }
  for (const JournalInfo& info : list.journals) {
    if (info.header.kind == JournalKind::Undo && info.name != exempt && !info.running &&
        keptPasses.count(info.header.reverts) == 0) {
      ::unlink(info.path.c_str());
    }
  }
  for (const std::string& path : list.neverStarted) {
    // Checked again under the lock, so that a walk that has just made its file keeps it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    bool allZero = false;
    if (!ReadHeader(fd.get(), &allZero) && allZero && OwnRegularFile(fd.get())) {
      ::unlink(path.c_str());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Passes and undos.

JournalCreation StartJournal(const EnvLookup& env, const std::string& usersPath, int usersFd,
                             const CreditRule& rule, JournalIo& io, const JournalInfo* reverted,
                             bool unjournalled) {
  JournalCreation creation;
  const JournalFolderChoice folder = ChooseJournalFolder(env);
  if (!folder.ok()) {
    creation.error = folder.error;
    return creation;
  }
  UsersFileIdentityResult identity = IdentifyUsersFile(usersPath, usersFd);
  if (!identity.ok()) {
    creation.error = JournalProblem(folder.folder, identity.error);
    return creation;
  }
  JournalHeader header;
  header.rule = rule;
  header.usersFile = std::move(identity.identity);
  if (unjournalled) header.kind = JournalKind::Unjournalled;
  if (reverted != nullptr) {
    header.kind = JournalKind::Undo;
    header.rule = reverted->header.rule;
    header.reverts = reverted->name;
    header.revertsSeed = reverted->header.seed;
  }
  return CreateJournal(folder.folder, header, io, folder.base, folder.baseIsHome);
}

std::string JournalFolderProblem(const EnvLookup& env) {
  const JournalFolderChoice folder = ChooseJournalFolder(env);
  if (!folder.ok()) return folder.error;
  if (JournalFolderReady ready = PrepareJournalFolder(folder.folder, folder.base, folder.baseIsHome);
      !ready.ok()) {
    return ready.error;
  }
  if (::access(folder.folder.c_str(), W_OK | X_OK) != 0) {
    return JournalProblem(folder.folder, SystemErrorText(errno));
  }
  return {};
}

}  // namespace app
