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

namespace {

std::int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::uint64_t JournalLength(std::int64_t capacity) {
  return JournalHeaderSize + static_cast<std::uint64_t>(capacity) * JournalEntrySize;
}

bool SameUsersFile(const UsersFileIdentity& a, const UsersFileIdentity& b) {
  return a.path == b.path || (a.device == b.device && a.inode == b.inode);
}

// Reads a journal's header alone; nullopt for anything that is not one.
std::optional<JournalHeader> ReadHeader(int fd) {
  std::vector<std::uint8_t> bytes(JournalHeaderSize);
  std::size_t got = 0;
  if (ReadAllAt(fd, bytes.data(), bytes.size(), 0, got) != 0) return std::nullopt;
  return DecodeJournalHeader(bytes.data(), got);
}

}  // namespace

std::string EnsureJournalFolder(const std::string& folder) {
  // Each missing folder on the way is made 0700: the state folder is the user's own.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0) {
      const int err = errno;
      struct stat st {};
      if (err != EEXIST) return JournalProblem(folder, SystemErrorText(err));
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

JournalWriter::JournalWriter(UniqueFd fd, std::string folder, std::string path,
                             std::string name, std::int64_t capacity, JournalIo& io)
    : fd_(std::move(fd)),
      folder_(std::move(folder)),
      path_(std::move(path)),
      name_(std::move(name)),
      capacity_(capacity),
      io_(io) {}

JournalWriter::~JournalWriter() = default;

int JournalWriter::BeforeWrite(std::span<const RecordChange> run) {
  if (completed_ || !fd_) return EBADF;
  const std::int64_t needed = used_ + static_cast<std::int64_t>(run.size());
  if (needed > capacity_) {
    // Only a users file that grows during the walk gets here.
    const std::int64_t grown =
        std::max(needed, capacity_ + std::max<std::int64_t>(capacity_, 1024));
    if (const int err = io_.Allocate(fd_.get(), JournalLength(grown)); err != 0) return err;
    capacity_ = grown;
  }
  // A run is at most a block of records: one small buffer, reused.
  entryBytes_.resize(run.size() * JournalEntrySize);
  for (std::size_t i = 0; i < run.size(); ++i) {
    EncodeJournalEntry({run[i].number, run[i].before, run[i].after},
                       entryBytes_.data() + i * JournalEntrySize);
  }
  const int err = io_.WriteAt(fd_.get(), entryBytes_.data(), entryBytes_.size(),
                              JournalLength(used_));
  if (err != 0) return err;
  used_ = needed;
  return 0;
}

int JournalWriter::BeforeSync() {
  if (!fd_) return EBADF;
  if (const int err = io_.Sync(fd_.get()); err != 0) return err;
  if (folderSynced_) return 0;
  // The new file's name in its folder, once: a journal on disk that no folder names is lost.
  UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) return errno;
  folderSynced_ = true;
  return 0;
}

int JournalWriter::Completed() {
  if (completed_ || !fd_) return EBADF;
  completed_ = true;
  std::uint8_t flags[4] = {};
  if (const ssize_t n = ::pread(fd_.get(), flags, sizeof flags, JournalFlagsOffset);
      n != sizeof flags) {
    return n < 0 ? errno : EIO;
  }
  flags[0] = static_cast<std::uint8_t>(flags[0] | JournalRanToEnd);
  const int err = io_.WriteAt(fd_.get(), flags, sizeof flags, JournalFlagsOffset);
  if (err != 0) return err;
  // The unused slots go. Should that fail they stay, and read as unused anyway.
  const bool cut = ::ftruncate(fd_.get(), static_cast<off_t>(JournalLength(used_))) == 0;
  static_cast<void>(cut);
  // Not flushed here: the entries already are, and should the system stop before the flag and
  // the cut reach the disk, the journal still undoes the whole pass; only its history line
  // would say it stopped part way. A pass pays for one flush of its journal, not two.
  return 0;
}

JournalCreation CreateJournal(const std::string& folder, const JournalHeader& given) {
  static JournalIo io;
  return CreateJournal(folder, given, io);
}

JournalCreation CreateJournal(const std::string& folder, const JournalHeader& given,
                              JournalIo& io) {
  JournalCreation creation;
  if (std::string problem = EnsureJournalFolder(folder); !problem.empty()) {
    creation.error = std::move(problem);
    return creation;
  }
  JournalHeader header = given;
  if (header.timeNs == 0) header.timeNs = NowNs();
  header.flags = 0;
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
    if (fd) break;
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

  const std::int64_t capacity =
      static_cast<std::int64_t>(header.usersFile.size / UserRecordSize);
  const std::uint64_t length = JournalLength(capacity);
  // The whole worst case up front: a full disk shows here, before any record is written, and
  // no entry's write can later need a block the disk does not have.
  if (const int err = io.Allocate(fd.get(), length); err != 0) return fail(err);
  std::vector<std::uint8_t> bytes(JournalHeaderSize);
  EncodeJournalHeader(header, bytes.data());
  // Flushed with the entries, before the users file is (BeforeSync): until then the page
  // cache holds it as safely as it holds the records.
  if (const int err = io.WriteAt(fd.get(), bytes.data(), bytes.size(), 0); err != 0) {
    return fail(err);
  }
  creation.journal.reset(new JournalWriter(std::move(fd), folder, path, name, capacity, io));
  PruneJournals(folder, header.usersFile, JournalsKept, name);
  return creation;
}

