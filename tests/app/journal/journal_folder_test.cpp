// The journal folder beside USERS.BBS: its trust rule, how it and its journals are made, the
// one handle every journal is opened through, and the old state folder's journals read with
// the new as one history.
#include "app/journal/journal_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/bbs/path_walk.h"
#include "app/bbs/user_record.h"
#include "app/journal/journal.h"
#include "app/journal/journal_history.h"
#include "app/journal/journal_state_folder.h"
#include "app/pass/walk.h"
#include "app/text/shell_word.h"
#include "app/undo/undo_target.h"
#include "app/undo/undo_walk.h"
#include "acl_bytes.h"
#include "pass_fixture.h"
#include "scratch_tree.h"

namespace {

using app::CreditOperation;
using app::CreditRule;
using app::FileAccess;

constexpr uid_t Nobody = 65534;
// No account's: never the one running the tests, whoever that is.
constexpr uid_t Stranger = 4242;

TEST(ShellWord, QuotesOnlyWhatTheShellWouldReadOtherwise) {
  const struct {
    const char* word;
    const char* shown;
  } cases[] = {
      {"/srv/bbs/RA/MSGBASE/UCUNDO", "/srv/bbs/RA/MSGBASE/UCUNDO"},
      {"/srv/my bbs/UCUNDO", "'/srv/my bbs/UCUNDO'"},
      {"/srv/sysop's/UCUNDO", "'/srv/sysop'\\''s/UCUNDO'"},
      {"/srv/$HOME;rm -rf ~/x", "'/srv/$HOME;rm -rf ~/x'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::ShellWord(c.word), c.shown) << c.word;
}

// Who can write USERS.BBS against who can write the folder: accepted when no one who cannot
// write the users file can write the folder; otherwise the reason names the folder's owner,
// group and mode, the users file's, and a fix that makes the rule hold.
TEST(JournalFolderTrust, FolderAgainstTheUsersFile) {
  // uid 3000 is in group 100; no one else is in any group.
  const app::GroupMembership inGroup = [](uid_t uid, gid_t gid) {
    return uid == 3000 && gid == 100;
  };
  const std::string folder = "/srv/my bbs/UCUNDO";
  const std::string q = "'/srv/my bbs/UCUNDO'";
  const struct {
    const char* what;
    FileAccess folder;
    FileAccess users;
    const char* fix;  // nullptr: accepted
  } cases[] = {
      {"the owner's, private", {1000, 100, 0700}, {1000, 100, 0644}, nullptr},
      {"root's, private", {0, 0, 0700}, {1000, 100, 0600}, nullptr},
      {"readable by the group", {1000, 100, 0750}, {1000, 100, 0644}, nullptr},
      {"another account's", {2000, 100, 0700}, {1000, 100, 0644}, "chown 1000 %s && chmod 0750 %s"},
      {"a group member's, USERS.BBS not group-writable", {3000, 100, 0700}, {1000, 100, 0644},
       "chown 1000 %s && chmod 0750 %s"},
      {"group-writable, USERS.BBS not", {1000, 100, 0770}, {1000, 100, 0644}, "chmod 0750 %s"},
      {"both group-writable, one group", {1000, 100, 02770}, {1000, 100, 0664}, nullptr},
      {"a group member's, both group-writable", {3000, 100, 02770}, {1000, 100, 0660}, nullptr},
      {"a stranger's, both group-writable", {4000, 100, 02770}, {1000, 100, 0660},
       "chown 1000 %s && chmod 2770 %s"},
      {"group-writable by another group", {1000, 200, 02770}, {1000, 100, 0664},
       "chgrp 100 %s && chmod 2770 %s"},
      {"a stranger's in another group", {4000, 200, 0770}, {1000, 100, 0664},
       "chown 1000:100 %s && chmod 2770 %s"},
      {"world-writable", {1000, 100, 0777}, {1000, 100, 0664}, "chmod 2770 %s"},
      {"world-writable with the sticky bit", {0, 0, 01777}, {1000, 100, 0644}, "chmod 0750 %s"},
      {"world-writable, as USERS.BBS is", {1000, 100, 0777}, {1000, 100, 0666}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string problem =
        app::BesideFolderProblem(folder, c.folder, "USERS.BBS", c.users, inGroup);
    if (c.fix == nullptr) {
      EXPECT_EQ(problem, "");
      continue;
    }
    std::string fix = c.fix;
    for (std::size_t at; (at = fix.find("%s")) != std::string::npos;) fix.replace(at, 2, q);
    EXPECT_NE(problem.find("; fix it with: " + fix), std::string::npos) << problem;
    char modes[64];
    std::snprintf(modes, sizeof modes, "mode %04o; ", static_cast<unsigned>(c.folder.mode));
    EXPECT_NE(problem.find("(owner uid " + std::to_string(c.folder.owner) + ", group gid " +
                           std::to_string(c.folder.group) + ", " + modes),
              std::string::npos)
        << problem;
  }
  EXPECT_EQ(app::BesideFolderProblem(folder, {2000, 100, 0700}, "USERS.BBS", {1000, 100, 0644},
                                     inGroup),
            "accounts that cannot write USERS.BBS could write it (owner uid 2000, group gid 100, "
            "mode 0700; USERS.BBS: owner uid 1000, group gid 100, mode 0644); fix it with: "
            "chown 1000 " + q + " && chmod 0750 " + q);
  // Each fix, applied, is accepted.
  EXPECT_EQ(app::BesideFolderProblem(folder, {1000, 100, app::BesideFolderMode(0664)}, "U",
                                     {1000, 100, 0664}, inGroup),
            "");
}

// An ACL entry that lets an account or a group write the folder is held to the rule its owner
// or its group is: a named account that cannot write USERS.BBS, or a named group other than
// USERS.BBS's own writing group, is refused with the setfacl that removes the entry.
TEST(JournalFolderTrust, AclEntriesAgainstTheUsersFile) {
  const app::GroupMembership inGroup = [](uid_t uid, gid_t gid) {
    return uid == 3000 && gid == 100;
  };
  const std::string folder = "/srv/my bbs/UCUNDO";
  const struct {
    const char* what;
    app::AclGrant grant;
    FileAccess users;
    const char* problem;  // nullptr: accepted
  } cases[] = {
      {"the users file's owner", {false, 1000, "user:1000:rwx"}, {1000, 100, 0664}, nullptr},
      {"a member of its writing group", {false, 3000, "user:3000:rwx"}, {1000, 100, 0664},
       nullptr},
      {"a member, the users file not group-writable", {false, 3000, "user:3000:rwx"},
       {1000, 100, 0644}, "(its ACL entry user:3000:rwx); fix it with: setfacl -x u:3000 "},
      {"a stranger", {false, 65534, "user:65534:rwx"}, {1000, 100, 0664},
       "(its ACL entry user:65534:rwx); fix it with: setfacl -x u:65534 "},
      {"its writing group", {true, 100, "group:100:rwx"}, {1000, 100, 0664}, nullptr},
      {"another group", {true, 200, "group:200:rwx"}, {1000, 100, 0664},
       "(its ACL entry group:200:rwx); fix it with: setfacl -x g:200 "},
      {"anyone, as the users file is", {true, 200, "group:200:rwx"}, {1000, 100, 0666}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FileAccess access{1000, 100, app::BesideFolderMode(c.users.mode)};
    const std::string problem =
        app::BesideFolderProblem(folder, access, "USERS.BBS", c.users, inGroup, {c.grant});
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem, "accounts that cannot write USERS.BBS could write it " +
                             std::string(c.problem) + "'/srv/my bbs/UCUNDO'");
    }
  }
}

TEST(JournalFolderTrust, ModesFollowTheUsersFile) {
  const struct {
    mode_t users, folder, journal;
  } cases[] = {
      {0600, 0700, 0600}, {0644, 0750, 0640}, {0640, 0750, 0640},
      {0660, 02770, 0660}, {0664, 02770, 0660}, {0666, 02770, 0660},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::BesideFolderMode(c.users), c.folder) << std::oct << c.users;
    EXPECT_EQ(app::BesideJournalMode(c.users), c.journal) << std::oct << c.users;
  }
}

class NoListing final : public app::ListingSink {
 public:
  void Listed(std::int64_t, const app::UserRecord&) override {}
};

class BesideFolder : public ::testing::Test {
 protected:
  BesideFolder() {
    env_ = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_STATE_HOME") return tree_.path("state");
      return std::nullopt;
    };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < 3; ++i) {
      const app::UserRecord r =
          pass_fixture::FixtureRecord(i, "User", static_cast<std::int32_t>(i));
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    tree_.file("MSGBASE/USERS.BBS", bytes);
  }
  std::string Users() const { return tree_.path("MSGBASE/USERS.BBS"); }
  std::string Folder() const { return tree_.path("MSGBASE/UCUNDO"); }
  std::string OldFolder() const { return tree_.path("state/usercredit"); }
  std::vector<std::int32_t> Credits() const { return pass_fixture::CreditsInFile(Users()); }

  // A pass with its journal beside the file; the journal's path.
  std::string Pass(const CreditRule& rule) {
    app::OpenResult opened = app::OpenExistingReadWrite(Users());
    EXPECT_EQ(opened.error, "");
    app::JournalCreation journal = app::StartJournal(env_, Users(), opened.fd.get(), rule, io_);
    EXPECT_TRUE(journal.ok()) << journal.error;
    if (!journal.ok()) return {};
    return Walk(std::move(opened.fd), rule, journal);
  }
  // A pass whose journal goes into the old state folder, as earlier versions kept it.
  std::string OldPass(const CreditRule& rule) {
    app::OpenResult opened = app::OpenExistingReadWrite(Users());
    app::JournalHeader header;
    header.rule = rule;
    header.usersFile = app::IdentifyUsersFile(Users(), opened.fd.get()).identity;
    app::JournalCreation journal = app::CreateJournal(OldFolder(), header, io_, tree_.root());
    EXPECT_TRUE(journal.ok()) << journal.error;
    if (!journal.ok()) return {};
    return Walk(std::move(opened.fd), rule, journal);
  }
  std::string Walk(app::UniqueFd fd, const CreditRule& rule, app::JournalCreation& journal) {
    app::WalkOptions options;
    options.observer = journal.journal.get();
    NoListing sink;
    app::RecordIo io;
    EXPECT_TRUE(app::WalkUserFile(std::move(fd), rule, sink, io, {}, options).ok());
    return journal.journal->path();
  }
  app::UndoOutcome Undo() {
    app::OpenResult opened = app::OpenExistingReadWrite(Users());
    NoListing sink;
    app::RecordIo io;
    return app::UndoNewestPass(std::move(opened.fd), Users(), env_, sink, io, io_);
  }
  // The history as `usercredit history` reads it: nothing is made.
  app::JournalList History(std::string* error = nullptr, std::string* note = nullptr) {
    app::OpenResult opened = app::OpenExistingReadOnly(Users());
    app::JournalPlacesOpen places = app::OpenJournalPlaces(env_, Users(), opened.fd.get(), false);
    if (error != nullptr) *error = places.error;
    if (!places.ok()) return {};
    if (note != nullptr) *note = places.places->oldStateNote;
    return app::ListJournalHistory(*places.places);
  }
  std::string StartProblem() {
    app::OpenResult opened = app::OpenExistingReadWrite(Users());
    return app::StartJournal(env_, Users(), opened.fd.get(), {CreditOperation::Add, 1}, io_).error;
  }
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  apptest::ScratchTree tree_;
  app::EnvLookup env_;
  app::JournalIo io_;
};

// The folder is made beside the file, with the users file's owner and group where the
// process may give them, and a mode from the users file's, whatever the umask; so is each
// journal. Where the process may not give them away, whoever runs keeps them.
TEST_F(BesideFolder, FolderAndJournalsAreMadeAsTheUsersFileIs) {
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(Users().c_str(), Nobody, Nobody), 0);
  }
  ASSERT_EQ(::chmod(Users().c_str(), 0664), 0);
  const mode_t old = ::umask(077);
  const std::string journal = Pass({CreditOperation::Add, 1});
  ::umask(old);
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.rfind(Folder() + "/", 0), 0u) << journal;
  const struct stat folder = Stat(Folder());
  const struct stat file = Stat(journal);
  EXPECT_EQ(folder.st_mode & 07777, 02770u);
  EXPECT_EQ(file.st_mode & 07777, 0660u);
  const uid_t owner = root ? Nobody : ::geteuid();
  EXPECT_EQ(folder.st_uid, owner);
  EXPECT_EQ(file.st_uid, owner);
  EXPECT_EQ(file.st_gid, Stat(Users()).st_gid);
  EXPECT_FALSE(std::filesystem::exists(OldFolder())) << "the old state folder was made";

  // A users file only its owner may write: a private folder.
  std::filesystem::remove_all(Folder());
  ASSERT_EQ(::chmod(Users().c_str(), 0600), 0);
  ASSERT_FALSE(Pass({CreditOperation::Add, 1}).empty());
  EXPECT_EQ(Stat(Folder()).st_mode & 07777, 0700u);
}

