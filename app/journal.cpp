/*
 * Writes, reads back and prunes memory-mapped logs of the credits before and after changes to a
 * users file. CreateJournal sizes the file for one slot per record, stores the header and hands
 * back a JournalWriter: BeforeWrite fills slots, BeforeSync pushes them to storage, and Completed
 * sets the end flag, unmaps and trims. OpenJournal maps such a file again and counts slots up to
 * the first zero number, so a log cut short stays readable. StartJournal and FindUndoTarget sit on
 * top: the first identifies the users file and creates a log for it, the second picks from the
 * folder's list the log to reverse.
 */
#include "app/journal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/undo.h"
#include "app/user_record.h"

namespace app {

int JournalIo::Allocate(int fd, std::uint64_t length) {
  int err = 0;
  do {
    // posix_fallocate returns its error number and leaves errno alone, so the result itself is
    // tested. Starting at offset 0 is fine for a file already in use: bytes that exist keep their
    // values, and added ones read as zero, which marks an unused slot.
    err = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
  } while (err == EINTR);
  return err;
}

// msync wants a page-aligned address, so the callers pass the start of the mapping and vary only
// the length.
int JournalIo::SyncMapping(void* address, std::size_t length) {
  return ::msync(address, length, MS_SYNC) == 0 ? 0 : errno;
}

namespace {

std::int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Widened to 64 bits before the multiplication, so that a narrower time_t cannot overflow.
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int SyncFd(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned: a 3-character s with a
  // 5-character suffix would wrap to a huge offset.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Also the offset of slot number capacity, so JournalLength(used_) ends right after the last used
// entry. Capacity 0 gives the header alone; a negative capacity would wrap in the cast.
std::uint64_t JournalLength(std::int64_t capacity) {
  return JournalHeaderSize + static_cast<std::uint64_t>(capacity) * JournalEntrySize;
}

bool SameUsersFile(const UsersFileIdentity& a, const UsersFileIdentity& b) {
  // Either match is enough. The path still matches after the file was replaced by a new one with
  // another inode; device and inode still match after the file was renamed.
  return a.path == b.path || (a.device == b.device && a.inode == b.inode);
}

// Reads a journal's header alone; nullopt for anything that is not one.
std::optional<JournalHeader> ReadHeader(const std::string& path) {
  // O_NONBLOCK keeps a FIFO with a journal's name from hanging the open; the S_ISREG test then
  // turns it away. O_NOFOLLOW refuses a symbolic link as the last path component.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> bytes(JournalHeaderSize);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got,
                              static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file shorter than a header ends the loop early, and the decoder is told how many bytes
  // really came.
  return DecodeJournalHeader(bytes.data(), got);
}

}  // namespace

std::string EnsureJournalFolder(const std::string& folder) {
  // Each missing folder on the way is made 0700: the state folder is the user's own.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    // The search starts at 1 to pass over a leading slash. "/a/b" is made as "/a" and then "/a/b";
    // when no slash is left, the whole folder is the last prefix.
    const std::string prefix = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0) {
      const int err = errno;
      struct stat st {};
      if (err != EEXIST) return JournalProblem(folder, SystemErrorText(err));
      // EEXIST says only that the name is taken. stat follows links, so a link to a folder is
      // accepted while a plain file ends in ENOTDIR.
      if (::stat(prefix.c_str(), &st) != 0) return JournalProblem(folder, SystemErrorText(errno));
      if (!S_ISDIR(st.st_mode)) return JournalProblem(folder, SystemErrorText(ENOTDIR));
    }
    if (slash == std::string::npos) break;
  }
  return {};
}

UsersFileIdentityResult IdentifyUsersFile(const std::string& path, int fd) {
  UsersFileIdentityResult result;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    result.problem = path + ": " + SystemErrorText(errno);
    return result;
  }
  struct stat st {};
  // Device, inode and size come from the open descriptor, not from the path, so they describe the
  // file the caller really holds even if the name now leads to another.
  if (::fstat(fd, &st) != 0) {
    result.problem = path + ": " + SystemErrorText(errno);
    return result;
  }
  result.identity = {resolved.get(), static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size)};
  return result;
}

// ---------------------------------------------------------------------------------------------
// Writing.

