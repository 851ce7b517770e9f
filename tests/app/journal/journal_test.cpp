#include "app/journal/journal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/bbs/user_record.h"
#include "app/checksum/crc32c.h"
#include "app/journal/journal_format.h"
#include "app/undo/undo_target.h"
#include "scratch_tree.h"

namespace {

using app::CreditOperation;
using app::JournalEntry;
using app::JournalHeader;
using app::JournalKind;
using app::UsersFileIdentity;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// ---------------------------------------------------------------------------------------------
// Bytes.

TEST(JournalFormat, HeaderFieldsSitWhereTheLayoutSays) {
  JournalHeader header;
  header.kind = JournalKind::Undo;
  header.rule = {CreditOperation::Subtract, -2};
  header.timeNs = 0x0102030405060708;
  header.flags = app::JournalRanToEnd | app::JournalUndone;
  header.usersFile = {"/srv/ra/USERS.BBS", 0x1122, 0x3344, 1016 * 3, 0x0A0B0C0D0E0F};
  header.reached = 0x0708;
  header.reverts = "x.journal";
  header.seed = 0xA1B2C3D4;
  header.revertsSeed = 0x01020304;
  header.committedEntries = 0x0506;
  header.committedPages = 7;
  header.flushedPages = 6;
  std::vector<std::uint8_t> bytes(app::JournalHeaderSize, 0xEE);
  app::EncodeJournalHeader(header, bytes.data());

  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "UCJOURNL");
  const std::map<std::size_t, std::vector<std::uint8_t>> expected = {
      {8, {3, 0, 0, 0}},                      // version
      {12, {0x00, 0x20, 0, 0}},               // header size 8192
      {16, {16, 0, 0, 0}},                    // entry size
      {20, {2, 0, 0, 0}},                     // undo
      {24, {3, 0, 0, 0}},                     // subtract
      {28, {0xFE, 0xFF, 0xFF, 0xFF}},         // -2
      {32, {8, 7, 6, 5, 4, 3, 2, 1}},         // time
      {40, {3, 0, 0, 0}},                     // flags
      {44, {0xD4, 0xC3, 0xB2, 0xA1}},         // seed
      {48, {0x22, 0x11, 0, 0, 0, 0, 0, 0}},   // device
      {56, {0x44, 0x33, 0, 0, 0, 0, 0, 0}},   // inode
      {64, {0xE8, 0x0B, 0, 0, 0, 0, 0, 0}},   // 3048 bytes
      {72, {17, 0, 0, 0}},                    // path length
      {76, {9, 0, 0, 0}},                     // name length
      {80, {6, 5, 0, 0, 0, 0, 0, 0}},         // entries committed
      {88, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // rewritten: not yet known
      {96, {7, 0, 0, 0}},                     // pages committed
      {100, {6, 0, 0, 0}},                    // pages flushed
      {104, {4, 3, 2, 1}},                    // the reverted pass's seed
      {112, {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0}},  // the users file's birth time
      {120, {8, 7, 0, 0, 0, 0, 0, 0}},        // entries reached
  };
  for (const auto& [offset, field] : expected) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.data() + offset,
                                        bytes.data() + offset + field.size()),
              field);
  }
  EXPECT_EQ(std::string(bytes.begin() + 256, bytes.begin() + 265), "x.journal");
  EXPECT_EQ(std::string(bytes.begin() + 4096, bytes.begin() + 4113), "/srv/ra/USERS.BBS");
  // Everything else is zero, whatever the buffer held.
  std::size_t nonZeroElsewhere = 0;
  // The checksum covers the rest, seeded with the seed.
  std::vector<std::uint8_t> zeroed = bytes;
  std::fill(zeroed.begin() + 108, zeroed.begin() + 112, 0);
  const std::uint32_t crc = app::Crc32c(0xA1B2C3D4, zeroed.data(), zeroed.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 108, bytes.begin() + 112),
            (std::vector<std::uint8_t>{static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                                       static_cast<std::uint8_t>(crc >> 16),
                                       static_cast<std::uint8_t>(crc >> 24)}));
  for (std::size_t i = 128; i < bytes.size(); ++i) {
    if ((i >= 256 && i < 265) || (i >= 4096 && i < 4113)) continue;
    if (bytes[i] != 0) ++nonZeroElsewhere;
  }
  EXPECT_EQ(nonZeroElsewhere, 0u);
}

TEST(JournalFormat, HeadersRoundTrip) {
  std::vector<JournalHeader> headers(4);
  headers[0].rule = {CreditOperation::FixZero, 0};
  headers[0].usersFile = {"/u", 1, 2, 0};
  headers[1].rule = {CreditOperation::Add, 99999};
  headers[1].timeNs = -5;
  headers[1].flags = app::JournalRanToEnd;
  headers[1].usersFile = {std::string(app::JournalMaxPathBytes, 'p'),
                          std::numeric_limits<std::uint64_t>::max(), 7, 1016ull << 40};
  headers[2].kind = JournalKind::Undo;
  headers[2].rule = {CreditOperation::Limit, kMax};
  headers[2].reverts = std::string(app::JournalMaxNameBytes, 'n');
  headers[2].usersFile = {"/a/b", 3, 4, 5};
  headers[3].rule = {CreditOperation::Subtract, kMin};
  headers[3].flags = app::JournalUndone;
  headers[3].usersFile = {"/a/b", 3, 4, 5};
  for (const JournalHeader& header : headers) {
    std::vector<std::uint8_t> bytes(app::JournalHeaderSize);
    app::EncodeJournalHeader(header, bytes.data());
    const std::optional<JournalHeader> back = app::DecodeJournalHeader(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, header.kind);
    EXPECT_EQ(back->rule.operation, header.rule.operation);
    EXPECT_EQ(back->rule.amount, header.rule.amount);
    EXPECT_EQ(back->timeNs, header.timeNs);
    EXPECT_EQ(back->flags, header.flags);
    EXPECT_EQ(back->usersFile.path, header.usersFile.path);
    EXPECT_EQ(back->usersFile.device, header.usersFile.device);
    EXPECT_EQ(back->usersFile.inode, header.usersFile.inode);
    EXPECT_EQ(back->usersFile.size, header.usersFile.size);
    EXPECT_EQ(back->reverts, header.reverts);
  }
}