// `history` reads only: no folder beside the file is made, nor the old one.
TEST_F(BesideFolder, HistoryMakesNothing) {
  std::string error;
  const app::JournalList list = History(&error);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(list.journals.empty());
  EXPECT_FALSE(std::filesystem::exists(Folder()));
  EXPECT_FALSE(std::filesystem::exists(OldFolder()));
}

// A folder others can write is refused by a pass and by history alike, naming the folder,
// its owner and mode and the fix, quoted for the shell; nothing in it is used or changed.
TEST_F(BesideFolder, AFolderOthersCanWriteIsRefused) {
  tree_.dir("my bbs");
  std::filesystem::rename(tree_.path("MSGBASE/USERS.BBS"), tree_.path("my bbs/USERS.BBS"));
  const std::string users = tree_.path("my bbs/USERS.BBS");
  const std::string folder = tree_.path("my bbs/UCUNDO");
  ASSERT_EQ(::chmod(users.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const struct stat st = Stat(users);
  const std::string expected =
      "The undo journal cannot be kept in " + folder + ": accounts that cannot write " + users +
      " could write it (owner uid " + std::to_string(::geteuid()) + ", group gid " +
      std::to_string(Stat(folder).st_gid) + ", mode 0777; " + users + ": owner uid " +
      std::to_string(st.st_uid) + ", group gid " + std::to_string(st.st_gid) +
      ", mode 0644); fix it with: chmod 0750 '" + folder + "'";
  app::OpenResult opened = app::OpenExistingReadWrite(users);
  EXPECT_EQ(app::StartJournal(env_, users, opened.fd.get(), {CreditOperation::Add, 1}, io_).error,
            expected);
  EXPECT_EQ(app::JournalFolderProblem(users, opened.fd.get()), expected);
  EXPECT_EQ(app::OpenJournalPlaces(env_, users, opened.fd.get(), false).error, expected);
  EXPECT_EQ(Stat(folder).st_mode & 07777, 0777u) << "the folder's mode was changed";
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A link planted where the folder goes is refused, by a pass and by history, and nothing
// is followed: the folder it names is neither written nor read.
TEST_F(BesideFolder, AFolderLinkInItsPlaceIsRefusedAndNotFollowed) {
  const std::string journal = Pass({CreditOperation::Add, 5});
  ASSERT_FALSE(journal.empty());
  std::filesystem::rename(Folder(), tree_.path("elsewhere"));
  std::filesystem::create_directory_symlink(tree_.path("elsewhere"), Folder());
  const std::string expected = "The undo journal cannot be kept in " + Folder() +
                               ": it is a symbolic link, not a folder; nothing was followed";
  EXPECT_EQ(StartProblem(), expected);
  std::string error;
  EXPECT_TRUE(History(&error).journals.empty());
  EXPECT_EQ(error, expected);
  const app::UndoOutcome undo = Undo();
  EXPECT_EQ(undo.error, expected);
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{5, 6, 7}))
      << "a journal through the link was undone";
  const auto files = std::distance(std::filesystem::directory_iterator(tree_.path("elsewhere")),
                                   std::filesystem::directory_iterator());
  EXPECT_EQ(files, 1) << "a journal was made through the link";
}

// In the folder, a link in a journal's place and a file of an account that cannot write
// USERS.BBS are not journals: not listed, refused when opened by name.
TEST_F(BesideFolder, AJournalLinkOrAStrangersFileIsNotAJournal) {
  const std::string journal = Pass({CreditOperation::Add, 5});
  ASSERT_FALSE(journal.empty());
  const std::string name = std::filesystem::path(journal).filename().string();
  std::filesystem::rename(journal, tree_.path("outside.journal"));
  std::filesystem::create_symlink(tree_.path("outside.journal"), journal);
  EXPECT_TRUE(History().journals.empty());
  EXPECT_TRUE(Undo().nothingToUndo);
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{5, 6, 7}));
  {
    app::OpenResult opened = app::OpenExistingReadOnly(Users());
    const app::JournalFolderOpen folder = app::OpenBesideFolder(Users(), opened.fd.get(), false);
    ASSERT_TRUE(folder.ok()) << folder.error;
    EXPECT_EQ(app::OpenJournal(folder.folder, name, true).error,
              "The undo journal " + journal +
                  " cannot be read: it is a symbolic link, not a usercredit journal");
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a journal to another account";
  std::filesystem::remove(journal);
  std::filesystem::rename(tree_.path("outside.journal"), journal);
  ASSERT_EQ(History().journals.size(), 1u);
  ASSERT_EQ(::chown(journal.c_str(), 4242, 4242), 0);
  EXPECT_TRUE(History().journals.empty());
  app::OpenResult opened = app::OpenExistingReadOnly(Users());
  const app::JournalFolderOpen folder = app::OpenBesideFolder(Users(), opened.fd.get(), false);
  EXPECT_EQ(app::OpenJournal(folder.folder, name).error,
            "The undo journal " + journal +
                " cannot be read: it belongs to uid 4242, who cannot write the users file");
}