JournalWriter::JournalWriter(UniqueFd fd, std::string path, std::string name, std::uint8_t* map,
                             std::size_t mapSize, std::int64_t capacity, JournalIo& io)
    : fd_(std::move(fd)),
      path_(std::move(path)),
      name_(std::move(name)),
      map_(map),
      mapSize_(mapSize),
      capacity_(capacity),
      io_(io) {}

// Without a call to Completed, the file keeps its full length and no end flag; its used entries
// can still be read.
JournalWriter::~JournalWriter() {
  if (map_ != nullptr) ::munmap(map_, mapSize_);
}

int JournalWriter::Grow(std::int64_t capacity) {
  // Only a users file that grows during the walk gets here.
  const std::uint64_t length = JournalLength(capacity);
  if (const int err = io_.Allocate(fd_.get(), length); err != 0) return err;
  // The mapping may move, so pointers into the old one are dead after this call. On failure the
  // old mapping, its size and capacity_ stay valid together.
  void* moved = ::mremap(map_, mapSize_, length, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return errno;
  map_ = static_cast<std::uint8_t*>(moved);
  mapSize_ = length;
  capacity_ = capacity;
  return 0;
}

// Appends one entry per change. Record numbers must be above zero and rise from call to call,
// because OpenJournal stops at a zero and rejects a number that does not exceed the one before.
// After Completed there is no mapping and the result is EBADF.
int JournalWriter::BeforeWrite(std::span<const RecordChange> run) {
  if (map_ == nullptr) return EBADF;
  const std::int64_t needed = used_ + static_cast<std::int64_t>(run.size());
  if (needed > capacity_) {
    // At least doubles, with a minimum step of 1024 slots, so that growth stays rare: capacity 0
    // needing 1 becomes 1024, 500 needing 501 becomes 1524, and 3000 needing 3001 becomes 6000. If
    // growing fails, nothing of this run has been stored.
    const std::int64_t grown = std::max(needed, capacity_ + std::max<std::int64_t>(capacity_, 1024));
    if (const int err = Grow(grown); err != 0) return err;
  }
  for (const RecordChange& change : run) {
    std::uint8_t bytes[JournalEntrySize];
    EncodeJournalEntry({change.number, change.before, change.after}, bytes);
    // Worked out after any growth, since Grow may have changed map_.
    std::uint8_t* slot =
        map_ + JournalHeaderSize + static_cast<std::size_t>(used_) * JournalEntrySize;
    // The credits first, the record number last: a slot whose number is set is complete even
    // when the process is killed between the two stores. The fence keeps the compiler from
    // reordering them; the walk's pwrite of the run comes after all of them.
    std::memcpy(slot + 8, bytes + 8, JournalEntrySize - 8);
    std::atomic_signal_fence(std::memory_order_release);
    std::memcpy(slot, bytes, 8);
    ++used_;
  }
  return 0;
}

int JournalWriter::BeforeSync() {
  if (map_ == nullptr) return EBADF;
  // Covers the header and all entries so far, not just the latest run; the unused slots behind
  // them are left out.
  return io_.SyncMapping(map_,
                         JournalHeaderSize + static_cast<std::size_t>(used_) * JournalEntrySize);
}

int JournalWriter::Completed() {
  if (map_ == nullptr) return EBADF;
  std::uint8_t* flags = map_ + JournalFlagsOffset;
  flags[0] = static_cast<std::uint8_t>(flags[0] | JournalRanToEnd);
  int err = io_.SyncMapping(map_, JournalHeaderSize);
  ::munmap(map_, mapSize_);
  // Keeps the destructor from unmapping twice and makes later calls return EBADF. The unmapping
  // comes before the truncation because touching mapped pages beyond a file's end raises SIGBUS.
  map_ = nullptr;
  // The unused slots go; should that fail, they read as unused anyway.
  if (::ftruncate(fd_.get(), static_cast<off_t>(JournalLength(used_))) == 0) {
    // The sync runs even when the header's sync failed, but the first error is the one returned.
    if (const int synced = SyncFd(fd_.get()); err == 0) err = synced;
  }
  return err;
}

JournalCreation CreateJournal(const std::string& folder, const JournalHeader& given) {
  // Static, so that it is still there for the writer that is built with it and outlives this call.
  static JournalIo io;
  return CreateJournal(folder, given, io);
}

JournalCreation CreateJournal(const std::string& folder, const JournalHeader& given,
                              JournalIo& io) {
  JournalCreation creation;
  if (std::string problem = EnsureJournalFolder(folder); !problem.empty()) {
    creation.problem = std::move(problem);
    return creation;
  }
  JournalHeader header = given;
  // A time set by the caller is kept; only zero is replaced by the clock. Flags are cleared
  // whatever was given, so a new journal counts neither as run to its end nor as undone.
  if (header.timeNs == 0) header.timeNs = NowNs();
  header.flags = 0;
  if (header.usersFile.path.empty() || header.usersFile.path.size() > JournalMaxPathBytes) {
    creation.problem = JournalProblem(folder, "the users file's path is too long to record");
    return creation;
  }

  UniqueFd fd;
  std::string name;
  std::string path;
  for (int attempt = 1;; ++attempt) {
    name = JournalFileName(header.timeNs, static_cast<long>(::getpid()), attempt);
    path = JoinPath(folder, name);
    // O_EXCL makes sure that an existing journal is never overwritten. A taken name leads to the
    // next attempt number, up to 100 tries; any other error ends the search at once.
    fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) break;
    if (errno != EEXIST || attempt >= 100) {
      creation.problem = JournalProblem(folder, SystemErrorText(errno));
      return creation;
    }
  }
  // Used once the file exists: it removes the file, so a failed creation leaves no half-made
  // journal in the folder.
  const auto fail = [&](int err) {
    ::unlink(path.c_str());
    creation.problem = JournalProblem(folder, SystemErrorText(err));
    return std::move(creation);
  };

  // Whole records only: a partial record at the end of the users file gets no slot. An empty users
  // file gives capacity 0, and the first entry then goes through Grow.
  const std::int64_t capacity =
      static_cast<std::int64_t>(header.usersFile.size / UserRecordSize);
  const std::uint64_t length = JournalLength(capacity);
  // The whole worst case up front: a full disk shows here, before any record is written, and
  // no store into the mapping can later need a block the disk does not have.
  if (const int err = io.Allocate(fd.get(), length); err != 0) return fail(err);
  // MAP_SHARED puts the stores into the file's own cached pages, so they outlast a killed process.
  // Surviving a power cut takes the msync as well.
  void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return fail(errno);
  auto* bytes = static_cast<std::uint8_t*>(map);
  EncodeJournalHeader(header, bytes);
  // The header and the file's name reach storage once, before the walk relies on them.
  int err = io.SyncMapping(map, JournalHeaderSize);
  if (err == 0) {
    // Syncing the file does not cover its directory entry; without the folder's fsync the new name
    // could be gone after a crash.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) err = errno;
  }
  if (err != 0) {
    ::munmap(map, length);
    return fail(err);
  }
  creation.journal.reset(new JournalWriter(std::move(fd), path, name, bytes,
                                           static_cast<std::size_t>(length), capacity, io));
  // Pruning waits until the new journal is complete, so a failed creation costs no older one. The
  // new name is exempt, because a clock set back could sort it behind the others.
  PruneJournals(folder, header.usersFile, JournalsKept, name);
  return creation;
}