TEST(JournalFormat, BytesThatAreNotAHeaderAreRefused) {
  JournalHeader header;
  header.usersFile = {"/u", 1, 2, 0};
  std::vector<std::uint8_t> good(app::JournalHeaderSize);
  app::EncodeJournalHeader(header, good.data());
  ASSERT_TRUE(app::DecodeJournalHeader(good.data(), good.size()));
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"magic", 0, 'X'},        {"version 1", 8, 1},        {"header size", 13, 0x10},
      {"entry size", 16, 8},    {"kind", 20, 4},            {"operation", 24, 0},
      {"no path", 72, 0},       {"path too long", 73, 0x10}, {"a pass naming a journal", 76, 1},
      {"more pages flushed than committed", 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = good;
    bad[c.offset] = c.value;
    // Sealed again: the field itself is refused, not only the checksum.
    app::SealJournalHeader(bad.data());
    EXPECT_FALSE(app::DecodeJournalHeader(bad.data(), bad.size()));
  }
  // Any byte changed without the checksum following is refused: in either page, the flags,
  // the checksum itself.
  for (const std::size_t offset : {std::size_t{40}, std::size_t{108}, std::size_t{300},
                                   std::size_t{4096}, std::size_t{8191}}) {
    SCOPED_TRACE(offset);
    std::vector<std::uint8_t> bad = good;
    bad[offset] ^= 0x01;
    EXPECT_FALSE(app::DecodeJournalHeader(bad.data(), bad.size()));
  }
  EXPECT_FALSE(app::DecodeJournalHeader(good.data(), good.size() - 1)) << "short";
}

TEST(JournalFormat, EntryIsNumberThenOldThenNewLittleEndian) {
  struct Case {
    std::uint32_t version;
    JournalEntry entry;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      // Version 3: a 4-byte record number, then the check of the Name.
      {3, {0x01020304, -1, kMin, 0xA1B2C3D4},
       {4, 3, 2, 1, 0xD4, 0xC3, 0xB2, 0xA1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80}},
      // Version 2: an 8-byte record number and no check.
      {2, {0x0102030405, -1, kMin, std::nullopt},
       {5, 4, 3, 2, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::uint8_t bytes[app::JournalEntrySize];
    app::EncodeJournalEntry(c.entry, bytes, c.version);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + sizeof bytes), c.bytes);
    EXPECT_EQ(app::DecodeJournalEntry(bytes, c.version), c.entry);
  }
}

