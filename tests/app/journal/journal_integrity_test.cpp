// The journal against what a disk and a power cut can do to it: its checksums, damaged
// journals, and a small crash model of a recorded pass.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/bbs/user_record.h"
#include "app/checksum/crc32c.h"
#include "app/journal/journal.h"
#include "app/journal/journal_format.h"
#include "app/pass/walk.h"
#include "app/undo/undo_walk.h"
#include "pass_fixture.h"
#include "scratch_tree.h"
#include "tests/support/deadlines.h"

namespace {

using app::CreditOperation;
using app::CreditRule;
using app::UserRecord;
using app::UserRecordSize;
using Bytes = std::vector<std::uint8_t>;

TEST(Crc32c, KnownValues) {
  const std::string check = "123456789";
  EXPECT_EQ(app::Crc32c(0, check.data(), check.size()), 0xE3069283u);
  EXPECT_EQ(app::Crc32c(0, nullptr, 0), 0u);
  const Bytes zeros(32, 0x00), ones(32, 0xFF);
  EXPECT_EQ(app::Crc32c(0, zeros.data(), zeros.size()), 0x8A9136AAu);
  EXPECT_EQ(app::Crc32c(0, ones.data(), ones.size()), 0x62A8AB43u);
  Bytes ascending(32);
  for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(app::Crc32c(0, ascending.data(), ascending.size()), 0x46DD794Eu);
  // In pieces of any size (the eight-byte steps and the bytes left over) as at once.
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(app::Crc32c(app::Crc32c(7, text.data(), cut), text.data() + cut, text.size() - cut),
              app::Crc32c(7, text.data(), text.size()))
        << cut;
  }
  EXPECT_NE(app::Crc32c(1, check.data(), check.size()), app::Crc32c(2, check.data(), check.size()))
      << "the seed changes the checksum";
}

// The instruction and the tables agree, at every length and alignment and under any seed.
TEST(Crc32c, InstructionAndTablesAgree) {
  std::mt19937 random(25122026);
  Bytes data(300);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
  for (std::size_t from = 0; from < 9; ++from) {
    for (std::size_t size = 0; from + size <= data.size(); size += 1 + size / 8) {
      const std::uint32_t seed = static_cast<std::uint32_t>(random());
      EXPECT_EQ(app::Crc32c(seed, data.data() + from, size),
                app::Crc32cByTables(seed, data.data() + from, size))
          << "from " << from << ", " << size << " bytes, seed " << seed;
    }
  }
}

Bytes Records(const std::vector<std::int32_t>& credits) {
  Bytes bytes;
  for (std::size_t n = 0; n < credits.size(); ++n) {
    UserRecord r;
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>((i * 7 + n * 31) & 0xFF);
    app::SetUserName(r, "USER " + std::to_string(n + 1));
    app::SetUserCredit(r, credits[n]);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  return bytes;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The file's bytes replaced in place, its length kept when it is the same.
void OverwriteFile(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) != bytes.size()) {
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  }
  ::close(fd);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class NoListing final : public app::ListingSink {
 public:
  void Listed(std::int64_t, const UserRecord&) override {}
};

class Journals : public ::testing::Test {
 protected:
  Journals() {
    env_ = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_STATE_HOME") return tree_.path("state");
      return std::nullopt;
    };
  }
  std::string Folder() const { return tree_.path("UCUNDO"); }
  std::string UsersPath() const { return tree_.path("USERS.BBS"); }

  app::PassResult Pass(const CreditRule& rule, app::RecordIo& io, app::JournalIo& journalIo,
                       std::string* journalPath = nullptr, std::size_t windowRecords = 0) {
    app::OpenResult opened = app::OpenExistingReadWrite(UsersPath());
    EXPECT_EQ(opened.error, "");
    app::JournalCreation journal =
        app::StartJournal(env_, UsersPath(), opened.fd.get(), rule, journalIo);
    EXPECT_TRUE(journal.ok()) << journal.error;
    if (journalPath != nullptr) *journalPath = journal.journal->path();
    app::WalkOptions options;
    options.observer = journal.journal.get();
    options.windowRecords = windowRecords;
    NoListing sink;
    return app::WalkUserFile(std::move(opened.fd), rule, sink, io, {}, options);
  }
  app::PassResult Pass(const CreditRule& rule, std::string* journalPath = nullptr) {
    app::RecordIo io;
    app::JournalIo journalIo;
    return Pass(rule, io, journalIo, journalPath);
  }

  app::UndoOutcome Undo(app::JournalIo& journalIo, const app::UndoChoice& choice = {}) {
    app::OpenResult opened = app::OpenExistingReadWrite(UsersPath());
    EXPECT_EQ(opened.error, "");
    NoListing sink;
    app::RecordIo io;
    return app::UndoPass(std::move(opened.fd), UsersPath(), env_, sink, io, journalIo, {}, {},
                         true, choice);
  }
  app::UndoOutcome Undo(const app::UndoChoice& choice = {}) {
    app::JournalIo journalIo;
    return Undo(journalIo, choice);
  }

  std::vector<app::JournalInfo> History() {
    app::OpenResult opened = app::OpenExistingReadOnly(UsersPath());
    const app::UsersFileIdentityResult id = app::IdentifyUsersFile(UsersPath(), opened.fd.get());
    return app::ListJournals(Folder(), id.identity).journals;
  }
  const app::JournalInfo* Find(const std::string& path) {
    history_ = History();
    for (const app::JournalInfo& info : history_) {
      if (info.path == path) return &info;
    }
    return nullptr;
  }

  std::vector<std::int32_t> Credits() { return pass_fixture::CreditsInFile(UsersPath()); }

  apptest::ScratchTree tree_;
  app::EnvLookup env_;
  std::vector<app::JournalInfo> history_;
};

// ---------------------------------------------------------------------------------------------
// A journal that cannot take the first window's commit: the pass writes nothing, names the
// first record it would have rewritten, and keeps no journal.