// A default ACL on the users file's folder (setfacl -d -m u:ACCOUNT:rwx, for a web front end
// say) would give the folder and the journals a run makes to an account that cannot write
// USERS.BBS, which could then write entries a later undo puts into USERS.BBS. They are made
// with no ACL: the mode alone says who may write them, and the history is kept.
TEST_F(BesideFolder, NoDefaultAclReachesTheFolderOrTheJournalsItMakes) {
  using namespace apptest;
  ASSERT_EQ(::chmod(Users().c_str(), 0664), 0);
  const std::vector<std::uint8_t> acl = AclBytes({{UserObj, 7, NoId}, {User, 7, Stranger},
                                                  {GroupObj, 7, NoId}, {Mask, 7, NoId},
                                                  {Other, 5, NoId}});
  if (::setxattr(tree_.path("MSGBASE").c_str(), "system.posix_acl_default", acl.data(),
                 acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACLs here: " << app::SystemErrorText(errno);
  }
  const std::string journal = Pass({CreditOperation::Add, 1});
  ASSERT_FALSE(journal.empty());
  const auto hasAcl = [](const std::string& path, const char* name) {
    return ::getxattr(path.c_str(), name, nullptr, 0) >= 0;
  };
  EXPECT_FALSE(hasAcl(Folder(), "system.posix_acl_access"));
  EXPECT_FALSE(hasAcl(Folder(), "system.posix_acl_default"));
  EXPECT_FALSE(hasAcl(journal, "system.posix_acl_access"));
  EXPECT_EQ(Stat(Folder()).st_mode & 07777, 02770u);
  EXPECT_EQ(Stat(journal).st_mode & 07777, 0660u);
  EXPECT_EQ(History().journals.size(), 1u);
}

// A users file shown 0660 because an ACL entry (setfacl -m u:ACCOUNT:rw) raised its mask may
// still let its group only read it: the folder and the journals are made for a group that
// reads (0750, 0640), so that a member who may only read USERS.BBS cannot write entries that an
// undo would put into it; and a group-writable folder is refused as for a 0640 file.
TEST_F(BesideFolder, TheUsersFilesGroupIsWhatItsAclEntrySaysNotItsMask) {
  using namespace apptest;
  ASSERT_EQ(::chmod(Users().c_str(), 0640), 0);
  const std::vector<std::uint8_t> acl = AclBytes({{UserObj, 6, NoId}, {User, 6, Stranger},
                                                  {GroupObj, 4, NoId}, {Mask, 6, NoId},
                                                  {Other, 0, NoId}});
  if (::setxattr(Users().c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACLs here: " << app::SystemErrorText(errno);
  }
  ASSERT_EQ(Stat(Users()).st_mode & 07777, 0660u) << "the mask shows as the group's bits";
  const std::string journal = Pass({CreditOperation::Add, 1});
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(Stat(Folder()).st_mode & 07777, 0750u);
  EXPECT_EQ(Stat(journal).st_mode & 07777, 0640u);
  ASSERT_EQ(::chmod(Folder().c_str(), 02770), 0);
  EXPECT_NE(StartProblem().find("fix it with: chmod 0750 "), std::string::npos) << StartProblem();
}

// An ACL entry for an account that cannot write USERS.BBS, on a journal or on the folder, is
// refused as that account's own file or folder would be: such a journal is not one (not
// listed, not undone), such a folder is not used, naming the entry and its fix.
TEST_F(BesideFolder, AnAclEntryForAnAccountThatCannotWriteTheUsersFileIsRefused) {
  using namespace apptest;
  ASSERT_EQ(::chmod(Users().c_str(), 0664), 0);
  const std::string journal = Pass({CreditOperation::Add, 5});
  ASSERT_FALSE(journal.empty());
  const std::vector<std::uint8_t> onJournal = AclBytes({{UserObj, 6, NoId}, {User, 6, Stranger},
                                                        {GroupObj, 6, NoId}, {Mask, 6, NoId},
                                                        {Other, 0, NoId}});
  if (::setxattr(journal.c_str(), "system.posix_acl_access", onJournal.data(), onJournal.size(),
                 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACLs here: " << app::SystemErrorText(errno);
  }
  EXPECT_TRUE(History().journals.empty());
  EXPECT_TRUE(Undo().nothingToUndo);
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{5, 6, 7}));
  {
    app::OpenResult opened = app::OpenExistingReadOnly(Users());
    const app::JournalFolderOpen folder = app::OpenBesideFolder(Users(), opened.fd.get(), false);
    ASSERT_TRUE(folder.ok()) << folder.error;
    EXPECT_EQ(app::OpenJournal(folder.folder, std::filesystem::path(journal).filename()).error,
              "The undo journal " + journal + " cannot be read: its ACL entry user:" +
                  std::to_string(Stranger) +
                  ":rw- lets an account that cannot write the users file write it");
  }
  ASSERT_EQ(::removexattr(journal.c_str(), "system.posix_acl_access"), 0);
  ASSERT_EQ(History().journals.size(), 1u);

  const std::vector<std::uint8_t> onFolder = AclBytes({{UserObj, 7, NoId}, {User, 7, Stranger},
                                                       {GroupObj, 7, NoId}, {Mask, 7, NoId},
                                                       {Other, 0, NoId}});
  ASSERT_EQ(::setxattr(Folder().c_str(), "system.posix_acl_access", onFolder.data(),
                       onFolder.size(), 0),
            0);
  const std::string expected = "The undo journal cannot be kept in " + Folder() +
                               ": accounts that cannot write " + Users() +
                               " could write it (its ACL entry user:" + std::to_string(Stranger) +
                               ":rwx); fix it with: setfacl -x u:" + std::to_string(Stranger) +
                               " " + app::ShellWord(Folder());
  EXPECT_EQ(StartProblem(), expected);
  std::string error;
  EXPECT_TRUE(History(&error).journals.empty());
  EXPECT_EQ(error, expected);
  EXPECT_EQ(Undo().error, expected);
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{5, 6, 7}));
}