// ---------------------------------------------------------------------------------------------
// Reading.

JournalView::~JournalView() { release(); }

JournalView::JournalView(JournalView&& other) noexcept
    : header_(std::move(other.header_)),
      map_(std::exchange(other.map_, nullptr)),
      mapSize_(std::exchange(other.mapSize_, 0)),
      entries_(std::exchange(other.entries_, 0)) {}

JournalView& JournalView::operator=(JournalView&& other) noexcept {
  // On self-assignment, release would unmap the very mapping about to be taken over.
  if (this != &other) {
    release();
    header_ = std::move(other.header_);
    map_ = std::exchange(other.map_, nullptr);
    mapSize_ = std::exchange(other.mapSize_, 0);
    entries_ = std::exchange(other.entries_, 0);
  }
  return *this;
}

void JournalView::release() {
  if (map_ != nullptr) ::munmap(const_cast<std::uint8_t*>(map_), mapSize_);
  map_ = nullptr;
  mapSize_ = 0;
  entries_ = 0;
}

// The index must lie from 0 to below size(); it is not checked here.
JournalEntry JournalView::entry(std::int64_t index) const {
  return DecodeJournalEntry(map_ + JournalHeaderSize +
                            static_cast<std::size_t>(index) * JournalEntrySize);
}

JournalOpen OpenJournal(const std::string& path) {
  JournalOpen opened;
  const auto fail = [&](const std::string& reason) {
    opened.problem = "The undo journal " + path + " cannot be read: " + reason;
    return std::move(opened);
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail(SystemErrorText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(SystemErrorText(errno));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < JournalHeaderSize) {
    return fail("it is not a usercredit journal");
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return fail(SystemErrorText(errno));
  JournalView& view = opened.view;
  // The view takes the mapping before anything is decoded, so the failures below leave it to the
  // view's destructor. The mapping also stays valid after fd is closed.
  view.map_ = static_cast<const std::uint8_t*>(map);
  view.mapSize_ = size;
  const std::optional<JournalHeader> header = DecodeJournalHeader(view.map_, size);
  if (!header) return fail("it is not a usercredit journal");
  view.header_ = *header;
  const std::int64_t slots =
      static_cast<std::int64_t>((size - JournalHeaderSize) / JournalEntrySize);
  std::int64_t previous = 0;
  std::int64_t used = 0;
  // Unused slots read as zero, so the first zero ends the list. Numbers 5, 9, 0 give two entries;
  // 5, 5 or 9, 5 are refused as damaged, and so is a negative number, as previous starts at 0.
  for (; used < slots; ++used) {
    const std::int64_t number = DecodeJournalEntry(view.map_ + JournalHeaderSize +
                                                   static_cast<std::size_t>(used) * JournalEntrySize)
                                    .number;
    if (number == 0) break;
    if (number <= previous) return fail("its entries are damaged");
    previous = number;
  }
  view.entries_ = used;
  return opened;
}

JournalList ListJournals(const std::string& folder, const UsersFileIdentity& usersFile,
                         bool countEntries) {
  JournalList list;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) {
    // A folder that does not exist yet is an empty list, not a problem.
    if (errno != ENOENT) {
      list.problem = "The undo journals in " + folder + " cannot be read: " + SystemErrorText(errno);
    }
    return list;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!EndsWith(name, JournalSuffix)) continue;
    const std::string path = JoinPath(folder, name);
    JournalInfo info{path, name, {}, 0};
    // Counting maps the file and checks its entries, so a journal with damaged ones drops out of
    // the list. Without counting only the header is read, entries stays 0 and such a journal is
    // still listed.
    if (countEntries) {
      JournalOpen opened = OpenJournal(path);
      if (!opened.ok()) continue;
      info.header = opened.view.header();
      info.entries = opened.view.size();
    } else {
      const std::optional<JournalHeader> header = ReadHeader(path);
      if (!header) continue;
      info.header = *header;
    }
    if (SameUsersFile(info.header.usersFile, usersFile)) list.journals.push_back(std::move(info));
  }
  // Newest first, with the name as tie-breaker so the order is fixed. PruneJournals relies on this
  // to keep the latest passes.
  std::sort(list.journals.begin(), list.journals.end(),
            [](const JournalInfo& a, const JournalInfo& b) {
              if (a.header.timeNs != b.header.timeNs) return a.header.timeNs > b.header.timeNs;
              return a.name > b.name;
            });
  return list;
}