TEST_F(Journals, PlanTheJournalCannotTakeLeavesTheFileAsItWas) {
  // More records than a window holds; the first two are left alone by the Limit, so the
  // first it would rewrite is record 3.
  const std::size_t count = app::JournalStagePages * app::JournalEntriesPerPage + 40;
  std::vector<std::int32_t> credits(count, 50);
  credits[0] = credits[1] = 5;
  struct Case {
    const char* what;
    bool failPageWrite;  // any write past the header
    int failSync;        // the nth flush of the journal fails (0: none)
  };
  const Case cases[] = {
      {"an entry page cannot be written", true, 0},
      {"the header's first flush fails", false, 1},
      {"the commit's flush fails", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    WriteFile(UsersPath(), Records(credits));
    class Failing final : public app::JournalIo {
     public:
      explicit Failing(const Case& c) : c_(c) {}
      int WriteAt(int fd, const void* b, std::size_t n, std::uint64_t at) override {
        if (c_.failPageWrite && at >= app::JournalHeaderSize) return EIO;
        return JournalIo::WriteAt(fd, b, n, at);
      }
      int Sync(int fd) override {
        if (++syncs_ == c_.failSync) return EIO;
        return JournalIo::Sync(fd);
      }

     private:
      const Case& c_;
      int syncs_ = 0;
    } journalIo(c);
    app::RecordIo io;
    const app::PassResult result = Pass({CreditOperation::Limit, 10}, io, journalIo);
    EXPECT_EQ(result.fault.kind, app::PassFaultKind::Observer);
    EXPECT_EQ(result.fault.record, 3) << "not the first record the pass would rewrite";
    EXPECT_EQ(result.fault.error, EIO);
    EXPECT_EQ(result.changed, 0);
    EXPECT_EQ(Credits(), credits) << "a record was written that the journal does not hold";
    EXPECT_TRUE(History().empty()) << "a journal of a pass that rewrote nothing was kept";
  }
}

// A later window's commit fails (it runs while the window before is written): every record of
// the windows before is written and kept in the journal, none of the failing window's is, the
// fault names its first record, and an undo takes back what was written.
TEST_F(Journals, ALaterWindowsCommitThatFailsStopsThePassBeforeThatWindow) {
  const std::size_t window = app::JournalWindowRecords;
  std::vector<std::int32_t> credits(2 * window + 10, 50);
  credits[0] = credits[1] = 5;
  WriteFile(UsersPath(), Records(credits));
  class Failing final : public app::JournalIo {
   public:
    // The header's flush, the first window's commit, then the second's, which fails.
    int Sync(int fd) override { return ++syncs_ == 3 ? EIO : JournalIo::Sync(fd); }

   private:
    int syncs_ = 0;
  } journalIo;
  app::RecordIo io;
  const app::PassResult result = Pass({CreditOperation::Limit, 10}, io, journalIo);
  EXPECT_EQ(result.fault.kind, app::PassFaultKind::Observer);
  EXPECT_EQ(result.fault.record, static_cast<std::int64_t>(window) + 1);
  EXPECT_EQ(result.changed, static_cast<std::int64_t>(window) - 2);
  std::vector<std::int32_t> expected = credits;
  for (std::size_t i = 2; i < window; ++i) expected[i] = 10;
  EXPECT_EQ(Credits(), expected);
  ASSERT_EQ(History().size(), 1u);
  const app::UndoOutcome undo = Undo();
  EXPECT_TRUE(undo.succeeded()) << undo.error;
  EXPECT_EQ(Credits(), credits);
}

// ---------------------------------------------------------------------------------------------
// Damaged journals: never applied as if whole, never a wrong file.

TEST_F(Journals, DamagedJournalIsRefusedOrPartlyAppliedNeverAWrongFile) {
  // Every record rewritten, in one plan: 11 full pages of entries.
  constexpr std::size_t Count = 11 * app::JournalEntriesPerPage;
  constexpr std::streamoff PerPage = static_cast<std::streamoff>(app::JournalEntriesPerPage);
  std::vector<std::int32_t> original(Count);
  for (std::size_t i = 0; i < Count; ++i) original[i] = static_cast<std::int32_t>(i % 50);
  struct Case {
    const char* what;
    std::function<void(const std::string& journal, const std::string& older)> damage;
    bool refused;  // nothing at all may be written (the header cannot be trusted)
  };
  const auto page = [](std::uint64_t index) {
    return static_cast<std::streamoff>(app::JournalPageOffset(index));
  };
  const auto patch = [](const std::string& path, std::streamoff at, const Bytes& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  const auto cut = [](std::uint64_t length) {
    return [length](const std::string& j, const std::string&) { ASSERT_EQ(::truncate(j.c_str(), static_cast<off_t>(length)), 0); };
  };
  const Case cases[] = {
      {"cut after the header", cut(app::JournalHeaderSize), false},
      {"cut inside page 4", cut(app::JournalPageOffset(4) + 1000), false},
      {"cut one byte short", [&](const std::string& j, const std::string&) {
         ASSERT_EQ(::truncate(j.c_str(), static_cast<off_t>(std::filesystem::file_size(j) - 1)), 0); }, false},
      {"header zeroed", [&](const std::string& j, const std::string&) { patch(j, 0, Bytes(app::JournalHeaderSize, 0)); }, true},
      {"header's first page zeroed", [&](const std::string& j, const std::string&) { patch(j, 0, Bytes(4096, 0)); }, true},
      {"entry page zeroed", [&](const std::string& j, const std::string&) { patch(j, page(3), Bytes(4096, 0)); }, false},
      {"last entry zeroed", [&](const std::string& j, const std::string&) {
         patch(j, page(10) + 16 + 16 * (PerPage - 1), Bytes(16, 0)); }, false},
      {"old credit flipped", [&](const std::string& j, const std::string&) {
         patch(j, page(5) + 16 + 16 * 7 + 8, Bytes{0x7F}); }, false},
      {"an entry moved onto another record", [&](const std::string& j, const std::string&) {
         Bytes b = ReadFile(j);
         const std::size_t at = app::JournalPageOffset(2) + 16;
         std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), 16, b.begin() + static_cast<std::ptrdiff_t>(at + 16 * 40));
         WriteFile(j, b); }, false},
      {"a page of the older pass's journal", [&](const std::string& j, const std::string& older) {
         const Bytes b = ReadFile(older);
         patch(j, page(6), Bytes(b.begin() + page(6), b.begin() + page(7))); }, false},
      {"the same record twice, with good checksums", [&](const std::string& j, const std::string&) {
         // Page 4 rebuilt under the journal's own seed, starting with page 3's last record.
         const Bytes b = ReadFile(j);
         std::uint32_t seed = 0;
         std::memcpy(&seed, b.data() + 44, 4);
         std::vector<app::JournalEntry> entries(app::JournalEntriesPerPage);
         ASSERT_TRUE(app::DecodeJournalPage(b.data() + page(4), 4, seed, entries.data()));
         entries[0].number = 4 * PerPage;  // the last record of page 3
         Bytes rebuilt(app::JournalPageSize);
         app::EncodeJournalPage(4, seed, entries.data(), app::JournalEntriesPerPage, rebuilt.data());
         patch(j, page(4), rebuilt); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    WriteFile(UsersPath(), Records(original));
    std::string older, newer;
    ASSERT_TRUE(Pass({CreditOperation::Add, 1}, &older).ok());
    const std::vector<std::int32_t> afterOlder = Credits();
    ASSERT_TRUE(Pass({CreditOperation::Add, 1000}, &newer).ok());
    const std::vector<std::int32_t> afterNewer = Credits();
    c.damage(newer, older);

    const app::UndoOutcome undo = Undo();
    EXPECT_FALSE(undo.succeeded()) << "a damaged journal was taken as whole";
    const std::vector<std::int32_t> now = Credits();
    if (c.refused) {
      EXPECT_FALSE(undo.ok());
      EXPECT_NE(undo.error.find(newer), std::string::npos) << undo.error;
      EXPECT_EQ(now, afterNewer) << "a refused undo wrote";
      continue;
    }
    ASSERT_TRUE(undo.ok()) << undo.error;
    EXPECT_NE(undo.untrusted.find(newer), std::string::npos) << undo.untrusted;
    EXPECT_NE(undo.untrusted.find("could not be trusted"), std::string::npos) << undo.untrusted;
    std::size_t restored = 0;
    for (std::size_t i = 0; i < Count; ++i) {
      // Each record holds what the newer pass wrote, or is taken back to before it: nothing else.
      ASSERT_TRUE(now[i] == afterNewer[i] || now[i] == afterOlder[i]) << "record " << i + 1;
      if (now[i] == afterOlder[i]) ++restored;
    }
    if (std::string(c.what) != "cut after the header") {
      EXPECT_GT(restored, 0u) << "the entries that verify were not applied";
    }
    EXPECT_LT(restored, Count);
    const app::JournalInfo* pass = Find(newer);
    ASSERT_NE(pass, nullptr);
    // A second undo could trust no more of it than this one: it is marked partly undone, and
    // a plain undo moves on to the pass before it, saying so.
    EXPECT_TRUE(pass->header.partlyUndone()) << "not marked: every later undo picks it again";
    const app::UndoOutcome next = Undo();
    ASSERT_FALSE(next.passedOver.empty());
    EXPECT_EQ(next.passedOver[0].info.path, newer);
    if (restored == 0) {
      // No record of the older pass holds what it wrote: passed over too, nothing to undo.
      EXPECT_TRUE(next.nothingToUndo) << next.error;
      EXPECT_EQ(next.passedOver.size(), 2u);
      continue;
    }
    EXPECT_EQ(next.passedOver.size(), 1u);
    ASSERT_TRUE(next.ok()) << next.error;
    EXPECT_EQ(next.reverted.path, older);
  }
}

// A page that does not verify ends what the journal can be trusted for: the pages after it
// are not read, even where they verify, and the undo names the records from there on.
TEST_F(Journals, ReadingStopsAtTheFirstPageThatDoesNotVerify) {
  constexpr std::size_t Count = 6 * app::JournalEntriesPerPage;
  WriteFile(UsersPath(), Records(std::vector<std::int32_t>(Count, 7)));
  std::string journal;
  ASSERT_TRUE(Pass({CreditOperation::Add, 1}, &journal).ok());
  Bytes bytes = ReadFile(journal);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(app::JournalPageOffset(2)),
              app::JournalPageSize, 0);
  OverwriteFile(journal, bytes);

  const app::JournalOpen opened = app::OpenJournal(journal);
  ASSERT_TRUE(opened.ok()) << opened.error;
  EXPECT_EQ(opened.view.size(), static_cast<std::int64_t>(2 * app::JournalEntriesPerPage))
      << "pages past the zeroed one were taken";
  const std::string last = std::to_string(2 * app::JournalEntriesPerPage);
  EXPECT_EQ(opened.untrusted, "The undo journal " + journal +
                                  " is damaged: the entries for the records after record " +
                                  last + " could not be trusted and were left out");
  const app::UndoOutcome undo = Undo();
  ASSERT_TRUE(undo.ok()) << undo.error;
  EXPECT_EQ(undo.tally.restored, static_cast<std::int64_t>(2 * app::JournalEntriesPerPage));
  const std::vector<std::int32_t> now = Credits();
  EXPECT_EQ(now[2 * app::JournalEntriesPerPage - 1], 7);
  EXPECT_EQ(now[2 * app::JournalEntriesPerPage], 8) << "an entry past the damage was applied";
}

// A header (its checksum made anew) that counts every page flushed, over gigabytes of holes:
// history reads only headers, and the undo reads the pages that verify and stops at the
// first hole, so both take no longer than for the journal's real pages, and the undo names
// the journal damaged.
TEST_F(Journals, ForgedHeaderOverHolesIsReadNoFurtherThanItsPages) {
  constexpr std::size_t Count = 3 * app::JournalEntriesPerPage;
  constexpr std::uint64_t Holes = std::uint64_t{8} << 30;
  const struct {
    const char* what;
    std::uint32_t pages;
  } cases[] = {
      {"every page the file holds",
       static_cast<std::uint32_t>((Holes - app::JournalHeaderSize) / app::JournalPageSize)},
      {"every page the field allows, past the file's end", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    WriteFile(UsersPath(), Records(std::vector<std::int32_t>(Count, 7)));
    std::string journal;
    ASSERT_TRUE(Pass({CreditOperation::Add, 1}, &journal).ok());
    Bytes header = ReadFile(journal);
    header.resize(app::JournalHeaderSize);
    std::optional<app::JournalHeader> decoded =
        app::DecodeJournalHeader(header.data(), header.size());
    ASSERT_TRUE(decoded);
    decoded->committedPages = decoded->flushedPages = c.pages;
    decoded->committedEntries = std::uint64_t{c.pages} * app::JournalEntriesPerPage;
    app::EncodeJournalHeader(*decoded, header.data());
    {
      const int fd = ::open(journal.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0),
                static_cast<ssize_t>(header.size()));
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(Holes)), 0);
      ::close(fd);
    }

    const auto started = std::chrono::steady_clock::now();
    const auto elapsedMs = [&started] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - started)
          .count();
    };
    ASSERT_NE(Find(journal), nullptr) << "history no longer lists it";
    EXPECT_LT(elapsedMs(), test_support::ScaledMs(1000)) << "history";

    app::OpenResult opened = app::OpenExistingReadOnly(UsersPath());
    ASSERT_EQ(opened.error, "");
    app::WalkOptions options;
    options.dryRun = true;
    NoListing sink;
    app::RecordIo io;
    app::JournalIo journalIo;
    const auto undoStarted = std::chrono::steady_clock::now();
    const app::UndoOutcome undo = app::UndoPass(std::move(opened.fd), UsersPath(), env_, sink,
                                                io, journalIo, {}, options, false);
    const auto undoMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - undoStarted)
                            .count();
    EXPECT_LT(undoMs, test_support::ScaledMs(1000)) << "undo --dry-run";
    ASSERT_TRUE(undo.ok()) << undo.error;
    EXPECT_EQ(undo.untrusted, "The undo journal " + journal +
                                  " is damaged: the entries for the records after record " +
                                  std::to_string(Count) +
                                  " could not be trusted and were left out");
    EXPECT_EQ(undo.tally.restored, static_cast<std::int64_t>(Count));
    EXPECT_FALSE(undo.succeeded());
  }
}