// Two accounts that can both write USERS.BBS keep one history: root's pass and the owner's
// (nobody's) are listed together and undone newest first; a journal of an account that cannot
// write USERS.BBS is refused, and counts again once that account can.
TEST_F(BesideFolder, TwoAccountsPassesAreOneHistory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make journals of two accounts";
  ASSERT_EQ(::chown(Users().c_str(), Nobody, Nobody), 0);
  ASSERT_EQ(::chmod(Users().c_str(), 0644), 0);
  const std::string byNobody = Pass({CreditOperation::Add, 10});
  const std::string byRoot = Pass({CreditOperation::Add, 100});
  ASSERT_FALSE(byNobody.empty());
  ASSERT_FALSE(byRoot.empty());
  ASSERT_EQ(::chown(byNobody.c_str(), Nobody, Nobody), 0);
  ASSERT_EQ(::chown(byRoot.c_str(), 0, 0), 0);
  const app::JournalList list = History();
  ASSERT_EQ(list.journals.size(), 2u);
  EXPECT_EQ(list.journals[0].path, byRoot);
  EXPECT_EQ(list.journals[1].path, byNobody);

  // A third account, outside USERS.BBS's group, cannot write it: its journal is not one.
  ASSERT_EQ(::chown(byRoot.c_str(), 4242, Nobody), 0);
  ASSERT_EQ(History().journals.size(), 1u);
  // USERS.BBS group-writable, and the account in its group: it counts again.
  ASSERT_EQ(::chmod(Users().c_str(), 0664), 0);
  ASSERT_EQ(::chown(byRoot.c_str(), Nobody, Nobody), 0);
  ASSERT_EQ(History().journals.size(), 2u);

  EXPECT_TRUE(Undo().succeeded());
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{10, 11, 12}));
  EXPECT_TRUE(Undo().succeeded());
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{0, 1, 2}));
  const app::JournalList after = History();
  const auto undone = std::count_if(after.journals.begin(), after.journals.end(),
                                    [](const app::JournalInfo& i) { return i.header.undone(); });
  EXPECT_EQ(undone, 2);
}

