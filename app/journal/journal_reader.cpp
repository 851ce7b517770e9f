#include "app/journal/journal_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/bbs/user_record.h"
#include "app/journal/journal_folder.h"
#include "app/journal/journal_history.h"

namespace app {

namespace {

// Whether a walk holds the journal open with its lock.
bool Locked(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// A journal names its file by path (the path's history: an undo then refuses a file saved
// over it), or by device and inode where the birth times agree: a later file given the old
// one's inode, at another path, is not the journal's.
bool SameUsersFile(const UsersFileIdentity& a, const UsersFileIdentity& b) {
  return a.path == b.path || (a.device == b.device && a.inode == b.inode && SameBirth(a, b));
}

// Reads a journal's header alone; nullopt for anything that is not one. neverWhole tells a
// header that never became whole, with no entry page after it: a walk killed before it could
// write any record. Entry pages are written from the first on, and only once the header is
// flushed, so nothing after an all-zero first entry page is read (a sparse file of any size
// costs one read).
std::optional<JournalHeader> ReadHeader(int fd, bool* neverWhole = nullptr) {
  std::vector<std::uint8_t> bytes(JournalHeaderSize + JournalPageSize);
  std::size_t got = 0;
  if (neverWhole != nullptr) *neverWhole = false;
  if (ReadAllAt(fd, bytes.data(), neverWhole != nullptr ? bytes.size() : JournalHeaderSize, 0,
                got) != 0) {
    return std::nullopt;
  }
  std::optional<JournalHeader> header =
      DecodeJournalHeader(bytes.data(), std::min(got, JournalHeaderSize));
  if (!header && neverWhole != nullptr) *neverWhole = JournalHeaderNeverWhole(bytes.data(), got);
  return header;
}

// The folder a journal's path names (tests name journals by path).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool JournalView::Load(std::size_t segment) const {
  if (segment == loaded_) return true;
  std::vector<std::uint8_t> bytes(JournalPageSize);
  std::size_t got = 0;
  const Segment& seg = segments_[segment];
  const int err = ReadAllAt(fd_.get(), bytes.data(), bytes.size(), JournalPageOffset(seg.page), got);
  page_.assign(JournalEntriesPerPage, JournalEntry{});
  std::optional<std::size_t> count;
  if (err == 0 && got == bytes.size()) {
    count = DecodeJournalPage(bytes.data(), seg.page, header_.seed, page_.data(), header_.version);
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

JournalOpen OpenJournal(const JournalFolder& folder, const std::string& name, bool forMarking) {
  JournalOpen opened;
  const std::string path = folder.PathOf(name);
  const auto fail = [&](const std::string& reason) {
    opened.error = "The undo journal " + path + " cannot be read: " + reason;
    return std::move(opened);
  };
  if (!folder.open()) return fail(SystemErrorText(ENOENT));
  JournalFileOpen file = folder.Open(name, forMarking);
  int writeError = 0;
  if (!file.ok() && forMarking && file.refused.empty() &&
      (file.error == EACCES || file.error == EROFS || file.error == EPERM)) {
    // Readable but not writable by this account: still read, so that a dry run works and an
    // undo says why the pass cannot be marked.
    writeError = file.error;
    file = folder.Open(name, false);
  }
  if (!file.refused.empty()) return fail(file.refused);
  if (!file.ok()) return fail(SystemErrorText(file.error));
  UniqueFd fd = std::move(file.fd);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(SystemErrorText(errno));
  if (static_cast<std::uint64_t>(st.st_size) < JournalHeaderSize) {
    return fail("it is not a usercredit journal");
  }
  const std::optional<JournalHeader> header = ReadHeader(fd.get());
  if (!header) return fail("it is not a usercredit journal of this version, or it is damaged");
  JournalView& view = opened.view;
  view.header_ = *header;
  view.fd_ = std::move(fd);
  view.writeError_ = writeError;
  if (header->kind == JournalKind::Unjournalled) return opened;

  // Read no further than the journal can be true. Its pages are written in order, each whole
  // and once, before the header counts them: those it counts lie within the file, and the
  // entries past a page that does not verify cannot be trusted, whatever the pages after it
  // hold. So reading stops at the file's end and at the first such page (a hole, where a
  // forged header counts pages that were never written, reads as zeros and stops it too):
  // a journal costs the reads of the pages that verify, never what its header claims.
  const std::int64_t records = static_cast<std::int64_t>(header->usersFile.size / UserRecordSize);
  const std::uint64_t available =
      (static_cast<std::uint64_t>(st.st_size) - JournalHeaderSize) / JournalPageSize;
  const std::uint64_t counted = std::min<std::uint64_t>(header->committedPages, available);
  std::vector<std::uint8_t> bytes(JournalPageSize);
  std::vector<JournalEntry> entries(JournalEntriesPerPage);
  std::int64_t previous = 0;  // the last record of the pages taken
  std::int64_t total = 0;
  std::uint64_t page = 0;
  for (; page < counted; ++page) {
    std::size_t got = 0;
    if (const int err = ReadAllAt(view.fd_.get(), bytes.data(), bytes.size(),
                                  JournalPageOffset(page), got);
        err != 0) {
      return fail(SystemErrorText(err));
    }
    std::optional<std::size_t> count;
    if (got == bytes.size()) {
      count = DecodeJournalPage(bytes.data(), static_cast<std::uint32_t>(page), header->seed,
                                entries.data(), header->version);
    }
    bool good = count.has_value();
    for (std::size_t i = 0; good && i < *count; ++i) {
      // Ascending across pages, none twice, each a whole record of the file as it was.
      const std::int64_t n = entries[i].number;
      good = n > (i == 0 ? previous : entries[i - 1].number) && n <= records;
    }
    if (!good) break;
    view.segments_.push_back({static_cast<std::uint32_t>(page), total,
                              static_cast<std::int64_t>(*count)});
    total += static_cast<std::int64_t>(*count);
    previous = entries[*count - 1].number;
  }
  // Past the pages flushed, the last commit's flush may not have finished: no record of it
  // was written. A page before them that is missing or does not verify is damage.
  if (page < header->flushedPages) {
    opened.untrusted = "The undo journal " + path + " is damaged: the entries for the records " +
                       "after record " + std::to_string(previous) +
                       " could not be trusted and were left out";
  }
  view.entries_ = total;
  return opened;
}

JournalOpen OpenJournal(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = FolderOf(path);
  JournalFolderOpen opened = OpenPrivateFolder(folder);
  JournalOpen result;
  if (!opened.ok()) {
    result.error = opened.error;
    return result;
  }
  return OpenJournal(opened.folder, path.substr(slash + 1));
}

void SortNewestFirst(JournalList& list) {
  std::sort(list.journals.begin(), list.journals.end(),
            [](const JournalInfo& a, const JournalInfo& b) {
              if (a.header.timeNs != b.header.timeNs) return a.header.timeNs > b.header.timeNs;
              return a.name > b.name;
            });
  std::sort(list.damaged.begin(), list.damaged.end(),
            [](const DamagedJournal& a, const DamagedJournal& b) { return a.timeNs > b.timeNs; });
}

JournalList ListJournals(const JournalFolder& folder, const UsersFileIdentity& usersFile) {
  JournalList list;
  if (!folder.open()) return list;
  for (const std::string& name : folder.JournalNames()) {
    const std::string path = folder.PathOf(name);
    JournalInfo info;
    info.path = path;
    info.name = name;
    info.place = folder.place();
    const JournalFileOpen file = folder.Open(name, false);
    if (!file.ok()) continue;  // a link, a folder, another account's file: not a journal
    const int fd = file.fd.get();
    bool neverWhole = false;
    const std::optional<JournalHeader> header = ReadHeader(fd, &neverWhole);
    if (!header) {
      if (neverWhole) {
        if (!Locked(fd)) list.neverStarted.push_back(name);
        continue;
      }
      const std::optional<std::int64_t> time = JournalFileNameTime(name);
      list.damaged.push_back({path, name, time.value_or(0), folder.place()});
      continue;
    }
    info.header = *header;
    if (header->ended()) {
      info.entries = static_cast<std::int64_t>(header->rewritten);
      // A --no-undo record keeps no entries to count them by.
      if (header->kind != JournalKind::Unjournalled) {
        info.changed = static_cast<std::int64_t>(header->reached);
      }
    } else if (header->version >= 3) {
      info.entries = static_cast<std::int64_t>(header->reached);
      info.bound = CountBound::AtLeast;
    } else {
      info.entries = static_cast<std::int64_t>(header->committedEntries);
      info.bound = CountBound::AtMost;
    }
    info.running = Locked(fd);
    if (SameUsersFile(info.header.usersFile, usersFile)) list.journals.push_back(std::move(info));
  }
  SortNewestFirst(list);
  return list;
}

JournalList ListJournals(const std::string& folder, const UsersFileIdentity& usersFile) {
  JournalFolderOpen opened = OpenPrivateFolder(folder);
  if (!opened.ok()) {
    JournalList list;
    list.error = opened.error;
    return list;
  }
  return ListJournals(opened.folder, usersFile);
}

std::string MarkJournal(const JournalView& journal, const std::string& path, std::uint32_t flag,
                        JournalIo& io) {
  const auto fail = [&](int err) {
    return "The undo journal " + path + " could not be marked undone: " + SystemErrorText(err);
  };
  if (journal.writeError() != 0) return fail(journal.writeError());
  const int fd = journal.fd();
  if (fd < 0) return fail(EBADF);
  std::vector<std::uint8_t> header(JournalHeaderSize);
  std::size_t got = 0;
  if (const int err = ReadAllAt(fd, header.data(), header.size(), 0, got); err != 0) {
    return fail(err);
  }
  std::optional<JournalHeader> decoded = DecodeJournalHeader(header.data(), got);
  if (!decoded || decoded->seed != journal.header().seed) return fail(EINVAL);
  // Undone and partly undone exclude each other: a later undo of a pass partly undone may
  // find nothing left pending.
  decoded->flags = (decoded->flags & ~(JournalUndone | JournalPartlyUndone)) | flag;
  EncodeJournalHeader(*decoded, header.data());
  // One page: the flag and the checksum change together.
  if (const int err = io.WriteAt(fd, header.data(), JournalPageSize, 0); err != 0) {
    return fail(err);
  }
  // Flushed before the undo reports success: a mark lost to a power cut would have the next
  // undo take the same pass back again.
  if (const int err = io.Sync(fd); err != 0) return fail(err);
  return {};
}

std::string MarkJournalUndone(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = FolderOf(path);
  JournalFolderOpen opened = OpenPrivateFolder(folder);
  if (!opened.ok()) return opened.error;
  JournalOpen journal = OpenJournal(opened.folder, path.substr(slash + 1), true);
  if (!journal.ok()) return journal.error;
  JournalIo io;
  return MarkJournal(journal.view, path, JournalUndone, io);
}

void PruneJournals(const std::string& folder, const UsersFileIdentity& usersFile,
                   std::size_t keep, const std::string& exempt) {
  JournalFolderOpen opened = OpenPrivateFolder(folder);
  if (!opened.ok()) return;
  JournalPlaces places;
  places.usersFile = usersFile;
  places.folder = std::move(opened.folder);
  PruneJournals(places, keep, exempt);
}

void PruneFolder(const JournalFolder& folder, const std::vector<std::string>& remove,
                 const std::vector<std::string>& neverStarted) {
  if (!folder.open()) return;
  for (const std::string& name : remove) static_cast<void>(folder.Remove(name));
  for (const std::string& name : neverStarted) {
    // Checked again under the lock, so that a walk that has just made its file keeps it.
    const JournalFileOpen file = folder.Open(name, false);
    if (!file.ok() || ::flock(file.fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    bool neverWhole = false;
    if (!ReadHeader(file.fd.get(), &neverWhole) && neverWhole) static_cast<void>(folder.Remove(name));
  }
}

}  // namespace app