// A pass killed while its journal's header was being written (before its first commit, so
// before any entry page or record) covered nothing. Its journal is set aside, named once and
// pruned; it is never "damaged and may be of a newer pass", so a plain undo reaches the pass
// before it. One a running walk still holds is neither set aside nor damaged. A sparse file
// of zeros is read no further than its first entry page.
TEST_F(Journals, AJournalWhoseHeaderNeverBecameWholeIsSetAsideAndUndoReachesThePassBefore) {
  struct Case {
    const char* what;
    std::function<void(const std::string& torn)> make;
  };
  const auto headerBytes = [this] {
    app::JournalHeader header;
    header.rule = {CreditOperation::Add, 5};
    header.timeNs = 4102444800LL * 1000000000;  // newer than the pass
    header.usersFile.path = UsersPath();
    header.seed = 77;
    Bytes bytes(app::JournalHeaderSize);
    app::EncodeJournalHeader(header, bytes.data());
    return bytes;
  };
  const Case cases[] = {
      {"its first page written, its second not",
       [&](const std::string& torn) {
         Bytes bytes = headerBytes();
         std::fill(bytes.begin() + 4096, bytes.end(), 0);
         bytes.resize(app::JournalPageOffset(8), 0);  // allocated for its entries: zeros
         WriteFile(torn, bytes);
       }},
      {"its second page written, its first not",
       [&](const std::string& torn) {
         Bytes bytes = headerBytes();
         std::fill(bytes.begin(), bytes.begin() + 4096, 0);
         WriteFile(torn, bytes);
       }},
      {"a sparse 4 GiB file of zeros",
       [&](const std::string& torn) {
         WriteFile(torn, {});
         ASSERT_EQ(::truncate(torn.c_str(), off_t{4} << 30), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    WriteFile(UsersPath(), Records({1, 2, 3}));
    std::string older;
    ASSERT_TRUE(Pass({CreditOperation::Add, 1}, &older).ok());
    const std::string tornName = app::JournalFileName(4102444800LL * 1000000000, 1);
    const std::string torn = Folder() + "/" + tornName;
    c.make(torn);
    ASSERT_EQ(::chmod(torn.c_str(), 0600), 0);

    {
      // While a running walk holds it (between the file's making and its header's writing),
      // it is that walk's: neither set aside nor damaged.
      app::UniqueFd walk(::open(torn.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(walk);
      ASSERT_EQ(::flock(walk.get(), LOCK_EX), 0);
      app::OpenResult users = app::OpenExistingReadOnly(UsersPath());
      const app::JournalList held =
          app::ListJournals(Folder(), app::IdentifyUsersFile(UsersPath(), users.fd.get()).identity);
      EXPECT_TRUE(held.neverStarted.empty()) << "a running walk's journal was set aside";
      EXPECT_TRUE(held.damaged.empty()) << "a running walk's journal was taken for damaged";
    }

    app::OpenResult opened = app::OpenExistingReadOnly(UsersPath());
    const auto start = std::chrono::steady_clock::now();
    const app::JournalList list =
        app::ListJournals(Folder(), app::IdentifyUsersFile(UsersPath(), opened.fd.get()).identity);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
        << "read further than its first entry page";
    opened.fd.reset();
    EXPECT_TRUE(list.damaged.empty()) << "taken for a damaged journal";
    EXPECT_EQ(list.neverStarted, std::vector<std::string>{tornName});
    ASSERT_EQ(list.journals.size(), 1u);

    const app::UndoOutcome undo = Undo();
    ASSERT_TRUE(undo.succeeded()) << undo.error;
    EXPECT_EQ(undo.reverted.path, older);
    EXPECT_EQ(undo.setAside, std::vector<std::string>{torn});
    EXPECT_EQ(Credits(), (std::vector<std::int32_t>{1, 2, 3}));
    // The undo's own journal pruned it: it is named no more.
    EXPECT_FALSE(std::filesystem::exists(torn));
  }
}

// A journal naming the same record twice is not whole: the undo exits 1 (it does not
// succeed) and leaves no record changed.
TEST_F(Journals, UndoneMarkIsFlushedAndAFailedMarkIsNoSuccess) {
  WriteFile(UsersPath(), Records({1, 2, 3}));
  std::string journal;
  ASSERT_TRUE(Pass({CreditOperation::Add, 5}, &journal).ok());
  class Watching final : public app::JournalIo {
   public:
    int WriteAt(int fd, const void* b, std::size_t n, std::uint64_t at) override {
      calls.push_back("write");
      return JournalIo::WriteAt(fd, b, n, at);
    }
    int Sync(int fd) override {
      calls.push_back("sync");
      // Only the pass's journal fails, not the undo's own.
      char link[4096] = {};
      const std::string proc = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
      if (syncError != 0 && n > 0 && std::string(link, static_cast<std::size_t>(n)) == failing) {
        return syncError;
      }
      return JournalIo::Sync(fd);
    }
    std::string failing;
    int Allocate(int fd, std::uint64_t length) override {
      calls.clear();  // only the undo's mark is watched, after its own journal is made
      return JournalIo::Allocate(fd, length);
    }
    std::vector<std::string> calls;
    int syncError = 0;
  };
  {
    Watching io;
    io.syncError = EIO;
    io.failing = journal;
    const app::UndoOutcome undo = Undo(io);
    EXPECT_TRUE(undo.complete());
    EXPECT_NE(undo.markProblem.find("could not be marked undone"), std::string::npos)
        << undo.markProblem;
    EXPECT_FALSE(undo.succeeded()) << "an undo whose pass is not marked reported success";
  }
  // Put back as after the pass, then undone for real: the mark's write is followed by a flush.
  WriteFile(UsersPath(), Records({6, 7, 8}));
  std::filesystem::remove_all(Folder());
  ASSERT_TRUE(Pass({CreditOperation::Add, 5}, &journal).ok());
  Watching io;
  const app::UndoOutcome undo = Undo(io);
  ASSERT_TRUE(undo.succeeded()) << undo.error << undo.markProblem;
  ASSERT_GE(io.calls.size(), 2u);
  EXPECT_EQ(io.calls.back(), "sync") << "the undone mark was not flushed";
  EXPECT_EQ(io.calls[io.calls.size() - 2], "write");
  EXPECT_TRUE(Find(journal)->header.undone());
}

// Undo tells the truth: records changed since make a partial undo (not a success, marked
// partly undone); a pass whose every record was changed since is not marked at all.
TEST_F(Journals, PartialUndoIsNoSuccessAndIsMarkedSo) {
  WriteFile(UsersPath(), Records({1, 2, 3}));
  std::string journal;
  ASSERT_TRUE(Pass({CreditOperation::Add, 5}, &journal).ok());
  WriteFile(UsersPath(), Records({6, 99, 8}));  // same inode and size, record 2 changed since
  app::UndoOutcome undo = Undo();
  EXPECT_TRUE(undo.complete());
  EXPECT_TRUE(undo.partly());
  EXPECT_FALSE(undo.succeeded());
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{1, 99, 3}));
  EXPECT_TRUE(Find(journal)->header.partlyUndone());
  EXPECT_NE(app::HistoryLine(Find(journal)->header, 3).find("\tpartly undone"), std::string::npos);

  std::filesystem::remove_all(Folder());
  WriteFile(UsersPath(), Records({1, 2, 3}));
  ASSERT_TRUE(Pass({CreditOperation::Add, 5}, &journal).ok());
  WriteFile(UsersPath(), Records({40, 41, 42}));
  undo = Undo();
  EXPECT_FALSE(undo.succeeded());
  EXPECT_EQ(undo.tally.restored, 0);
  EXPECT_FALSE(Find(journal)->header.undone()) << "a pass nothing of which was restored is marked";
  EXPECT_EQ(History().size(), 1u) << "the undo rewrote nothing and keeps no journal";
}

// undo ID takes back that pass; an unknown ID, an undo's ID and a pass already undone are
// refused naming the ID; a --no-undo pass newer than the journalled one stops a plain undo,
// and --force goes past it.
TEST_F(Journals, UndoByIdAndPastANoUndoPass) {
  WriteFile(UsersPath(), Records({0, 50000, 7}));
  std::string first, second;
  ASSERT_TRUE(Pass({CreditOperation::FixZero, 0}, &first).ok());  // record 1
  ASSERT_TRUE(Pass({CreditOperation::Limit, 20000}, &second).ok());  // record 2
  const std::string firstId = Find(first)->id();
  EXPECT_EQ(firstId.size(), 8u);
  EXPECT_NE(firstId, Find(second)->id());

  app::UndoOutcome undo = Undo({firstId, false});
  ASSERT_TRUE(undo.succeeded()) << undo.error;
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{0, 20000, 7}));
  EXPECT_TRUE(Find(first)->header.undone());
  EXPECT_FALSE(Find(second)->header.undone());
  undo = Undo({firstId, false});
  EXPECT_NE(undo.error.find("ID " + firstId), std::string::npos) << undo.error;
  EXPECT_NE(undo.error.find("already been undone"), std::string::npos) << undo.error;
  undo = Undo({"deadbeef", false});
  EXPECT_NE(undo.error.find("no pass with ID deadbeef"), std::string::npos) << undo.error;

  // A pass with --no-undo leaves its header alone.
  {
    app::OpenResult opened = app::OpenExistingReadWrite(UsersPath());
    app::JournalIo journalIo;
    app::JournalCreation record = app::StartJournal(
        env_, UsersPath(), opened.fd.get(), {CreditOperation::Add, 1}, journalIo, nullptr, true);
    ASSERT_TRUE(record.ok()) << record.error;
    app::WalkOptions options;
    options.observer = record.journal.get();
    NoListing sink;
    app::RecordIo io;
    ASSERT_TRUE(app::WalkUserFile(std::move(opened.fd), CreditRule{CreditOperation::Add, 1}, sink,
                                  io, {}, options).ok());
  }
  const std::vector<app::JournalInfo> history = History();
  ASSERT_EQ(history.size(), 4u);  // two passes, the undo of the first, the --no-undo pass
  EXPECT_EQ(history[0].header.kind, app::JournalKind::Unjournalled);
  EXPECT_EQ(history[0].entries, 3);
  EXPECT_EQ(std::filesystem::file_size(history[0].path), app::JournalHeaderSize) << "no entries";
  const std::string noUndoId = history[0].id();
  undo = Undo();
  EXPECT_FALSE(undo.ok());
  EXPECT_NE(undo.error.find("ID " + noUndoId + " (add 1 of "), std::string::npos) << undo.error;
  EXPECT_NE(undo.error.find("--no-undo"), std::string::npos) << undo.error;
  EXPECT_NE(undo.error.find("usercredit undo --force"), std::string::npos) << undo.error;
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{1, 20001, 8}));
  // Forced past it: the pass before it has no record left that an undo could restore (the
  // --no-undo pass changed record 2 since), and the first was undone: nothing to undo.
  undo = Undo({"", true});
  EXPECT_TRUE(undo.nothingToUndo) << undo.error;
  ASSERT_EQ(undo.passedOver.size(), 1u);
  EXPECT_EQ(undo.passedOver[0].info.path, second);
  EXPECT_EQ(undo.passedOver[0].pending, 1);
  // By its ID it is tried all the same, and left alone.
  undo = Undo({Find(second)->id(), false});
  ASSERT_TRUE(undo.ok()) << undo.error;
  EXPECT_EQ(undo.reverted.path, second);
  EXPECT_EQ(undo.tally.changedSince, 1) << "the --no-undo pass changed record 2 since";
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{1, 20001, 8}));
}