// Journals an earlier version left in the per-account state folder are listed and undone
// with the new ones as one history, newest first whichever folder holds it; no new journal
// goes there.
TEST_F(BesideFolder, OldStateFolderJournalsAreListedAndUndoneWithTheNew) {
  const std::string beside = Pass({CreditOperation::Add, 10});
  const std::string old = OldPass({CreditOperation::Add, 100});
  ASSERT_FALSE(beside.empty());
  ASSERT_FALSE(old.empty());
  EXPECT_EQ(old.rfind(OldFolder() + "/", 0), 0u);
  app::JournalList list = History();
  ASSERT_EQ(list.journals.size(), 2u);
  EXPECT_EQ(list.journals[0].path, old);
  EXPECT_EQ(list.journals[0].place, app::JournalPlace::OldState);
  EXPECT_EQ(list.journals[1].path, beside);

  const app::UndoOutcome first = Undo();
  ASSERT_TRUE(first.succeeded()) << first.error << first.markProblem;
  EXPECT_EQ(first.reverted.path, old);
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{10, 11, 12}));
  const app::UndoOutcome second = Undo();
  ASSERT_TRUE(second.succeeded()) << second.error << second.markProblem;
  EXPECT_EQ(second.reverted.path, beside);
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{0, 1, 2}));
  list = History();
  // Two passes and two undos; the undos' journals are beside the file.
  ASSERT_EQ(list.journals.size(), 4u);
  for (const app::JournalInfo& info : list.journals) {
    if (info.header.kind == app::JournalKind::Pass) {
      EXPECT_TRUE(info.header.undone()) << info.path;
    } else {
      EXPECT_EQ(info.place, app::JournalPlace::Beside) << info.path;
    }
  }
  const auto oldFiles = std::distance(std::filesystem::directory_iterator(OldFolder()),
                                      std::filesystem::directory_iterator());
  EXPECT_EQ(oldFiles, 1) << "a new journal went into the old state folder";
}