// The folder, and the folder above which nothing is made (base): the home itself never is.
TEST(JournalFormat, FolderFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Env env;
    std::string folder;  // expected, or empty
    std::string base;    // expected when there is a folder
    std::string error;   // part of the expected problem, or empty
  };
  const Case cases[] = {
      {"XDG_STATE_HOME", {{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/usercredit", "/", ""},
      {"trailing slash", {{"XDG_STATE_HOME", "/s/"}}, "/s/usercredit", "/", ""},
      {"XDG_STATE_HOME elsewhere: its parent",
       {{"XDG_STATE_HOME", "/var/lib/bbs/state"}, {"HOME", "/h"}},
       "/var/lib/bbs/state/usercredit", "/var/lib/bbs", ""},
      {"XDG_STATE_HOME in the home: the home",
       {{"XDG_STATE_HOME", "/h/.local/state"}, {"HOME", "/h/"}},
       "/h/.local/state/usercredit", "/h", ""},
      {"a name that only starts like the home",
       {{"XDG_STATE_HOME", "/home2/state"}, {"HOME", "/home"}}, "/home2/state/usercredit",
       "/home2", ""},
      {"unset: HOME", {{"HOME", "/h"}}, "/h/.local/state/usercredit", "/h", ""},
      {"empty: HOME", {{"XDG_STATE_HOME", ""}, {"HOME", "/h"}}, "/h/.local/state/usercredit",
       "/h", ""},
      {"relative: ignored", {{"XDG_STATE_HOME", "s"}, {"HOME", "/h"}},
       "/h/.local/state/usercredit", "/h", ""},
      {"no home", {}, "", "", "neither XDG_STATE_HOME nor HOME"},
      {"empty home", {{"HOME", ""}}, "", "", "neither XDG_STATE_HOME nor HOME"},
      {"relative home", {{"HOME", "h"}}, "", "", "HOME (h) is not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Env env = c.env;
    const app::JournalFolderChoice choice =
        app::ChooseJournalFolder([&](const std::string& name) -> std::optional<std::string> {
          const auto it = env.find(name);
          if (it == env.end()) return std::nullopt;
          return it->second;
        });
    EXPECT_EQ(choice.folder, c.folder);
    if (c.error.empty()) {
      EXPECT_TRUE(choice.ok()) << choice.error;
      EXPECT_EQ(choice.base, c.base);
    } else {
      EXPECT_NE(choice.error.find(c.error), std::string::npos) << choice.error;
    }
  }
}

TEST(JournalFormat, FileNamesSayTheTimeAndSortByIt) {
  // 2025-01-31 23:59:59 UTC and 5 ns.
  const std::int64_t t = 1738367999LL * 1000000000 + 5;
  EXPECT_EQ(app::JournalFileName(t, 42), "20250131-235959-000000005-42.journal");
  EXPECT_EQ(app::JournalFileName(t, 42, 2), "20250131-235959-000000005-42-2.journal");
  EXPECT_LT(app::JournalFileName(t, 99), app::JournalFileName(t + 1, 1));
  EXPECT_LT(app::JournalFileName(t, 1), app::JournalFileName(t + 1000000000, 1));
}

// A damaged journal's time is read back from its name alone (its header says nothing), and
// an undo weighs it against the newest pass by that time: it must be the very time the name
// was made from, to the nanosecond, at the ends of months, years and leap days.
TEST(JournalFormat, TheTimeIsReadBackFromTheNameExactly) {
  EXPECT_EQ(app::JournalFileNameTime("20250131-235959-000000005-42.journal"),
            std::optional<std::int64_t>(1738367999LL * 1000000000 + 5));
  const std::int64_t times[] = {
      0,                                      // 1970-01-01 00:00:00
      1738367999LL * 1000000000 + 5,          // 2025-01-31 23:59:59
      1740787200LL * 1000000000,              // 2025-03-01 00:00:00
      1709164800LL * 1000000000 + 999999999,  // 2024-02-29 00:00:00, a leap day
      1735689599LL * 1000000000 + 123456789,  // 2024-12-31 23:59:59
      1719791999LL * 1000000000,              // 2024-06-30 23:59:59
      4102444800LL * 1000000000,              // 2100-01-01 00:00:00
  };
  for (const std::int64_t t : times) {
    for (const int attempt : {1, 3}) {
      const std::string name = app::JournalFileName(t, 4242, attempt);
      EXPECT_EQ(app::JournalFileNameTime(name), std::optional<std::int64_t>(t)) << name;
    }
  }
  EXPECT_EQ(app::JournalFileNameTime("2025013-235959-000000005-42.journal"), std::nullopt);
  EXPECT_EQ(app::JournalFileNameTime("2025013x-235959-000000005-42.journal"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Files.

// One record's change told as a walk tells a run, and committed as a block of its own.
int Tell(app::WriteObserver& journal, std::int64_t number, std::int32_t before,
         std::int32_t after, std::uint32_t nameCheck = 0) {
  const app::RecordChange change{number, before, after, nameCheck};
  if (const int err = journal.BeforeWrite(std::span<const app::RecordChange>(&change, 1));
      err != 0) {
    return err;
  }
  return journal.Commit();
}

// Records from..to told as one run and committed together; credit before -n, after 9.
int TellRange(app::WriteObserver& journal, std::int64_t from, std::int64_t to) {
  std::vector<app::RecordChange> run;
  for (std::int64_t n = from; n <= to; ++n) run.push_back({n, static_cast<std::int32_t>(-n), 9});
  if (const int err = journal.BeforeWrite(run); err != 0) return err;
  return journal.Commit();
}

// Fails chosen calls, as a full disk or a failing disk would.
class FailingJournalIo final : public app::JournalIo {
 public:
  int allocateError = 0;
  int allocateCalls = 0;
  int failAllocateFrom = 1;  // the first call that fails
  int syncError = 0;
  int writeError = 0;
  int Allocate(int fd, std::uint64_t length) override {
    ++allocateCalls;
    if (allocateError != 0 && allocateCalls >= failAllocateFrom) return allocateError;
    return JournalIo::Allocate(fd, length);
  }
  int WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) override {
    if (writeError != 0) return writeError;
    return JournalIo::WriteAt(fd, buffer, size, offset);
  }
  int Sync(int fd) override {
    if (syncError != 0) return syncError;
    return JournalIo::Sync(fd);
  }
};

class JournalFiles : public ::testing::Test {
 protected:
  std::string Folder() const { return tree_.path("state/usercredit"); }

  // A users file of `records` whole records (and a tail), and its identity.
  // Every byte of a users file UsersFile makes is 0x55: each record's credit and Name check.
  static std::int32_t FillCredit() { return app::UserCredit(FillRecord()); }
  static std::uint32_t FillNameCheck() { return app::UserNameCheck(FillRecord()); }
  static app::UserRecord FillRecord() {
    app::UserRecord record;
    record.fill(0x55);
    return record;
  }
  UsersFileIdentity UsersFile(const std::string& name, std::size_t records,
                              std::size_t tail = 0) {
    tree_.file(name, std::vector<std::uint8_t>(records * app::UserRecordSize + tail, 0x55));
    app::UniqueFd fd(::open(tree_.path(name).c_str(), O_RDONLY));
    const app::UsersFileIdentityResult id = app::IdentifyUsersFile(tree_.path(name), fd.get());
    EXPECT_EQ(id.error, "");
    return id.identity;
  }

  JournalHeader PassHeader(const UsersFileIdentity& usersFile, std::int64_t timeNs = 0,
                           app::CreditRule rule = {CreditOperation::Add, 100}) {
    JournalHeader header;
    header.rule = rule;
    header.timeNs = timeNs;
    header.usersFile = usersFile;
    return header;
  }

  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(Folder())) return names;
    for (const auto& e : std::filesystem::directory_iterator(Folder())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  apptest::ScratchTree tree_;
};

TEST_F(JournalFiles, FolderIsMadeWithMode0700AndReused) {
  const mode_t old = ::umask(022);
  EXPECT_EQ(app::EnsureJournalFolder(Folder()), "");
  ::umask(old);
  for (const std::string& dir : {tree_.path("state"), Folder()}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
  // An existing folder keeps its mode: it is the user's.
  ASSERT_EQ(::chmod(Folder().c_str(), 0750), 0);
  EXPECT_EQ(app::EnsureJournalFolder(Folder()), "");
  struct stat st {};
  ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(JournalFiles, FolderBelowAFileIsAProblemNamingTheFolderAndTheReason) {
  tree_.file("state", {'x'});
  const std::string problem = app::EnsureJournalFolder(Folder());
  EXPECT_EQ(problem, "The undo journal cannot be kept in " + Folder() + ": Not a directory");
  const UsersFileIdentity users = UsersFile("USERS.BBS", 2);
  const app::JournalCreation creation = app::CreateJournal(Folder(), PassHeader(users));
  EXPECT_FALSE(creation.ok());
  EXPECT_EQ(creation.error, problem);
}

// A folder the user may not write to. Root writes anywhere, so under root the creation is
// tried by a child that has given up root.
TEST_F(JournalFiles, ReadOnlyFolderIsAProblemNamingTheFolderAndTheReason) {
  ASSERT_EQ(app::EnsureJournalFolder(Folder()), "");
  const UsersFileIdentity users = UsersFile("USERS.BBS", 2);
  ASSERT_EQ(::chmod(tree_.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree_.path("state").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Folder().c_str(), 0555), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    constexpr uid_t Nobody = 65534;
    if (::geteuid() == 0 && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)) ::_exit(3);
    const app::JournalCreation creation = app::CreateJournal(Folder(), PassHeader(users));
    const ssize_t n = ::write(pipeFds[1], creation.error.data(), creation.error.size());
    ::_exit(n < 0 ? 4 : creation.ok() ? 1 : 0);
  }
  ::close(pipeFds[1]);
  std::string problem;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    problem.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << problem;
  if (::geteuid() == 0) {
    // The child is another user than the folder's owner: not its folder, so not used at all.
    EXPECT_EQ(problem, "The undo journal cannot be kept in " + Folder() +
                           ": it is not private (owner uid 0, mode 0555; journals are kept only "
                           "in a folder of uid 65534 that no one else can write to)");
  } else {
    EXPECT_EQ(problem, "The undo journal cannot be kept in " + Folder() + ": Permission denied");
  }
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
}

// A private journal folder (the old state folder's rule) someone else can write to, or someone
// else's, is not used by an undo or history: a planted journal would be applied. The message
// names the owner and the mode, and no fix: the folder is only read now, and a read must not
// tell anyone to take a folder from its owner. A journal file of another user in a private
// folder is not a journal.
TEST_F(JournalFiles, FolderThatIsNotPrivateIsRefusedNamingOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  const UsersFileIdentity users = UsersFile("USERS.BBS", 2);
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    std::string reason;
  };
  const Case cases[] = {
      {"world-writable", 0777, 0,
       "it is not private (owner uid 0, mode 0777; journals are kept only in a folder of uid 0 "
       "that no one else can write to)"},
      {"group-writable", 0770, 0,
       "it is not private (owner uid 0, mode 0770; journals are kept only in a folder of uid 0 "
       "that no one else can write to)"},
      {"another user's", 0700, 4242,
       "it is not private (owner uid 4242, mode 0700; journals are kept only in a folder of uid "
       "0 that no one else can write to)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    ASSERT_EQ(app::EnsureJournalFolder(Folder()), "");
    app::JournalCreation planted = app::CreateJournal(Folder(), PassHeader(users));
    ASSERT_TRUE(planted.ok()) << planted.error;
    Tell(*planted.journal, 1, 0, 1);
    planted.journal->BeforeSync(1);
    planted.journal.reset();
    ASSERT_EQ(::chmod(Folder().c_str(), c.mode), 0);
    ASSERT_EQ(::chown(Folder().c_str(), c.owner, 0), 0);
    const std::string expected = "The undo journal cannot be kept in " + Folder() + ": " + c.reason;
    EXPECT_EQ(app::EnsureJournalFolder(Folder()), expected);
    const app::JournalCreation refused = app::CreateJournal(Folder(), PassHeader(users));
    EXPECT_EQ(refused.error, expected);
    const app::JournalList list = app::ListJournals(Folder(), users);
    EXPECT_EQ(list.error, expected);
    EXPECT_TRUE(list.journals.empty());
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "the folder's mode was changed";
  }
  // Private again, but the journal in it is another user's: ignored.
  ASSERT_EQ(::chown(Folder().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
  const std::vector<std::string> names = FolderEntries();
  ASSERT_EQ(names.size(), 1u);
  ASSERT_EQ(::chown((Folder() + "/" + names[0]).c_str(), 4242, 0), 0);
  EXPECT_TRUE(app::ListJournals(Folder(), users).journals.empty());
  EXPECT_NE(app::OpenJournal(Folder() + "/" + names[0]).error.find("another user"),
            std::string::npos);
}

TEST_F(JournalFiles, FullDiskAtTheAllocationLeavesNoJournal) {
  const UsersFileIdentity users = UsersFile("USERS.BBS", 100);
  FailingJournalIo io;
  io.allocateError = ENOSPC;
  const app::JournalCreation creation = app::CreateJournal(Folder(), PassHeader(users), io);
  EXPECT_FALSE(creation.ok());
  EXPECT_EQ(creation.error,
            "The undo journal cannot be kept in " + Folder() + ": No space left on device");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
}

TEST_F(JournalFiles, JournalIsSizedForEveryRecordAndKeepsEntriesInOrder) {
  const UsersFileIdentity users = UsersFile("USERS.BBS", 1000, 7);
  app::JournalCreation creation = app::CreateJournal(Folder(), PassHeader(users, 123));
  ASSERT_TRUE(creation.ok()) << creation.error;
  app::JournalWriter& journal = *creation.journal;
  // Room for the worst case: every record rewritten, planned in one commit (4 pages of 255).
  EXPECT_EQ(std::filesystem::file_size(journal.path()), app::JournalPageOffset(4));
  struct stat st {};
  ASSERT_EQ(::stat(journal.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(journal.name(), app::JournalFileName(123, ::getpid()));

  const std::vector<JournalEntry> told = {{1, 0, 1, 0}, {5, kMin, kMax, 0}, {1000, -7, 1, 0}};
  for (const JournalEntry& e : told) {
    EXPECT_EQ(Tell(journal, e.number, e.oldCredit, e.newCredit), 0);
  }
  EXPECT_EQ(journal.BeforeSync(3), 0);

  // Not finished: the unused slots stay and the journal does not claim it ran to its end.
  {
    app::JournalOpen opened = app::OpenJournal(journal.path());
    ASSERT_TRUE(opened.ok()) << opened.error;
    EXPECT_FALSE(opened.view.header().ranToEnd());
    EXPECT_EQ(opened.view.header().usersFile.path, users.path);
    EXPECT_EQ(opened.view.header().usersFile.size, 1000 * app::UserRecordSize + 7);
    ASSERT_EQ(opened.view.size(), 3);
    for (std::int64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(opened.view.entry(i), told[static_cast<std::size_t>(i)]);
    }
  }

  EXPECT_EQ(journal.Completed(), 0);
  EXPECT_EQ(std::filesystem::file_size(journal.path()), app::JournalPageOffset(3))
      << "one page per commit, the unused ones cut off";
  app::JournalOpen opened = app::OpenJournal(journal.path());
  ASSERT_TRUE(opened.ok()) << opened.error;
  EXPECT_TRUE(opened.view.header().ranToEnd());
  EXPECT_FALSE(opened.view.header().undone());
  EXPECT_EQ(opened.view.size(), 3);
  EXPECT_EQ(opened.view.entry(2), told[2]);
}

TEST_F(JournalFiles, UsersFileThatGrowsDuringTheWalkGrowsTheJournal) {
  const UsersFileIdentity users = UsersFile("USERS.BBS", 2);
  FailingJournalIo io;
  app::JournalCreation creation = app::CreateJournal(Folder(), PassHeader(users), io);
  ASSERT_TRUE(creation.ok()) << creation.error;
  for (std::int64_t n = 1; n <= 3000; n += 300) {
    ASSERT_EQ(TellRange(*creation.journal, n, n + 299), 0) << n;
  }
  ASSERT_EQ(creation.journal->BeforeSync(3000), 0);
  ASSERT_EQ(creation.journal->Completed(), 0);
  app::JournalOpen opened = app::OpenJournal(creation.journal->path());
  ASSERT_TRUE(opened.ok()) << opened.error;
  // The header still says the file had two records: a page naming records beyond them does
  // not belong to it.
  EXPECT_EQ(opened.view.size(), 0);
  EXPECT_NE(opened.untrusted.find("after record 0"), std::string::npos) << opened.untrusted;

  // With no room to grow, the journal says so and the record is not covered: a plan of the
  // two records fits what was allocated, a second plan for a third does not.
  app::JournalCreation full = app::CreateJournal(Folder(), PassHeader(users), io);
  ASSERT_TRUE(full.ok()) << full.error;
  io.allocateError = ENOSPC;
  EXPECT_EQ(TellRange(*full.journal, 1, 2), 0);
  EXPECT_EQ(Tell(*full.journal, 3, 1, 2), ENOSPC);
  EXPECT_EQ(full.journal->entries(), 2);
}

TEST_F(JournalFiles, FailedWriteOrFlushIsReported) {
  const UsersFileIdentity users = UsersFile("USERS.BBS", 4);
  FailingJournalIo io;
  app::JournalCreation creation = app::CreateJournal(Folder(), PassHeader(users), io);
  ASSERT_TRUE(creation.ok()) << creation.error;
  EXPECT_EQ(Tell(*creation.journal, 1, 1, 2), 0);
  io.writeError = EIO;
  EXPECT_EQ(Tell(*creation.journal, 2, 1, 2), EIO);
  EXPECT_EQ(creation.journal->entries(), 1) << "a failed run is not counted";
  io.writeError = 0;
  EXPECT_EQ(Tell(*creation.journal, 3, 1, 2), 0);
  io.syncError = EIO;
  EXPECT_EQ(Tell(*creation.journal, 4, 1, 2), EIO) << "a commit that is not flushed fails";
  EXPECT_EQ(creation.journal->entries(), 2);
  // The end is noted in the header, unflushed: a failing flush no longer stands in its way.
  EXPECT_EQ(creation.journal->BeforeSync(2), 0);
  const app::JournalOpen opened = app::OpenJournal(creation.journal->path());
  ASSERT_TRUE(opened.ok()) << opened.error;
  ASSERT_EQ(opened.view.size(), 2);
  EXPECT_EQ(opened.view.entry(1), (JournalEntry{3, 1, 2, 0}));

  // The header cannot be written: no journal is left behind.
  FailingJournalIo failing;
  failing.writeError = EIO;
  const std::vector<std::string> before = FolderEntries();
  const app::JournalCreation none = app::CreateJournal(Folder(), PassHeader(users), failing);
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.error,
            "The undo journal cannot be kept in " + Folder() + ": " + app::SystemErrorText(EIO));
  EXPECT_EQ(FolderEntries(), before);
}

// The write-ahead rule rests on the page cache outliving the process: entries written and
// never flushed are in the file after a SIGKILL.
TEST_F(JournalFiles, EntriesSurviveTheWriterBeingKilled) {
  const UsersFileIdentity users = UsersFile("USERS.BBS", 12000);
  const pid_t child = ::fork();
  if (child == 0) {
    app::JournalCreation creation = app::CreateJournal(Folder(), PassHeader(users, 77));
    if (!creation.ok()) ::_exit(3);
    for (std::int64_t n = 1; n <= 10000; n += 1000) {
      if (TellRange(*creation.journal, n, n + 999) != 0) ::_exit(4);
    }
    ::kill(::getpid(), SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  const std::vector<std::string> names = FolderEntries();
  ASSERT_EQ(names.size(), 1u);
  app::JournalOpen opened = app::OpenJournal(Folder() + "/" + names[0]);
  ASSERT_TRUE(opened.ok()) << opened.error;
  EXPECT_FALSE(opened.view.header().ranToEnd());
  ASSERT_EQ(opened.view.size(), 10000);  // many pages
  for (std::int64_t i = 0; i < 10000; ++i) {
    ASSERT_EQ(opened.view.entry(i), (JournalEntry{i + 1, static_cast<std::int32_t>(-(i + 1)), 9, 0}));
  }
}

TEST_F(JournalFiles, DamagedOrForeignFilesAreNotReadAsJournals) {
  const UsersFileIdentity users = UsersFile("USERS.BBS", 4);
  app::JournalCreation creation = app::CreateJournal(Folder(), PassHeader(users));
  ASSERT_TRUE(creation.ok()) << creation.error;
  Tell(*creation.journal, 3, 1, 2);
  Tell(*creation.journal, 2, 1, 2);  // out of order: no walk does this
  creation.journal->BeforeSync(2);
  creation.journal->Completed();
  const app::JournalOpen damaged = app::OpenJournal(creation.journal->path());
  ASSERT_TRUE(damaged.ok()) << damaged.error;
  EXPECT_EQ(damaged.view.size(), 1) << "the page out of order is left out";
  EXPECT_EQ(damaged.untrusted, "The undo journal " + creation.journal->path() +
                                   " is damaged: the entries for the records after record 3 "
                                   "could not be trusted and were left out");

  tree_.file("state/usercredit/notes.journal", std::vector<std::uint8_t>(9000, 'x'));
  const app::JournalOpen foreign = app::OpenJournal(Folder() + "/notes.journal");
  EXPECT_NE(foreign.error.find("it is not a usercredit journal"), std::string::npos);
  // It is listed as damaged, not as a journal, and pruning leaves it alone.
  const app::JournalList list = app::ListJournals(Folder(), users);
  EXPECT_EQ(list.journals.size(), 1u);
  ASSERT_EQ(list.damaged.size(), 1u);
  EXPECT_EQ(list.damaged[0].name, "notes.journal");
  app::PruneJournals(Folder(), users, 0);
  EXPECT_TRUE(std::filesystem::exists(Folder() + "/notes.journal"));
}

TEST_F(JournalFiles, ListingIsNewestFirstForTheSameUsersFile) {
  const UsersFileIdentity users = UsersFile("USERS.BBS", 10);
  const UsersFileIdentity other = UsersFile("OTHER.BBS", 10);
  // The same file under another path (a link to it) is the same users file.
  std::filesystem::create_hard_link(users.path, tree_.path("LINK.BBS"));
  UsersFileIdentity linked = users;
  linked.path = tree_.path("LINK.BBS");

  const auto create = [&](const UsersFileIdentity& file, std::int64_t time, int entries) {
    app::JournalCreation c = app::CreateJournal(Folder(), PassHeader(file, time));
    EXPECT_TRUE(c.ok()) << c.error;
    for (int n = 1; n <= entries; ++n) Tell(*c.journal, n, 0, 1);
    c.journal->BeforeSync(entries);
    return c.journal->name();
  };
  const std::string a = create(users, 1000, 1);
  const std::string b = create(other, 2000, 2);
  const std::string c = create(linked, 3000, 3);
  const std::string d = create(users, 500, 4);

  const app::JournalList list = app::ListJournals(Folder(), users);
  ASSERT_TRUE(list.ok()) << list.error;
  std::vector<std::string> names;
  std::vector<std::int64_t> counts;
  for (const app::JournalInfo& info : list.journals) {
    names.push_back(info.name);
    counts.push_back(info.entries);
  }
  EXPECT_EQ(names, (std::vector<std::string>{c, a, d}));
  EXPECT_EQ(counts, (std::vector<std::int64_t>{3, 1, 4}));
  EXPECT_EQ(app::ListJournals(Folder(), other).journals.size(), 1u);
  EXPECT_TRUE(app::ListJournals(tree_.path("nowhere"), users).ok());
}

// Two journals of one process with the same time stamp (a clock that does not move between
// two passes, or an undo right after its pass) are two files: the second never opens the
// first and writes over it.
TEST_F(JournalFiles, JournalsOfTheSameTimeAndProcessAreTwoFilesTheFirstIntact) {
  const UsersFileIdentity users = UsersFile("USERS.BBS", 10);
  const auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string firstPath;
  {
    app::JournalCreation first = app::CreateJournal(Folder(), PassHeader(users, 7000));
    ASSERT_TRUE(first.ok()) << first.error;
    Tell(*first.journal, 2, 5, 105);
    first.journal->BeforeSync(1);
    first.journal->Completed();
    firstPath = first.journal->path();
  }
  const std::vector<char> before = bytesOf(firstPath);
  app::JournalCreation second =
      app::CreateJournal(Folder(), PassHeader(users, 7000, {CreditOperation::Subtract, 3}));
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_NE(second.journal->path(), firstPath);
  Tell(*second.journal, 4, 9, 6);
  second.journal->BeforeSync(1);
  second.journal->Completed();
  EXPECT_TRUE(bytesOf(firstPath) == before) << "the second journal wrote over the first";
  const app::JournalList list = app::ListJournals(Folder(), users);
  ASSERT_TRUE(list.ok()) << list.error;
  EXPECT_EQ(list.journals.size(), 2u);
  EXPECT_TRUE(list.damaged.empty());
}

TEST_F(JournalFiles, MarkingUndoneSetsOnlyThatFlag) {
  const UsersFileIdentity users = UsersFile("USERS.BBS", 3);
  app::JournalCreation c = app::CreateJournal(Folder(), PassHeader(users));
  ASSERT_TRUE(c.ok()) << c.error;
  Tell(*c.journal, 2, 5, 6);
  c.journal->BeforeSync(1);
  c.journal->Completed();
  EXPECT_EQ(app::MarkJournalUndone(c.journal->path()), "");
  const app::JournalOpen opened = app::OpenJournal(c.journal->path());
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened.view.header().undone());
  EXPECT_TRUE(opened.view.header().ranToEnd());
  EXPECT_EQ(opened.view.size(), 1);
  EXPECT_NE(app::MarkJournalUndone(Folder() + "/missing.journal").find("No such file"),
            std::string::npos);
}

TEST_F(JournalFiles, OnlyTheNewestPassesAreKeptWithTheirUndos) {
  const UsersFileIdentity users = UsersFile("USERS.BBS", 3);
  const UsersFileIdentity other = UsersFile("OTHER.BBS", 3);
  std::vector<std::string> passes;
  std::map<std::string, std::string> undoOf;  // undo journal -> the pass it reverts
  const auto undo = [&](const std::string& pass, std::int64_t time) {
    JournalHeader header = PassHeader(users, time);
    header.kind = JournalKind::Undo;
    header.reverts = pass;
    app::JournalCreation c = app::CreateJournal(Folder(), header);
    EXPECT_TRUE(c.ok()) << c.error;
    undoOf[c.journal->name()] = pass;
  };
  const app::JournalCreation foreign = app::CreateJournal(Folder(), PassHeader(other, 1));
  ASSERT_TRUE(foreign.ok());
  // Each pass commits a record: journals are let go once a new one is on disk.
  for (int i = 0; i < 25; ++i) {
    app::JournalCreation c = app::CreateJournal(Folder(), PassHeader(users, 1000 + 10 * i));
    ASSERT_TRUE(c.ok()) << c.error;
    ASSERT_EQ(Tell(*c.journal, 1, 0, 1), 0);
    passes.push_back(c.journal->name());
    if (i == 2 || i == 10) undo(passes.back(), 1000 + 10 * i + 5);
  }
  // The oldest of the 20 stays until the 26th pass's journal is on disk, not merely made: a
  // power cut in between must not leave one pass fewer to undo.
  app::JournalCreation next = app::CreateJournal(Folder(), PassHeader(users, 2000));
  ASSERT_TRUE(next.ok()) << next.error;
  const std::string oldest = Folder() + "/" + passes[5];
  EXPECT_TRUE(std::filesystem::exists(oldest)) << "let go before the new journal was flushed";
  ASSERT_EQ(Tell(*next.journal, 1, 0, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(oldest));
  passes.push_back(next.journal->name());
  // A new journal whose clock says it is the oldest is still kept.
  app::JournalCreation late = app::CreateJournal(Folder(), PassHeader(users, 10));
  ASSERT_TRUE(late.ok());
  ASSERT_EQ(Tell(*late.journal, 1, 0, 1), 0);

  std::vector<std::string> expected(passes.end() - app::JournalsKept, passes.end());
  expected.push_back(late.journal->name());
  expected.push_back(foreign.journal->name());
  for (const auto& [undoName, pass] : undoOf) {
    if (std::find(expected.begin(), expected.end(), pass) != expected.end()) {
      expected.push_back(undoName);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries(), expected);
  // The undo of pass 10 stayed, the one of pass 2 went with its pass.
  EXPECT_EQ(expected.size(), app::JournalsKept + 3);
}

// The environment of a test: the state folder in the scratch tree, never the real home.
app::EnvLookup ScratchEnv(const std::string& stateHome) {
  return [stateHome](const std::string& name) -> std::optional<std::string> {
    if (name == "XDG_STATE_HOME") return stateHome;
    if (name == "HOME") return "/nonexistent-home";
    return std::nullopt;
  };
}

TEST_F(JournalFiles, UndoTargetIsTheNewestPassOfTheFileAsItStillIs) {
  const app::EnvLookup env = ScratchEnv(tree_.path("state"));
  const std::string users = tree_.path("USERS.BBS");
  UsersFile("USERS.BBS", 4);
  app::UniqueFd fd(::open(users.c_str(), O_RDWR));
  app::JournalIo io;

  app::UndoTarget none = app::FindUndoTarget(env, users, fd.get());
  EXPECT_TRUE(none.nothingToUndo);
  EXPECT_EQ(none.error, "Nothing to undo: " + tree_.path("UCUNDO") + " keeps no pass over " +
                            users + " with a record an undo could restore now");

  std::string names[2];
  for (int i = 0; i < 2; ++i) {
    app::JournalCreation c =
        app::StartJournal(env, users, fd.get(), {CreditOperation::Add, 10 + i}, io);
    ASSERT_TRUE(c.ok()) << c.error;
    // Each wrote what record 1 holds: the undo could restore it now.
    Tell(*c.journal, 1, 10 + i, FillCredit(), FillNameCheck());
    c.journal->BeforeSync(1);
    c.journal->Completed();
    names[i] = c.journal->name();
  }
  app::UndoTarget target = app::FindUndoTarget(env, users, fd.get());
  ASSERT_TRUE(target.ok()) << target.error;
  EXPECT_EQ(target.journal.name, names[1]);
  EXPECT_EQ(target.journal.header.rule.amount, 11);
  ASSERT_EQ(target.entries.size(), 1);
  EXPECT_EQ(target.entries.entry(0), (JournalEntry{1, 11, FillCredit(), FillNameCheck()}));

  // The undo's own journal names what it reverts and is never picked itself.
  app::JournalCreation undo = app::StartJournal(env, users, fd.get(), {}, io, &target.journal);
  ASSERT_TRUE(undo.ok()) << undo.error;
  undo.journal->Completed();
  EXPECT_EQ(app::MarkJournalUndone(target.journal.path), "");
  const app::JournalOpen undoJournal = app::OpenJournal(undo.journal->path());
  ASSERT_TRUE(undoJournal.ok());
  EXPECT_EQ(undoJournal.view.header().kind, JournalKind::Undo);
  EXPECT_EQ(undoJournal.view.header().reverts, names[1]);
  EXPECT_EQ(undoJournal.view.header().rule.amount, 11);
  EXPECT_EQ(app::FindUndoTarget(env, users, fd.get()).journal.name, names[0]);
}

TEST_F(JournalFiles, UndoOfAReplacedOrResizedFileIsRefused) {
  const app::EnvLookup env = ScratchEnv(tree_.path("state"));
  const std::string users = tree_.path("USERS.BBS");
  app::JournalIo io;
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* reason;
  };
  const Case cases[] = {
      {"replaced",
       [&] {
         UsersFile("NEW.BBS", 4);
         std::filesystem::rename(tree_.path("NEW.BBS"), users);
       },
       "has been replaced by another file"},
      {"resized", [&] { std::filesystem::resize_file(users, 5 * app::UserRecordSize); },
       "has changed size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    UsersFile("USERS.BBS", 4);
    UsersFileIdentity before;
    {
      app::UniqueFd fd(::open(users.c_str(), O_RDWR));
      app::JournalCreation j = app::StartJournal(env, users, fd.get(), {CreditOperation::Add, 1}, io);
      ASSERT_TRUE(j.ok()) << j.error;
      Tell(*j.journal, 1, 0, 1);
      j.journal->Completed();
      before = app::FindUndoTarget(env, users, fd.get()).usersFile;
    }
    c.change();
    app::UniqueFd fd(::open(users.c_str(), O_RDWR));
    const app::UndoTarget target = app::FindUndoTarget(env, users, fd.get());
    EXPECT_FALSE(target.ok());
    EXPECT_FALSE(target.nothingToUndo);
    EXPECT_NE(target.error.find(c.reason), std::string::npos) << target.error;
    EXPECT_NE(target.error.find("inode " + std::to_string(before.inode)), std::string::npos)
        << target.error;
    EXPECT_NE(target.error.find("inode " + std::to_string(target.usersFile.inode)),
              std::string::npos)
        << target.error;
  }
}

// File systems hand a freed inode to the next file made. A journal kept for a file that is
// gone must not be taken for one of a new file given the same device and inode (at another
// path, or saved at the old path): the birth time tells them apart.
TEST_F(JournalFiles, AJournalFitsOnlyTheFileItWasKeptFor) {
  const app::EnvLookup env = ScratchEnv(tree_.path("state"));
  const std::string users = tree_.path("USERS.BBS");
  const UsersFileIdentity now = UsersFile("USERS.BBS", 4);
  if (now.birthNs == 0) GTEST_SKIP() << "this file system keeps no birth time";
  struct Case {
    const char* what;
    std::string path;        // recorded in the journal
    std::int64_t birthNs;    // recorded in the journal
    bool listed;             // the history of the file now lists it
    const char* refusal;     // part of the undo's refusal; nullptr: the undo takes it
  };
  const Case cases[] = {
      {"the file itself", users, now.birthNs, true, nullptr},
      {"a deleted file at another path whose inode this one got", tree_.path("OLD/USERS.BBS"),
       now.birthNs - 1000000000, false, "Nothing to undo"},
      {"a deleted file at this path whose inode this one got", users, now.birthNs + 1,
       true, "has been replaced by another file"},
      {"a version 2 journal (no birth time) of this file", users, 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    UsersFileIdentity recorded = now;
    recorded.path = c.path;
    recorded.birthNs = c.birthNs;
    app::JournalCreation j = app::CreateJournal(Folder(), PassHeader(recorded));
    ASSERT_TRUE(j.ok()) << j.error;
    Tell(*j.journal, 1, 0, FillCredit(), FillNameCheck());
    j.journal->BeforeSync(1);
    j.journal->Completed();
    j.journal.reset();
    EXPECT_EQ(app::ListJournals(Folder(), now).journals.size(), c.listed ? 1u : 0u);
    app::UniqueFd fd(::open(users.c_str(), O_RDWR));
    const app::UndoTarget target = app::FindUndoTarget(env, users, fd.get());
    if (c.refusal == nullptr) {
      EXPECT_TRUE(target.ok()) << target.error;
    } else {
      EXPECT_FALSE(target.ok());
      EXPECT_NE(target.error.find(c.refusal), std::string::npos) << target.error;
    }
  }
}

// The journal is kept beside the users file: an account with no home (a service's
// /nonexistent) keeps one all the same.
TEST_F(JournalFiles, NoHomeStillKeepsTheJournalBesideTheFile) {
  UsersFile("USERS.BBS", 1);
  app::UniqueFd fd(::open(tree_.path("USERS.BBS").c_str(), O_RDWR));
  app::JournalIo io;
  const app::JournalCreation c = app::StartJournal(
      [](const std::string&) { return std::optional<std::string>(); }, tree_.path("USERS.BBS"),
      fd.get(), {}, io);
  ASSERT_TRUE(c.ok()) << c.error;
  EXPECT_EQ(c.journal->path(), tree_.path("UCUNDO") + "/" + c.journal->name());
}

}  // namespace