// A pass that rewrote nothing keeps no journal and takes no place among the passes kept.
TEST_F(Journals, PassThatRewritesNothingKeepsNoJournal) {
  WriteFile(UsersPath(), Records({5, 6, 7}));
  ASSERT_TRUE(Pass({CreditOperation::FixZero, 0}).ok());
  EXPECT_TRUE(History().empty());
  EXPECT_TRUE(std::filesystem::is_empty(Folder()));
}

// A write cut short and then failing, as a full disk does: the records it may have rewritten
// are counted as rewritten, so the journal stays and `usercredit undo` takes back what went out
// (the credit of a record whose write stopped past its Credit field is new).
TEST_F(Journals, WriteCutShortKeepsTheJournalOfWhatItMayHaveRewritten) {
  const struct {
    const char* what;
    std::size_t cut;  // bytes of the first write that go out
  } cases[] = {
      {"record 1 torn after its credit", app::CreditOffset + 100},
      {"record 1 whole, record 2 torn after its credit", UserRecordSize + app::CreditOffset + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    const Bytes original = Records({1, 2, 3});
    WriteFile(UsersPath(), original);
    class CutThenFull final : public app::RecordIo {
     public:
      explicit CutThenFull(std::size_t cut) : cut_(cut) {}
      app::IoOutcome WriteAt(int fd, const void* b, std::size_t n, std::uint64_t at) override {
        if (calls_++ > 0) return {0, ENOSPC};
        return RecordIo::WriteAt(fd, b, std::min(n, cut_), at);
      }

     private:
      std::size_t cut_;
      int calls_ = 0;
    } io(c.cut);
    app::JournalIo journalIo;
    const app::PassResult result = Pass({CreditOperation::Add, 5}, io, journalIo);
    EXPECT_EQ(result.fault.kind, app::PassFaultKind::Write);
    ASSERT_NE(ReadFile(UsersPath()), original) << "the cut write changed nothing";
    ASSERT_EQ(History().size(), 1u) << "no journal kept of a pass that rewrote a credit";
    const app::UndoOutcome undo = Undo();
    EXPECT_FALSE(undo.nothingToUndo) << undo.error;
    EXPECT_TRUE(undo.succeeded()) << undo.error;
    EXPECT_EQ(ReadFile(UsersPath()), original) << "the undo did not take back what went out";
  }
}

// The passes beyond the newest JournalsKept are let go only once the new journal's name is
// flushed: on a file system that does not keep the order of changes to a folder, a power cut
// before that flush could otherwise lose the new journal and the oldest pass both, one pass
// fewer to undo. Should the flush fail, the pass does not run and keeps every older one.
TEST_F(Journals, OldestPassIsLetGoOnlyOnceTheNewJournalsNameIsFlushed) {
  class WatchedFolder final : public app::JournalIo {
   public:
    explicit WatchedFolder(std::string oldest) : oldest_(std::move(oldest)) {}
    int SyncFolder(int folder) override {
      if (calls++ == 0) oldestAtFirstFlush = std::filesystem::exists(oldest_);
      return error != 0 ? error : JournalIo::SyncFolder(folder);
    }
    int error = 0;
    int calls = 0;
    bool oldestAtFirstFlush = false;

   private:
    std::string oldest_;
  };
  WriteFile(UsersPath(), Records({1, 2, 3}));
  for (std::size_t i = 0; i < app::JournalsKept; ++i) {
    ASSERT_TRUE(Pass({CreditOperation::Add, 1}).ok());
  }
  std::vector<app::JournalInfo> before = History();
  ASSERT_EQ(before.size(), app::JournalsKept);
  const std::string oldest = before.back().path;
  const std::vector<std::int32_t> credits = Credits();

  {
    SCOPED_TRACE("the folder cannot be flushed");
    WatchedFolder io(oldest);
    io.error = EIO;
    app::RecordIo records;
    const app::PassResult result = Pass({CreditOperation::Add, 1}, records, io);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(Credits(), credits);
    EXPECT_TRUE(std::filesystem::exists(oldest)) << "an older pass was let go for one that "
                                                    "never ran";
    EXPECT_EQ(History().size(), app::JournalsKept);
  }
  {
    SCOPED_TRACE("the folder is flushed");
    WatchedFolder io(oldest);
    app::RecordIo records;
    ASSERT_TRUE(Pass({CreditOperation::Add, 1}, records, io).ok());
    ASSERT_GT(io.calls, 0) << "the new journal's name was never flushed";
    EXPECT_TRUE(io.oldestAtFirstFlush) << "the oldest pass was let go before the new journal's "
                                          "name was flushed";
    EXPECT_FALSE(std::filesystem::exists(oldest)) << "more than the newest passes are kept";
    EXPECT_EQ(History().size(), app::JournalsKept);
  }
}

// A walk whose file was replaced under it did not run to its end: history must not say so.
TEST_F(Journals, ReplacedFileIsNotMarkedRunToItsEnd) {
  std::vector<std::int32_t> credits(3000, 1);
  WriteFile(UsersPath(), Records(credits));
  class Replaces final : public app::RecordIo {
   public:
    explicit Replaces(std::string path) : path_(std::move(path)) {}
    app::IoOutcome WriteAt(int fd, const void* b, std::size_t n, std::uint64_t at) override {
      if (!done_) {
        // After the first write: the path comes to name another file.
        done_ = true;
        std::filesystem::copy_file(path_, path_ + ".new");
        std::filesystem::rename(path_ + ".new", path_);
      }
      return RecordIo::WriteAt(fd, b, n, at);
    }

   private:
    std::string path_;
    bool done_ = false;
  } io(UsersPath());
  app::OpenResult opened = app::OpenExistingReadWrite(UsersPath());
  app::JournalIo journalIo;
  app::JournalCreation journal =
      app::StartJournal(env_, UsersPath(), opened.fd.get(), {CreditOperation::Add, 1}, journalIo);
  ASSERT_TRUE(journal.ok()) << journal.error;
  const std::string path = journal.journal->path();
  app::WalkOptions options;
  options.observer = journal.journal.get();
  options.watchedPath = UsersPath();
  NoListing sink;
  const app::PassResult result = app::WalkUserFile(std::move(opened.fd),
                                                   CreditRule{CreditOperation::Add, 1}, sink, io,
                                                   {}, options);
  journal.journal.reset();
  EXPECT_TRUE(result.replaced);
  const app::JournalOpen read = app::OpenJournal(path);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_FALSE(read.view.header().ranToEnd()) << "history would say the pass ran to its end";
}

// ---------------------------------------------------------------------------------------------
// A crash model. A pass is recorded: every write and flush of the users file and of the
// journal, and every folder flush. A power cut at any point leaves each file as of its last
// flush, with each 4 KiB page written since either old or new, and the journal's name only
// if its folder was flushed since it was made (else it may or may not be there). On each state
// an undo runs: it restores the file byte for byte, or refuses without writing; it never
// reports success over a record it did not restore, nor says there is nothing to undo.
//
// Every state of a small pass is tried: each cut, each choice of old and new for each page,
// the name there or not. A larger pass, of pages of several hundred entries and runs of many
// records, has too many states for that: a fixed sample of them is tried, and the exhaustive
// run (every cut, eight mixes of pages at each) is the ctest label `exhaustive`, run on its
// own with `ctest -C exhaustive -L exhaustive` (USERCREDIT_TEST_EXHAUSTIVE=1 on the test).

struct Event {
  enum Kind { UsersWrite, UsersSync, JournalWrite, JournalSync, FolderSync } kind;
  std::uint64_t offset = 0;
  Bytes bytes;
  std::uint64_t folder = 0;  // FolderSync: the inode of the folder flushed
};

// The journal's commits run on a helper thread while the walk writes the users file: the two
// note their events in one log, one at a time, in the order they happened.
std::mutex logMutex;

class RecordingIo final : public app::RecordIo {
 public:
  explicit RecordingIo(std::vector<Event>& log) : log_(log) {}
  app::IoOutcome WriteAt(int fd, const void* b, std::size_t n, std::uint64_t at) override {
    std::lock_guard<std::mutex> lock(logMutex);
    const app::IoOutcome r = RecordIo::WriteAt(fd, b, n, at);
    const auto* p = static_cast<const std::uint8_t*>(b);
    log_.push_back({Event::UsersWrite, at, Bytes(p, p + r.bytes)});
    return r;
  }
  // The flushes are only noted: the model takes them as done, and on a busy disk each would
  // cost a test of hundreds of states as much as the states themselves.
  app::IoOutcome SyncData(int) override {
    std::lock_guard<std::mutex> lock(logMutex);
    log_.push_back({Event::UsersSync, 0, {}});
    return {};
  }

 private:
  std::vector<Event>& log_;
};

class RecordingJournalIo final : public app::JournalIo {
 public:
  explicit RecordingJournalIo(std::vector<Event>& log) : log_(log) {}
  int WriteAt(int fd, const void* b, std::size_t n, std::uint64_t at) override {
    std::lock_guard<std::mutex> lock(logMutex);
    const auto* p = static_cast<const std::uint8_t*>(b);
    log_.push_back({Event::JournalWrite, at, Bytes(p, p + n)});
    return JournalIo::WriteAt(fd, b, n, at);
  }
  int Sync(int) override {
    std::lock_guard<std::mutex> lock(logMutex);
    log_.push_back({Event::JournalSync, 0, {}});
    return 0;
  }
  int SyncFolder(int fd) override {
    struct stat st {};
    const std::uint64_t inode = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
    std::lock_guard<std::mutex> lock(logMutex);
    log_.push_back({Event::FolderSync, 0, {}, inode});
    return 0;
  }

 private:
  std::vector<Event>& log_;
};

// One file as a power cut sees it: what is on disk, and per page the newest bytes written
// since the last flush.
struct CrashFile {
  Bytes durable;
  Bytes cache;
  std::vector<std::uint64_t> dirty;  // page numbers, ascending
  void Write(std::uint64_t at, const Bytes& b) {
    if (b.empty()) return;
    if (cache.size() < at + b.size()) cache.resize(at + b.size(), 0);
    std::copy(b.begin(), b.end(), cache.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::uint64_t p = at / 4096; p <= (at + b.size() - 1) / 4096; ++p) {
      if (std::find(dirty.begin(), dirty.end(), p) == dirty.end()) dirty.push_back(p);
    }
    std::sort(dirty.begin(), dirty.end());
  }
  void Sync() {
    durable = cache;
    dirty.clear();
  }
  // The file with dirty page k new where bit k of newPages is set (bits past the dirty pages
  // ignored).
  Bytes After(std::uint64_t newPages) const {
    Bytes out = durable;
    out.resize(cache.size(), 0);
    for (std::size_t k = 0; k < dirty.size(); ++k) {
      if (k >= 64 || ((newPages >> k) & 1u) == 0) continue;
      const std::size_t from = static_cast<std::size_t>(dirty[k] * 4096);
      const std::size_t to = std::min(cache.size(), from + 4096);
      std::copy(cache.begin() + static_cast<std::ptrdiff_t>(from),
                cache.begin() + static_cast<std::ptrdiff_t>(to),
                out.begin() + static_cast<std::ptrdiff_t>(from));
    }
    return out;
  }
};

// The files as the first `cut` events of a recorded pass left them.
struct CutFiles {
  CrashFile users;
  CrashFile journal;
  bool named = false;  // the folder was flushed since the journal was made
};

CutFiles FilesAfter(const std::vector<Event>& log, std::size_t cut, const Bytes& original) {
  CutFiles files{{original, original, {}}, {}, false};
  for (std::size_t i = 0; i < cut; ++i) {
    const Event& e = log[i];
    switch (e.kind) {
      case Event::UsersWrite: files.users.Write(e.offset, e.bytes); break;
      case Event::UsersSync: files.users.Sync(); break;
      case Event::JournalWrite: files.journal.Write(e.offset, e.bytes); break;
      case Event::JournalSync: files.journal.Sync(); break;
      case Event::FolderSync: files.named = true; break;
    }
  }
  return files;
}

// How the states of a recorded pass are chosen.
enum class CutCoverage {
  EveryState,   // every cut, every page old or new, the name there or not
  EveryCut,     // every cut, with all pages old, all new and six mixes (the exhaustive run)
  Sample,       // a fixed sample: around each write and flush of the journal, and some others
};

struct CrashTally {
  int states = 0;
  int restored = 0;
  int refused = 0;
};

bool ExhaustiveRun() {
  const char* value = std::getenv("USERCREDIT_TEST_EXHAUSTIVE");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

class PowerCuts : public Journals {
 protected:
  // Records a pass of Fix Zero over a file of these credits, in windows of windowRecords
  // (0: the journal's, which holds the whole file here).
  void Record(const std::vector<std::int32_t>& credits, std::size_t windowRecords) {
    original_ = Records(credits);
    std::filesystem::remove_all(Folder());
    WriteFile(UsersPath(), original_);
    ASSERT_EQ(app::EnsureJournalFolder(Folder()), "");
    log_.clear();
    RecordingIo io(log_);
    RecordingJournalIo journalIo(log_);
    std::string journalPath;
    ASSERT_TRUE(
        Pass({CreditOperation::FixZero, 0}, io, journalIo, &journalPath, windowRecords).ok());
    ASSERT_NE(ReadFile(UsersPath()), original_);
    journalName_ = std::filesystem::path(journalPath).filename().string();
    // The header and the journal's name are on disk before any entry page can be: entry pages
    // without their header would read as a damaged journal, in the way of an undo of the
    // passes before this one.
    bool headerFlushed = false, named = false;
    for (const Event& e : log_) {
      if (e.kind == Event::JournalSync) headerFlushed = true;
      if (e.kind == Event::FolderSync) named = true;
      if (e.kind == Event::JournalWrite && e.offset >= app::JournalHeaderSize) {
        EXPECT_TRUE(headerFlushed && named) << "an entry page was written before the header "
                                               "and the journal's name were flushed";
        break;
      }
    }
  }

  std::size_t Flushes() const {
    return static_cast<std::size_t>(std::count_if(
        log_.begin(), log_.end(), [](const Event& e) { return e.kind == Event::JournalSync; }));
  }

  // Undoes the pass on the states the coverage asks for, each from scratch.
  void CutEverywhere(CutCoverage coverage, CrashTally& tally) {
    std::mt19937 random(20261222);
    for (std::size_t cut = 0; cut <= log_.size(); ++cut) {
      const CutFiles files = FilesAfter(log_, cut, original_);
      const std::size_t dirty = files.users.dirty.size() + files.journal.dirty.size();
      // An unflushed name may be on disk or not; a journal never written has no name.
      const bool nameChoice = !files.named && !files.journal.cache.empty();
      SCOPED_TRACE("cut after event " + std::to_string(cut) + " of " +
                   std::to_string(log_.size()));
      if (coverage == CutCoverage::EveryState) {
        ASSERT_LE(dirty, 12u) << "too many pages to try every state of";
        const std::uint64_t mixes = std::uint64_t{1} << dirty;
        for (std::uint64_t mix = 0; mix < mixes; ++mix) {
          const std::uint64_t userBits = mix & ((std::uint64_t{1} << files.users.dirty.size()) - 1);
          const std::uint64_t journalBits = mix >> files.users.dirty.size();
          for (const bool present : {true, false}) {
            if (!present && !nameChoice) continue;
            ASSERT_NO_FATAL_FAILURE(UndoAfter(files.users.After(userBits),
                                              files.journal.After(journalBits),
                                              present && !files.journal.cache.empty(), tally))
                << "pages new: " << mix << (present ? "" : ", the journal's name lost");
          }
        }
        continue;
      }
      if (coverage == CutCoverage::Sample) {
        const Event::Kind before = cut > 0 ? log_[cut - 1].kind : Event::UsersWrite;
        if (before == Event::UsersWrite || before == Event::UsersSync) {
          // Among the users file's writes, one cut in sixteen, its pages mixed.
          if (random() % 16 != 0) continue;
          const std::uint64_t userBits = random() | (std::uint64_t{random()} << 32);
          const std::uint64_t journalBits = random() | (std::uint64_t{random()} << 32);
          ASSERT_NO_FATAL_FAILURE(UndoAfter(files.users.After(userBits),
                                            files.journal.After(journalBits),
                                            files.named || (nameChoice && (userBits & 1) != 0),
                                            tally));
          continue;
        }
        // After each write or flush of the journal or its folder: all pages old, and the users
        // file's pages all new with every mix of the journal's (the name there or not, by
        // turns, where it may be either).
        ASSERT_LE(files.journal.dirty.size(), 6u);
        ASSERT_NO_FATAL_FAILURE(UndoAfter(files.users.After(0), files.journal.After(0),
                                          files.named || nameChoice, tally));
        for (std::uint64_t mix = 0; mix < (std::uint64_t{1} << files.journal.dirty.size()); ++mix) {
          ASSERT_NO_FATAL_FAILURE(UndoAfter(files.users.After(~0ull), files.journal.After(mix),
                                            files.named || (nameChoice && mix % 2 == 0), tally))
              << "journal pages new: " << mix;
        }
        continue;
      }
      for (int sample = 0; sample < 8; ++sample) {
        // All old, all new, then mixed.
        const auto mixed = [&random] { return random() | (std::uint64_t{random()} << 32); };
        const std::uint64_t userBits = sample == 0 ? 0 : sample == 1 ? ~0ull : mixed();
        const std::uint64_t journalBits = sample == 0 ? 0 : sample == 1 ? ~0ull : mixed();
        const bool present = files.named || (sample % 2 == 1 && nameChoice);
        ASSERT_NO_FATAL_FAILURE(UndoAfter(files.users.After(userBits),
                                          files.journal.After(journalBits), present, tally))
            << "sample " << sample;
      }
    }
  }

  void UndoAfter(const Bytes& usersState, const Bytes& journalState, bool present,
                 CrashTally& tally) {
    // The folder's files go but not the folder, and the users file is written over in place:
    // on a busy disk, making folders and cutting files cost more than the undo itself.
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
      std::filesystem::remove(entry.path());
    }
    ASSERT_NO_FATAL_FAILURE(OverwriteFile(UsersPath(), usersState));
    if (present) WriteFile(Folder() + "/" + journalName_, journalState);
    // The undo's own flushes are not what is tested here: skipped, they would make these
    // hundreds of undos slow on a loaded machine.
    class NoFlushJournalIo final : public app::JournalIo {
      int Sync(int) override { return 0; }
      int SyncFolder(int) override { return 0; }
    } plain;
    class NoFlushIo final : public app::RecordIo {
      app::IoOutcome SyncData(int) override { return {}; }
    } realIo;
    app::OpenResult opened = app::OpenExistingReadWrite(UsersPath());
    NoListing sink;
    const app::UndoOutcome undo =
        app::UndoPass(std::move(opened.fd), UsersPath(), env_, sink, realIo, plain);
    const Bytes after = ReadFile(UsersPath());
    ++tally.states;
    if (undo.succeeded()) {
      ASSERT_EQ(after, original_) << "undo reported success over a record it did not restore";
      ++tally.restored;
    } else if (usersState == original_) {
      // Nothing of the pass reached the disk: whatever undo says, it must not write.
      ASSERT_EQ(after, original_) << undo.error;
    } else {
      // Records of the pass are on disk: their entries must be too, whole, so the undo
      // takes them all back. A refusal would be safe but is not what the journal promises.
      ++tally.refused;
      ASSERT_EQ(after, usersState) << "an undo that did not succeed wrote: " << undo.error;
    }
    ASSERT_FALSE(undo.nothingToUndo && usersState != original_)
        << "records changed, and nothing to undo";
  }

  std::vector<Event> log_;
  Bytes original_;
  std::string journalName_;
};

// A pass that makes UCUNDO has a journal no power cut can lose: before the first record is
// written, the folder that holds the journal is flushed and so is the one that holds UCUNDO
// (a new folder's name is on disk only once its parent is flushed). A pass that finds it made
// still flushes UCUNDO, for its journal's name.
TEST_F(PowerCuts, APassThatMakesTheFolderFlushesTheFolderThatHoldsItToo) {
  const auto inodeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint64_t>(st.st_ino);
  };
  const std::string parent = std::filesystem::path(Folder()).parent_path().string();
  for (const bool made : {true, false}) {
    SCOPED_TRACE(made ? "the pass makes UCUNDO" : "UCUNDO is there already");
    if (made) std::filesystem::remove_all(Folder());
    ASSERT_EQ(std::filesystem::exists(Folder()), !made);
    WriteFile(UsersPath(), Records({0, -1, 7, -3}));
    log_.clear();
    RecordingIo io(log_);
    RecordingJournalIo journalIo(log_);
    ASSERT_TRUE(Pass({CreditOperation::FixZero, 0}, io, journalIo).ok());
    std::set<std::uint64_t> flushed;
    bool wrote = false;
    for (const Event& e : log_) {
      if (e.kind == Event::FolderSync) flushed.insert(e.folder);
      if (e.kind == Event::UsersWrite) {
        wrote = true;
        break;
      }
    }
    ASSERT_TRUE(wrote);
    EXPECT_EQ(flushed.count(inodeOf(Folder())), 1u) << "UCUNDO was not flushed";
    if (made) {
      EXPECT_EQ(flushed.count(inodeOf(parent)), 1u) << "the folder that holds UCUNDO was not "
                                                       "flushed";
    }
  }
}