// An old state folder that is not private is not used, and history says so without
// offering to take it from anyone.
TEST_F(BesideFolder, AnOldStateFolderThatIsNotPrivateIsNotUsed) {
  ASSERT_FALSE(OldPass({CreditOperation::Add, 100}).empty());
  ASSERT_EQ(::chmod(OldFolder().c_str(), 0777), 0);
  std::string note;
  EXPECT_TRUE(History(nullptr, &note).journals.empty());
  const std::string me = std::to_string(::geteuid());
  EXPECT_EQ(note, "The undo journals in " + OldFolder() + " are not used: it is not private (owner "
                  "uid " + me + ", mode 0777; journals are kept only in a folder of uid " + me +
                  " that no one else can write to)");
  const app::UndoOutcome undo = Undo();
  EXPECT_TRUE(undo.nothingToUndo);
  EXPECT_EQ(undo.note, note);
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{100, 101, 102}));
}

// The old state folder is reached on descriptors along a path only this account and root
// control: below a folder every account may write, one of another account's (which could
// lead a root run to another folder of root's), one of root's another group may write or one
// an ACL entry opens to another account, its journals are not used; nor is a journal in it
// that an ACL entry lets another account write.
TEST_F(BesideFolder, AnOldStateFolderBelowAFolderOthersControlIsNotUsed) {
  ASSERT_FALSE(OldPass({CreditOperation::Add, 100}).empty());
  const std::string state = tree_.path("state");
  ASSERT_EQ(::chmod(state.c_str(), 0777), 0);
  std::string note;
  EXPECT_TRUE(History(nullptr, &note).journals.empty());
  EXPECT_EQ(note, "The undo journals in " + OldFolder() + " are not used: it lies below " + state +
                      ", which every account may write in (mode 0777, no sticky bit)");
  ASSERT_EQ(::chmod(state.c_str(), 01777), 0);
  EXPECT_EQ(History(nullptr, &note).journals.size(), 1u) << note;

  // An ACL entry that lets another account write in it controls it as well.
  ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
  using namespace apptest;
  const std::vector<std::uint8_t> acl = AclBytes({{UserObj, 7, NoId}, {User, 7, Stranger},
                                                  {GroupObj, 5, NoId}, {Mask, 7, NoId},
                                                  {Other, 5, NoId}});
  if (::setxattr(state.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0) {
    EXPECT_TRUE(History(nullptr, &note).journals.empty());
    EXPECT_EQ(note, "The undo journals in " + OldFolder() + " are not used: it lies below " +
                        state + ", whose ACL lets uid " + std::to_string(Stranger) +
                        " write in it (user:" + std::to_string(Stranger) +
                        ":rwx, no sticky bit)");
    ASSERT_EQ(::removexattr(state.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
    EXPECT_EQ(History(nullptr, &note).journals.size(), 1u) << note;
  }

  // A journal in it that an ACL entry lets another account write is not the account's own.
  const app::JournalList listed = History();
  ASSERT_EQ(listed.journals.size(), 1u);
  const std::string old = listed.journals.front().path;
  if (::setxattr(old.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0) {
    EXPECT_TRUE(History().journals.empty());
    ASSERT_EQ(::removexattr(old.c_str(), "system.posix_acl_access"), 0);
    EXPECT_EQ(History().journals.size(), 1u);
  }

  if (::geteuid() != 0) GTEST_SKIP() << "the rest needs root: it gives a folder to nobody";
  // A folder of root's that another group may write in.
  ASSERT_EQ(::chown(state.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(state.c_str(), 0775), 0);
  EXPECT_TRUE(History(nullptr, &note).journals.empty());
  EXPECT_EQ(note, "The undo journals in " + OldFolder() + " are not used: it lies below " + state +
                      ", which the group gid 65534 may write in (mode 0775, no sticky bit)");
  ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
  ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(History(nullptr, &note).journals.empty());
  EXPECT_EQ(note, "The undo journals in " + OldFolder() + " are not used: it lies below " + state +
                      ", which belongs to uid 65534 (journals are kept only on a path of root's)");
}

// Pruning counts the passes of both folders as one history: the newest JournalsKept are kept
// wherever they are.
TEST_F(BesideFolder, PruningCountsBothFoldersAsOneHistory) {
  std::vector<std::string> passes;
  for (std::size_t i = 0; i < 12; ++i) passes.push_back(OldPass({CreditOperation::Add, 1}));
  for (std::size_t i = 0; i < 10; ++i) passes.push_back(Pass({CreditOperation::Add, 1}));
  std::vector<std::string> kept;
  for (const std::string& p : passes) {
    if (std::filesystem::exists(p)) kept.push_back(p);
  }
  const std::vector<std::string> newest(passes.end() - app::JournalsKept, passes.end());
  EXPECT_EQ(kept, newest);
  EXPECT_EQ(History().journals.size(), app::JournalsKept);
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pass over a users folder swapped for a link to another tree right after the walk opened
// it: the pass, its journal folder and the path its journal records all stay with the folder
// the walk looked at; the swapped-in tree is never reached.
TEST_F(BesideFolder, APassStaysInTheFolderItOpened) {
  tree_.file("EVIL/USERS.BBS", std::vector<std::uint8_t>(3 * app::UserRecordSize, 0x41));
  const std::vector<std::uint8_t> evil = FileBytes(tree_.path("EVIL/USERS.BBS"));
  bool swapped = false;
  app::SetAfterFolderOpened([&](const std::string& path) {
    if (swapped || path != tree_.path("MSGBASE")) return;
    swapped = ::rename(tree_.path("MSGBASE").c_str(), tree_.path("OPENED").c_str()) == 0 &&
              ::symlink(tree_.path("EVIL").c_str(), tree_.path("MSGBASE").c_str()) == 0;
  });
  const std::string journal = Pass({CreditOperation::Add, 5});
  app::SetAfterFolderOpened({});
  ASSERT_TRUE(swapped);
  EXPECT_EQ(pass_fixture::CreditsInFile(tree_.path("OPENED/USERS.BBS")),
            (std::vector<std::int32_t>{5, 6, 7}));
  EXPECT_TRUE(FileBytes(tree_.path("EVIL/USERS.BBS")) == evil) << "the swapped-in file was written";
  EXPECT_FALSE(std::filesystem::exists(tree_.path("EVIL/UCUNDO")));
  EXPECT_TRUE(std::filesystem::is_directory(tree_.path("OPENED/UCUNDO")));
  // The journal was made through the folder's descriptor; the path it records is the one the
  // walk resolved when it opened the file.
  app::OpenResult opened = app::OpenExistingReadOnly(tree_.path("OPENED/USERS.BBS"));
  app::JournalPlacesOpen places =
      app::OpenJournalPlaces(env_, tree_.path("OPENED/USERS.BBS"), opened.fd.get(), false);
  ASSERT_TRUE(places.ok()) << places.error;
  const app::JournalList list = app::ListJournalHistory(*places.places);
  ASSERT_EQ(list.journals.size(), 1u);
  EXPECT_EQ(list.journals[0].header.usersFile.path, Users());
}

// Pruning the old state folder deletes only journals of the open file itself: a journal of
// another file that recorded the same path (a link swapped between the two) is kept, however
// many newer passes this file has.
TEST_F(BesideFolder, PruningTheOldFolderKeepsAJournalOfAnotherFileAtTheSamePath) {
  tree_.file("OTHER/USERS.BBS", FileBytes(Users()));
  app::OpenResult other = app::OpenExistingReadWrite(tree_.path("OTHER/USERS.BBS"));
  ASSERT_TRUE(other.ok()) << other.error;
  app::JournalHeader header;
  header.rule = {CreditOperation::Add, 1};
  header.usersFile = app::IdentifyUsersFile(tree_.path("OTHER/USERS.BBS"), other.fd.get()).identity;
  header.usersFile.path = Users();
  app::JournalCreation created = app::CreateJournal(OldFolder(), header, io_, tree_.root());
  ASSERT_TRUE(created.ok()) << created.error;
  const std::string foreign = Walk(std::move(other.fd), header.rule, created);
  created.journal.reset();  // ended: no running walk holds it
  // The same file's own old journal goes as the history grows past what is kept.
  const std::string own = OldPass({CreditOperation::Add, 1});
  for (std::size_t i = 0; i < app::JournalsKept + 1; ++i) Pass({CreditOperation::Add, 1});
  EXPECT_TRUE(std::filesystem::exists(foreign)) << "another file's journal was deleted";
  EXPECT_FALSE(std::filesystem::exists(own));

  // The rule itself: device, inode and a birth time known on both sides.
  const app::UsersFileIdentity open{"/a", 1, 2, 100, 5};
  const struct {
    app::UsersFileIdentity recorded;
    bool same;
  } cases[] = {
      {{"/b", 1, 2, 7, 5}, true},    // another path, the same file
      {{"/a", 1, 3, 100, 5}, false},  // the same path, another inode
      {{"/a", 2, 2, 100, 5}, false},  // another device
      {{"/a", 1, 2, 100, 6}, false},  // the inode given again to a later file
      {{"/a", 1, 2, 100, 0}, false},  // no birth time known: cannot be told
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::JournalOfTheOpenFile(c.recorded, open), c.same) << c.recorded.path
                                                                   << c.recorded.inode;
  }
}

// An undo reads the journal and marks its pass through one descriptor: a file put in the
// journal's place after it was opened is neither read nor marked.
TEST_F(BesideFolder, UndoMarksThroughTheDescriptorItRead) {
  const std::string journal = Pass({CreditOperation::Add, 5});
  ASSERT_FALSE(journal.empty());
  app::OpenResult opened = app::OpenExistingReadWrite(Users());
  app::UndoTarget target = app::FindUndoTarget(env_, Users(), opened.fd.get());
  ASSERT_TRUE(target.ok()) << target.error;
  std::filesystem::copy_file(journal, journal + ".new");
  std::filesystem::rename(journal + ".new", journal);
  EXPECT_EQ(app::MarkJournal(target.entries, target.journal.path, app::JournalUndone, io_), "");
  const app::JournalList list = History();
  ASSERT_EQ(list.journals.size(), 1u);
  EXPECT_FALSE(list.journals[0].header.undone()) << "the file now in its place was marked";
}

}  // namespace