std::string MarkJournalUndone(const std::string& path) {
  const auto fail = [&](int err) {
    return "The undo journal " + path + " could not be marked undone: " + SystemErrorText(err);
  };
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail(errno);
  std::uint8_t header[JournalHeaderSize];
  const ssize_t n = ::pread(fd.get(), header, sizeof header, 0);
  if (n < 0) return fail(errno);
  if (!DecodeJournalHeader(header, static_cast<std::size_t>(n))) return fail(EINVAL);
  std::uint8_t* flags = header + JournalFlagsOffset;
  // The bit is added to those already there, so the end flag survives. Only the four flag bytes
  // are written back; the rest of the header and the entries are not touched.
  flags[0] = static_cast<std::uint8_t>(flags[0] | JournalUndone);
  if (::pwrite(fd.get(), flags, 4, JournalFlagsOffset) != 4) return fail(errno != 0 ? errno : EIO);
  if (const int err = SyncFd(fd.get()); err != 0) return fail(err);
  return {};
}

void PruneJournals(const std::string& folder, const UsersFileIdentity& usersFile,
                   std::size_t keep, const std::string& exempt) {
  const JournalList list = ListJournals(folder, usersFile, false);
  std::set<std::string> keptPasses;
  std::size_t passes = 0;
  for (const JournalInfo& info : list.journals) {
    if (info.header.kind != JournalKind::Pass) continue;
    // With keep 2 and passes from times 5, 4 and 3, the first two stay and the third goes unless
    // it is exempt. Undo journals do not use up the count.
    if (passes++ < keep || info.name == exempt) {
      keptPasses.insert(info.name);
    } else {
      ::unlink(info.path.c_str());
    }
  }
  // Needs a loop of its own: an undo is normally newer than the pass it reverts and so comes
  // earlier in the list, before that pass's fate is known. An undo stays only while its pass does.
  for (const JournalInfo& info : list.journals) {
    if (info.header.kind == JournalKind::Undo && info.name != exempt &&
        keptPasses.count(info.header.reverts) == 0) {
      ::unlink(info.path.c_str());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Passes and undos.

JournalCreation StartJournal(const EnvLookup& env, const std::string& usersPath, int usersFd,
                             const CreditRule& rule, JournalIo& io, const JournalInfo* reverted) {
  JournalCreation creation;
  const JournalFolderChoice folder = ChooseJournalFolder(env);
  if (!folder.ok()) {
    creation.problem = folder.problem;
    return creation;
  }
  UsersFileIdentityResult identity = IdentifyUsersFile(usersPath, usersFd);
  if (!identity.problem.empty()) {
    creation.problem = JournalProblem(folder.folder, identity.problem);
    return creation;
  }
  JournalHeader header;
  header.rule = rule;
  header.usersFile = std::move(identity.identity);
  if (reverted != nullptr) {
    header.kind = JournalKind::Undo;
    // An undo records the rule of the pass it reverts, not the rule argument, and that pass's file
    // name, which pruning uses to tie the two together.
    header.rule = reverted->header.rule;
    header.reverts = reverted->name;
  }
  return CreateJournal(folder.folder, header, io);
}

UndoTarget FindUndoTarget(const EnvLookup& env, const std::string& usersPath, int usersFd) {
  UndoTarget target;
  const JournalFolderChoice folder = ChooseJournalFolder(env);
  if (!folder.ok()) {
    target.problem = folder.problem;
    return target;
  }
  target.folder = folder.folder;
  UsersFileIdentityResult identity = IdentifyUsersFile(usersPath, usersFd);
  if (!identity.problem.empty()) {
    target.problem = identity.problem;
    return target;
  }
  target.usersFile = std::move(identity.identity);
  // Headers are enough for choosing; only the picked journal is mapped and has its entries
  // checked, further down.
  JournalList list = ListJournals(target.folder, target.usersFile, false);
  if (!list.ok()) {
    target.problem = list.problem;
    return target;
  }
  const JournalInfo* picked = PickJournalToUndo(list.journals);
  if (picked == nullptr) {
    target.problem = "Nothing to undo: " + target.folder + " keeps no pass over " +
                     target.usersFile.path + " that has not been undone";
    // Lets the caller tell an empty history from a real failure, as both fill in problem.
    target.nothingToUndo = true;
    return target;
  }
  target.journal = *picked;
  target.problem = CheckUndoTarget(target.journal.header, target.journal.path, target.usersFile);
  if (!target.ok()) return target;
  JournalOpen opened = OpenJournal(target.journal.path);
  if (!opened.ok()) {
    target.problem = opened.problem;
    return target;
  }
  // The size is read before the move, which leaves the opened view with 0 entries.
  target.journal.entries = opened.view.size();
  target.entries = std::move(opened.view);
  return target;
}

}  // namespace app