// Ten records, two of them left alone, in runs of one to four; in one window (one commit of one
// page) and in windows of three records (four commits, each of a page).
TEST_F(PowerCuts, EveryStateOfASmallPassLeavesUndoRightOrRefusingUntouched) {
  const std::vector<std::int32_t> credits = {0, -1, 7, -3, -4, -5, 8, -7, 0, -9};
  for (const std::size_t windowRecords : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE("windows of " + std::to_string(windowRecords) + " records (0: the journal's)");
    ASSERT_NO_FATAL_FAILURE(Record(credits, windowRecords));
    CrashTally tally;
    ASSERT_NO_FATAL_FAILURE(CutEverywhere(CutCoverage::EveryState, tally));
    std::printf("  windows of %zu: %d states, %d restored\n", windowRecords, tally.states,
                tally.restored);
    EXPECT_EQ(tally.refused, 0) << "a power cut left a state undo could not take back";
    EXPECT_GT(tally.restored, 0);
  }
}

// The commit order by window: each window's entry pages are flushed before the first of its
// records is written (the next window's commit may run while this window is written). A power
// cut right after a window's flush (its entries on disk, none of its records) and one between
// two windows (a window's records written, perhaps on disk, the next one's not) each leave a
// state that undo takes back, whatever of the users file's pages reached the disk.
TEST_F(PowerCuts, APowerCutBetweenAWindowsEntriesAndItsRecordsOrBetweenTwoWindowsIsUndone) {
  const std::vector<std::int32_t> credits = {0, -1, 7, -3, -4, -5, 8, -7, 0, -9};
  constexpr std::size_t Window = 3;
  ASSERT_NO_FATAL_FAILURE(Record(credits, Window));
  // The records whose entries were written, and of those the ones flushed since.
  std::set<std::uint64_t> entered, flushed;
  std::vector<std::size_t> afterFlush, betweenWindows;
  bool pagesUnflushed = false;
  std::optional<std::uint64_t> lastWindow;  // of the last write of the users file
  for (std::size_t i = 0; i < log_.size(); ++i) {
    const Event& e = log_[i];
    if (e.kind == Event::JournalWrite && e.offset >= app::JournalHeaderSize) {
      for (std::size_t page = 0; page + app::JournalPageSize <= e.bytes.size();
           page += app::JournalPageSize) {
        const std::uint8_t* p = e.bytes.data() + page;
        const std::uint32_t count = p[4] | p[5] << 8;
        for (std::uint32_t k = 0; k < count; ++k) {
          const std::uint8_t* entry = p + app::JournalPageHeaderSize + k * app::JournalEntrySize;
          entered.insert(entry[0] | entry[1] << 8 | entry[2] << 16);
        }
      }
      pagesUnflushed = true;
    }
    if (e.kind == Event::JournalSync) {
      flushed = entered;
      if (pagesUnflushed) afterFlush.push_back(i + 1);
      pagesUnflushed = false;
    }
    if (e.kind == Event::UsersWrite) {
      const std::uint64_t first = e.offset / app::UserRecordSize + 1;
      const std::uint64_t last = (e.offset + e.bytes.size()) / app::UserRecordSize;
      for (std::uint64_t n = first; n <= last; ++n) {
        const bool changes = credits[n - 1] < 1;
        EXPECT_TRUE(!changes || flushed.count(n) == 1)
            << "record " << n << " written at event " << i << " before its entry was flushed";
      }
      const std::uint64_t window = (first - 1) / Window;
      if (lastWindow && *lastWindow != window) betweenWindows.push_back(i);
      lastWindow = window;
    }
  }
  // Four windows of three records (the last of one), each with a change.
  EXPECT_EQ(afterFlush.size(), 4u);
  EXPECT_EQ(betweenWindows.size(), 3u);
  CrashTally tally;
  for (const std::size_t cut : afterFlush) {
    const CutFiles files = FilesAfter(log_, cut, original_);
    SCOPED_TRACE("cut after a window's flush, event " + std::to_string(cut));
    for (const std::uint64_t users : {std::uint64_t{0}, ~std::uint64_t{0}}) {
      ASSERT_NO_FATAL_FAILURE(UndoAfter(files.users.After(users), files.journal.After(0),
                                        files.named, tally));
    }
  }
  for (const std::size_t cut : betweenWindows) {
    const CutFiles files = FilesAfter(log_, cut, original_);
    SCOPED_TRACE("cut between two windows, event " + std::to_string(cut));
    for (const std::uint64_t users : {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{5}}) {
      for (const std::uint64_t journal : {std::uint64_t{0}, ~std::uint64_t{0}}) {
        ASSERT_NO_FATAL_FAILURE(UndoAfter(files.users.After(users), files.journal.After(journal),
                                          files.named, tally));
      }
    }
  }
  EXPECT_EQ(tally.refused, 0) << "a power cut left a state undo could not take back";
  EXPECT_GT(tally.restored, 0);
}