// ---------------------------------------------------------------------------------------------
// Reading.

bool JournalView::Load(std::int64_t block) const {
  if (block == loaded_) return true;
  const std::int64_t first = block * BlockEntries;
  const std::int64_t count = std::min(BlockEntries, entries_ - first);
  block_.assign(static_cast<std::size_t>(count) * JournalEntrySize, 0);
  std::size_t got = 0;
  const int err = ReadAllAt(fd_.get(), block_.data(), block_.size(), JournalLength(first), got);
  if (err != 0 || got < block_.size()) {
    readError_ = err != 0 ? err : EIO;  // a journal cut short under the reader
    block_.assign(block_.size(), 0);
    loaded_ = -1;
    return false;
  }
  loaded_ = block;
  return true;
}

JournalEntry JournalView::entry(std::int64_t index) const {
  if (index < 0 || index >= entries_) return {};
  const std::int64_t block = index / BlockEntries;
  if (!Load(block)) return {};
  return DecodeJournalEntry(block_.data() +
                            static_cast<std::size_t>(index - block * BlockEntries) *
                                JournalEntrySize);
}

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
  const std::optional<JournalHeader> header = ReadHeader(fd.get());
  if (!header) return fail("it is not a usercredit journal");
  JournalView& view = opened.view;
  view.header_ = *header;
  view.fd_ = std::move(fd);
  // The used entries are the slots before the first unused one; they must name records in
  // strictly ascending order, as a walk writes them.
  view.entries_ = static_cast<std::int64_t>((static_cast<std::uint64_t>(st.st_size) -
                                             JournalHeaderSize) / JournalEntrySize);
  std::int64_t previous = 0;
  std::int64_t used = 0;
  for (; used < view.entries_; ++used) {
    const JournalEntry e = view.entry(used);
    if (view.readError_ != 0) return fail(SystemErrorText(view.readError_));
    if (e.number == 0) break;
    if (e.number <= previous) return fail("its entries are damaged");
    previous = e.number;
  }
  view.entries_ = used;
  view.loaded_ = -1;  // the last block may have been read with more slots than are used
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
    if (errno != ENOENT) {
      list.error = "The undo journals in " + folder + " cannot be read: " + SystemErrorText(errno);
    }
    return list;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!EndsWith(name, JournalSuffix)) continue;
    const std::string path = JoinPath(folder, name);
    JournalInfo info{path, name, {}, 0};
    if (countEntries) {
      JournalOpen opened = OpenJournal(path);
      if (!opened.ok()) continue;
      info.header = opened.view.header();
      info.entries = opened.view.size();
    } else {
      UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      struct stat st {};
      if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::optional<JournalHeader> header = ReadHeader(fd.get());
      if (!header) continue;
      info.header = *header;
    }
    if (SameUsersFile(info.header.usersFile, usersFile)) list.journals.push_back(std::move(info));
  }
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
  std::size_t got = 0;
  if (const int err = ReadAllAt(fd.get(), header, sizeof header, 0, got); err != 0) {
    return fail(err);
  }
  if (!DecodeJournalHeader(header, got)) return fail(EINVAL);
  std::uint8_t* flags = header + JournalFlagsOffset;
  flags[0] = static_cast<std::uint8_t>(flags[0] | JournalUndone);
  if (const int err = WriteAllAt(fd.get(), flags, 4, JournalFlagsOffset); err != 0) {
    return fail(err);
  }
  if (const int err = FlushFileData(fd.get()); err != 0) return fail(err);
  return {};
}

void PruneJournals(const std::string& folder, const UsersFileIdentity& usersFile,
                   std::size_t keep, const std::string& exempt) {
  const JournalList list = ListJournals(folder, usersFile, false);
  std::set<std::string> keptPasses;
  std::size_t passes = 0;
  for (const JournalInfo& info : list.journals) {
    if (info.header.kind != JournalKind::Pass) continue;
    if (passes++ < keep || info.name == exempt) {
      keptPasses.insert(info.name);
    } else {
      ::unlink(info.path.c_str());
    }
  }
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
  if (reverted != nullptr) {
    header.kind = JournalKind::Undo;
    header.rule = reverted->header.rule;
    header.reverts = reverted->name;
  }
  return CreateJournal(folder.folder, header, io);
}

std::string JournalFolderProblem(const EnvLookup& env) {
  const JournalFolderChoice folder = ChooseJournalFolder(env);
  if (!folder.ok()) return folder.error;
  if (std::string problem = EnsureJournalFolder(folder.folder); !problem.empty()) return problem;
  if (::access(folder.folder.c_str(), W_OK | X_OK) != 0) {
    return JournalProblem(folder.folder, SystemErrorText(errno));
  }
  return {};
}

}  // namespace app