// 600 records in blocks of 64, several with a run on each side of an unselected stretch: in one
// window, as a pass of a file this small is (one commit of two pages), and in windows of 64
// records (ten commits, each of a page).
class LargerPassPowerCuts : public PowerCuts {
 protected:
  void Run(CutCoverage coverage) {
    std::vector<std::int32_t> credits(600);
    for (std::size_t i = 0; i < credits.size(); ++i) {
      credits[i] = i % 5 == 0 ? 7 : -static_cast<std::int32_t>(i);
    }
    for (const std::size_t windowRecords : {std::size_t{0}, std::size_t{64}}) {
      SCOPED_TRACE("windows of " + std::to_string(windowRecords) + " records (0: the journal's)");
      ASSERT_NO_FATAL_FAILURE(Record(credits, windowRecords));
      // The header's and each window's commit: none at the end.
      EXPECT_EQ(Flushes(), windowRecords == 0 ? 2u : 11u);
      CrashTally tally;
      ASSERT_NO_FATAL_FAILURE(CutEverywhere(coverage, tally));
      std::printf("  windows of %zu: %d states, %d restored\n", windowRecords, tally.states,
                  tally.restored);
      EXPECT_GT(tally.states, 20);
      EXPECT_EQ(tally.refused, 0) << "a power cut left a state undo could not take back";
      EXPECT_GT(tally.restored, 0);
    }
  }
};

TEST_F(LargerPassPowerCuts, SampledPowerCutsNeverLeadUndoToReportSuccessOverAChangedRecord) {
  if (ExhaustiveRun()) GTEST_SKIP() << "the exhaustive run tries every one of these states";
  Run(CutCoverage::Sample);
}

// Not among the tests ctest runs by default (see tests/CMakeLists.txt).
TEST_F(LargerPassPowerCuts, ExhaustivePowerCutAtAnyPointNeverLeadsUndoToReportSuccess) {
  if (!ExhaustiveRun()) {
    GTEST_SKIP() << "exhaustive: run with USERCREDIT_TEST_EXHAUSTIVE=1 (ctest -C exhaustive "
                    "-L exhaustive)";
  }
  Run(CutCoverage::EveryCut);
}

}  // namespace
