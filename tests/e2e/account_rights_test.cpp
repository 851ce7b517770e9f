// Root beside a BBS another account owns, as a cron job or a systemd timer runs it: the
// program acts with that account's rights, so a link or a folder the account planted in the
// tree reaches nothing the account could not reach itself, and a tree no one account controls
// is refused, naming the file, its owner and why. The legitimate set-ups keep working: root
// over its own BBS, root over the account's, the account itself. Everything here but the
// account's own run needs root (to give files away), and skips without it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli_run.h"
#include "harness.h"
#include "tests/support/other_account.h"

namespace e2e {
namespace {

using test_support::CreditOf;
using test_support::GiveTree;
using test_support::NobodyGid;
using test_support::NobodyUid;
using test_support::NotOwnedBy;
using test_support::ReachableFolder;
using test_support::ReadFileBytes;
using test_support::RecordSize;
using test_support::SetCredit;

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes Added(Bytes bytes, std::int32_t amount) {
  for (std::size_t at = 0; at + RecordSize <= bytes.size(); at += RecordSize) {
    SetCredit(bytes.data() + at, CreditOf(bytes.data() + at) + amount);
  }
  return bytes;
}

bool WriteBytes(const std::string& path, const Bytes& bytes, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

// Bytes that are no users file: a root-only file the link points to, of several records' size.
Bytes RootFileBytes() {
  Bytes bytes(3 * RecordSize + 100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// A non-root account other than nobody, and a uid no account has.
std::optional<uid_t> SecondAccount() {
  for (const char* name : {"daemon", "bin", "sys"}) {
    if (const passwd* pw = ::getpwnam(name); pw != nullptr && pw->pw_uid != 0 &&
                                              pw->pw_uid != NobodyUid) {
      return pw->pw_uid;
    }
  }
  return std::nullopt;
}
uid_t UnusedUid() {
  uid_t uid = 4242;
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

std::string UserText(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return std::string(pw != nullptr ? pw->pw_name : "") + " (uid " + std::to_string(uid) + ")";
}

// A sample BBS where nobody can reach it, a root-owned folder outside it for link targets, and
// a home of nobody's own for the account's runs.
class AccountTree : public testing::Test {
 public:
  void SetUp() override {
    if (!reach_.Ok()) GTEST_SKIP() << "no folder another account can reach: " << reach_.Error();
    bbs_.emplace(-1, reach_.Path());
    ASSERT_TRUE(bbs_->Ok()) << bbs_->Error();
    original_ = ReadFileBytes(Users());
    rootFolder_ = reach_.Path() + "/root-only";
    ASSERT_EQ(::mkdir(rootFolder_.c_str(), 0755), 0);
    home_ = reach_.Path() + "/home";
    ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(GiveTree(home_, NobodyUid, NobodyGid), "");
    }
  }

  std::string Root() const { return bbs_->Root(); }
  std::string Ra() const { return bbs_->Ra(); }
  std::string Config() const { return bbs_->Ra() + "/CONFIG.RA"; }
  std::string Folder() const { return bbs_->Ra() + "/MSGBASE"; }
  std::string Users() const { return bbs_->UsersFile(); }

  Outcome Run(const std::vector<std::string>& args, bool asNobody = false) {
    e2e::Run run{args, {{"RA", Ra()}}, "", false};
    if (asNobody) {
      run.asNobody = true;
      run.program = reach_.Program();
      run.env["HOME"] = home_;
      run.env["XDG_STATE_HOME"] = home_ + "/state";
    }
    return RunProgram(run);
  }

  ReachableFolder reach_;
  std::optional<test_support::SampleBbs> bbs_;
  std::string rootFolder_;
  std::string home_;
  Bytes original_;
};

#define NEEDS_ROOT()                                                                    \
  if (::geteuid() != 0) {                                                               \
    GTEST_SKIP() << "needs root: the test gives the BBS's files to another account and " \
                    "runs the program as root over them";                                \
  }

// ---------------------------------------------------------------------------------------------
// What the account planted reaches nothing beyond its own rights.

class PlantedLinkTest;

struct PlantCase {
  const char* name;
  // What nobody plants in its own tree; the root-owned file whose bytes must stay as they are.
  std::function<std::string(PlantedLinkTest& tree)> plant;
  std::vector<std::string> args;
  const char* outHas;  // nullptr: nothing at all on standard output
  bool config = false;  // the run stops at CONFIG.RA (else at USERS.BBS)
};

class PlantedLinkTest : public AccountTree, public testing::WithParamInterface<PlantCase> {
 public:
  // The users file a link to a root file outside the tree, mode `mode`.
  std::string LinkUsersFile(mode_t mode) {
    const std::string target = rootFolder_ + "/secret";
    if (!WriteBytes(target, RootFileBytes(), mode)) return "";
    if (!GiveTree(Root(), NobodyUid, NobodyGid).empty()) return "";
    if (::unlink(Users().c_str()) != 0 || ::symlink(target.c_str(), Users().c_str()) != 0 ||
        ::lchown(Users().c_str(), NobodyUid, NobodyGid) != 0) {
      return "";
    }
    return target;
  }
  // The users folder a link to a root folder that holds a users file of root's.
  std::string LinkUsersFolder() {
    const std::string target = rootFolder_ + "/USERS.BBS";
    if (!WriteBytes(target, RootFileBytes(), 0644)) return "";
    if (!GiveTree(Root(), NobodyUid, NobodyGid).empty()) return "";
    std::error_code err;
    fs::remove_all(Folder(), err);
    if (err || ::symlink(rootFolder_.c_str(), Folder().c_str()) != 0 ||
        ::lchown(Folder().c_str(), NobodyUid, NobodyGid) != 0) {
      return "";
    }
    return target;
  }
  // CONFIG.RA a link to a root-only file (a copy of the configuration, so that a run that
  // could read it would go on to the users file).
  std::string LinkConfig() {
    const std::string target = rootFolder_ + "/config";
    if (!WriteBytes(target, ReadFileBytes(Config()), 0600)) return "";
    if (!GiveTree(Root(), NobodyUid, NobodyGid).empty()) return "";
    if (::unlink(Config().c_str()) != 0 || ::symlink(target.c_str(), Config().c_str()) != 0 ||
        ::lchown(Config().c_str(), NobodyUid, NobodyGid) != 0) {
      return "";
    }
    return target;
  }
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

TEST_P(PlantedLinkTest, ReachesNothingTheAccountCouldNot) {
  NEEDS_ROOT();
  const PlantCase& c = GetParam();
  const std::string target = c.plant(*this);
  ASSERT_NE(target, "") << "the plant failed";
  const Bytes before = ReadFileBytes(target);
  const Outcome o = Run(c.args);
  EXPECT_EQ(o.code, 1) << o.err;
  // The file the run stopped at is named, with the system's reason.
  EXPECT_NE(o.err.find(c.config ? Config() : Users()), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("Permission denied"), std::string::npos) << o.err;
  if (c.outHas == nullptr) {
    EXPECT_EQ(o.out, "");
  } else {
    EXPECT_NE(o.out.find(c.outHas), std::string::npos) << o.out;
  }
  // Nothing of the root file reached standard output, and not one byte of it changed.
  EXPECT_EQ(o.out.find("Total users"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Records"), std::string::npos) << o.out;
  EXPECT_TRUE(ReadFileBytes(target) == before) << target << " was changed";
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AsTheOwner, PlantedLinkTest,
    testing::Values(
        // The file only root may write: a pass, a --no-undo pass and an undo write nothing.
        PlantCase{"UsersFileLinkAdd",
                  [](PlantedLinkTest& tree) { return tree.LinkUsersFile(0644); },
                  {"-q", "add", "100"}, nullptr},
        PlantCase{"UsersFileLinkNoUndo",
                  [](PlantedLinkTest& tree) { return tree.LinkUsersFile(0644); },
                  {"-q", "--no-undo", "fix-zero"}, nullptr},
        PlantCase{"UsersFileLinkUndo",
                  [](PlantedLinkTest& tree) { return tree.LinkUsersFile(0644); },
                  {"undo"}, nullptr},
        // The file only root may read: nothing of it is shown.
        PlantCase{"UsersFileLinkDryRun",
                  [](PlantedLinkTest& tree) { return tree.LinkUsersFile(0600); },
                  {"--dry-run", "add", "100"}, nullptr},
        PlantCase{"UsersFileLinkStats",
                  [](PlantedLinkTest& tree) { return tree.LinkUsersFile(0600); },
                  {"stats"}, nullptr},
        PlantCase{"UsersFileLinkHistory",
                  [](PlantedLinkTest& tree) { return tree.LinkUsersFile(0600); },
                  {"history"}, nullptr},
        PlantCase{"UsersFileLinkWhere",
                  [](PlantedLinkTest& tree) { return tree.LinkUsersFile(0600); },
                  {"where"}, "CONFIG.RA\t"},
        PlantCase{"UsersFolderLinkAdd",
                  [](PlantedLinkTest& tree) { return tree.LinkUsersFolder(); },
                  {"-q", "add", "100"}, nullptr},
        PlantCase{"ConfigLinkWhere",
                  [](PlantedLinkTest& tree) { return tree.LinkConfig(); },
                  {"where"}, nullptr, true},
        PlantCase{"ConfigLinkAdd",
                  [](PlantedLinkTest& tree) { return tree.LinkConfig(); },
                  {"-q", "add", "100"}, nullptr, true}),
    [](const testing::TestParamInfo<PlantCase>& p) { return std::string(p.param.name); });

// The account swaps a link on RA's path while root's runs go on: RA, named through a link of
// the account's, is the account's BBS (whose USERS.BBS is a link to a root file) one instant
// and a BBS of root's own the next, so that a look and an open of the same path would see two
// trees. However the swaps fall between the program's steps, each run acts as the account from
// that link on: neither root's file nor root's BBS is ever written.
TEST_F(AccountTree, ALinkSwappedDuringTheRunsReachesNothingOfRoots) {
  NEEDS_ROOT();
  constexpr int Runs = 200;
  const std::string secret = rootFolder_ + "/secret";
  ASSERT_TRUE(WriteBytes(secret, RootFileBytes(), 0644));
  const std::string mirror = rootFolder_ + "/bbs";
  fs::copy(Root(), mirror, fs::copy_options::recursive);
  const std::string mirrorUsers = mirror + Users().substr(Root().size());
  ASSERT_EQ(GiveTree(Root(), NobodyUid, NobodyGid), "");
  ASSERT_EQ(::unlink(Users().c_str()), 0);
  ASSERT_EQ(::symlink(secret.c_str(), Users().c_str()), 0);
  ASSERT_EQ(::lchown(Users().c_str(), NobodyUid, NobodyGid), 0);
  const std::string own = reach_.Path() + "/account";
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  const std::string link = own + "/bbs", other = own + "/bbs.other";
  ASSERT_EQ(::symlink(Root().c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(mirror.c_str(), other.c_str()), 0);
  const std::string ra = link + Ra().substr(Root().size());
  ASSERT_EQ(GiveTree(own, NobodyUid, NobodyGid), "");

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  int wrote = 0;
  for (int run = 0; run < Runs; ++run) {
    const Outcome o = RunProgram({{"-qq", "add", "100"}, {{"RA", ra}}, "", false});
    if (o.code == 0) ++wrote;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(wrote, 0) << "a run went through over a link to root's file";
  EXPECT_TRUE(ReadFileBytes(secret) == RootFileBytes()) << secret << " was changed";
  EXPECT_TRUE(ReadFileBytes(mirrorUsers) == original_) << mirrorUsers << " was changed";
}

// ---------------------------------------------------------------------------------------------
// The legitimate set-ups.

// Root's cron job over the account's BBS: the pass runs, the file is rewritten and stays the
// account's, and everything the run left in the tree is the account's too; undo and history
// find the pass.
TEST_F(AccountTree, RootOverTheAccountsBbsRewritesItAsTheAccount) {
  NEEDS_ROOT();
  ASSERT_EQ(GiveTree(Root(), NobodyUid, NobodyGid), "");
  const Outcome pass = Run({"-q", "add", "250"});
  EXPECT_EQ(pass.code, 0) << pass.err;
  EXPECT_EQ(MaskedIds(pass.out), "12 Total users\n" + PassIdText);
  EXPECT_EQ(pass.err, "");
  EXPECT_TRUE(ReadFileBytes(Users()) == Added(original_, 250));
  EXPECT_EQ(NotOwnedBy(Root(), NobodyUid), "");

  const Outcome history = Run({"history"});
  EXPECT_EQ(history.code, 0) << history.err;
  EXPECT_NE(history.out.find("\tadd 250\t12 records rewritten"), std::string::npos) << history.out;
  const Outcome undo = Run({"undo"});
  EXPECT_EQ(undo.code, 0) << undo.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == original_);
  EXPECT_EQ(NotOwnedBy(Root(), NobodyUid), "");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"where"}, {"stats"}, {"--dry-run", "add", "1"}}) {
    const Outcome look = Run(args);
    EXPECT_EQ(look.code, 0) << args.front() << ": " << look.err;
  }
}

// The same for an account whose primary group is not its user id (games is 5:60 on Debian;
// nobody is 65534:65534, where a group taken from the uid goes unseen): UCUNDO and every
// journal the pass and its undo make have the account's group.
TEST_F(AccountTree, RootActingForTheAccountMakesTheJournalsWithTheAccountsGroup) {
  NEEDS_ROOT();
  std::optional<std::pair<uid_t, gid_t>> account;
  for (const char* name : {"games", "man", "lp", "mail", "news"}) {
    if (const passwd* pw = ::getpwnam(name);
        pw != nullptr && pw->pw_uid != 0 && pw->pw_gid != 0 && pw->pw_uid != pw->pw_gid) {
      account.emplace(pw->pw_uid, pw->pw_gid);
      break;
    }
  }
  if (!account) GTEST_SKIP() << "no system account (games, man, lp, mail, news) whose group "
                                "differs from its user id";
  const auto [uid, gid] = *account;
  ASSERT_EQ(GiveTree(Root(), uid, gid), "");
  const Outcome pass = Run({"-q", "add", "250"});
  EXPECT_EQ(pass.code, 0) << pass.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == Added(original_, 250));
  ASSERT_TRUE(fs::is_directory(Folder() + "/UCUNDO"));
  EXPECT_EQ(NotOwnedBy(Root(), uid, gid), "");
  const Outcome undo = Run({"undo"});
  EXPECT_EQ(undo.code, 0) << undo.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == original_);
  EXPECT_EQ(NotOwnedBy(Root(), uid, gid), "");
}

// A journal an earlier version left in root's own state folder (under a home only root can
// enter) is still in the history of a root run acting for the account, and its undo takes it
// back: that folder is read with root's ids, everything of the BBS with the account's.
TEST_F(AccountTree, RootActingForTheAccountStillFindsItsOwnOldStateJournals) {
  NEEDS_ROOT();
  ASSERT_EQ(GiveTree(Root(), NobodyUid, NobodyGid), "");
  const std::string rootHome = reach_.Path() + "/root-home";
  const std::string old = rootHome + "/state/usercredit";
  ASSERT_EQ(::mkdir(rootHome.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((rootHome + "/state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(old.c_str(), 0700), 0);
  const auto asRoot = [&](const std::vector<std::string>& args) {
    return RunProgram(
        {args, {{"RA", Ra()}, {"HOME", rootHome}, {"XDG_STATE_HOME", rootHome + "/state"}}, "",
         false});
  };
  ASSERT_EQ(asRoot({"-q", "add", "250"}).code, 0);
  // The pass's journal, as an earlier version kept it: root's, in root's folder.
  std::string journal;
  for (const auto& entry : fs::directory_iterator(Folder() + "/UCUNDO")) {
    journal = entry.path().filename().string();
  }
  ASSERT_FALSE(journal.empty());
  fs::rename(Folder() + "/UCUNDO/" + journal, old + "/" + journal);
  ASSERT_EQ(::chown((old + "/" + journal).c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((old + "/" + journal).c_str(), 0600), 0);

  const Outcome history = asRoot({"history"});
  EXPECT_EQ(history.code, 0) << history.err;
  EXPECT_NE(history.out.find("\tadd 250\t12 records rewritten\tran to its end\tnot undone"),
            std::string::npos)
      << history.out << history.err;
  const Outcome undo = asRoot({"undo"});
  EXPECT_EQ(undo.code, 0) << undo.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == original_);
  EXPECT_NE(asRoot({"history"}).out.find("\tadd 250\t12 records rewritten\tran to its end\tundone"),
            std::string::npos)
      << "the journal in root's folder was not marked undone";
}

// Root over the account's BBS below a folder only root may enter: the run acts as the account
// from the first folder of its own on, and the account cannot reach its files from `/`. The
// refusal says whom the run acted as and where it was stopped, and does not send the sysop to
// RA, which was right.
TEST_F(AccountTree, RootSaysWhomItActedAsWhereTheAccountCannotReach) {
  NEEDS_ROOT();
  ASSERT_EQ(GiveTree(Root(), NobodyUid, NobodyGid), "");
  ASSERT_EQ(::chmod(reach_.Path().c_str(), 0700), 0);
  const Outcome where = Run({"where"});
  const Outcome pass = Run({"-q", "add", "1"});
  ASSERT_EQ(::chmod(reach_.Path().c_str(), 0755), 0);
  for (const Outcome* o : {&where, &pass}) {
    EXPECT_EQ(o->code, 1) << o->err;
    EXPECT_EQ(o->err, "usercredit: The BBS configuration (CONFIG.RA) cannot be used: " + Config() +
                          ": Permission denied (a run as root acted as nobody (uid 65534), who "
                          "cannot reach " + reach_.Path() + ").\n");
  }
  EXPECT_TRUE(ReadFileBytes(Users()) == original_);
}

// The account itself runs the program over its BBS, as the DOS emulator's user does.
TEST_F(AccountTree, TheAccountItselfRewritesItsBbs) {
  if (::geteuid() == 0) {
    ASSERT_EQ(GiveTree(Root(), NobodyUid, NobodyGid), "");
  }
  const Outcome pass = Run({"-q", "add", "250"}, ::geteuid() == 0);
  EXPECT_EQ(pass.code, 0) << pass.err;
  EXPECT_EQ(pass.err, "");
  EXPECT_TRUE(ReadFileBytes(Users()) == Added(original_, 250));
  const Outcome undo = Run({"undo"}, ::geteuid() == 0);
  EXPECT_EQ(undo.code, 0) << undo.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == original_);
}

// ---------------------------------------------------------------------------------------------
// Trees no one account controls: refused before anything is read, naming the file, its owner
// and why; the users file stays as it was.

struct RefusalCase {
  const char* name;
  // Changes the root-owned sample; empty, or why it could not.
  std::function<std::string(AccountTree& tree)> arrange;
  // The refusal's words; {config}, {folder}, {ra} stand for the paths.
  std::vector<std::string> says;
  int code;  // 0: not a refusal at all, the pass runs
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public AccountTree, public testing::WithParamInterface<RefusalCase> {
 public:
  std::string Expand(std::string text) const {
    const std::map<std::string, std::string> names = {
        {"{config}", Config()}, {"{folder}", Folder()}, {"{ra}", Ra()}};
    for (const auto& [key, value] : names) {
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }
};

std::string Chmod(const std::string& path, mode_t mode) {
  return ::chmod(path.c_str(), mode) == 0 ? "" : "chmod " + path;
}

// An access ACL on a folder that lets one user or group write in it, as `setfacl -m
// u:ID:rwx` (or g:) leaves it, set as the kernel stores it: no tool is needed. Empty, or why not.
std::string GrantByAcl(const std::string& path, bool group, unsigned id) {
  std::vector<std::uint8_t> value;
  const auto put = [&value](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) value.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto entry = [&put](std::uint16_t tag, std::uint16_t perm, std::uint32_t who) {
    put(tag, 2);
    put(perm, 2);
    put(who, 4);
  };
  put(2, 4);
  entry(0x01, 7, 0xFFFFFFFF);  // the owner
  if (!group) entry(0x02, 7, id);
  entry(0x04, 5, 0xFFFFFFFF);  // the owning group
  if (group) entry(0x08, 7, id);
  entry(0x10, 7, 0xFFFFFFFF);  // the mask
  entry(0x20, 5, 0xFFFFFFFF);  // others
  if (::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) != 0) {
    return errno == ENOTSUP ? "skip" : "setxattr " + path;
  }
  return {};
}

TEST_P(RefusalTest, NamesTheFileItsOwnerAndWhy) {
  NEEDS_ROOT();
  const RefusalCase& c = GetParam();
  // The sample is root's; the folders open to nobody, so that rights it takes could reach them.
  for (const std::string& dir : {Root(), Ra(), Folder()}) ASSERT_EQ(Chmod(dir, 0755), "");
  const std::string arranged = c.arrange(*this);
  if (arranged == "skip") {
    GTEST_SKIP() << "no second account on this system, or no ACLs on its file system";
  }
  ASSERT_EQ(arranged, "");
  const Outcome o = Run({"-q", "add", "100"});
  EXPECT_EQ(o.code, c.code) << o.err;
  for (const std::string& words : c.says) {
    EXPECT_NE(o.err.find(Expand(words)), std::string::npos) << Expand(words) << "\n" << o.err;
  }
  if (c.code != 0) {
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(ReadFileBytes(Users()) == original_);
  } else {
    EXPECT_TRUE(ReadFileBytes(Users()) == Added(original_, 100));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AsRoot, RefusalTest,
    testing::Values(
        RefusalCase{"TwoAccounts",
                    [](AccountTree& tree) -> std::string {
                      const std::optional<uid_t> second = SecondAccount();
                      if (!second) return "skip";
                      if (!GiveTree(tree.Ra(), NobodyUid, NobodyGid).empty()) return "give";
                      return ::chown(tree.Folder().c_str(), *second, NobodyGid) == 0 ? "" : "chown";
                    },
                    {"{folder} belongs to " + UserText(SecondAccount().value_or(1)) +
                         " but {ra} belongs to nobody (uid 65534): a run as root acts for "
                         "one account only, so it does not use the BBS"},
                    1},
        RefusalCase{"RootFolderAnyoneWrites",
                    [](AccountTree& tree) {
                      return Chmod(tree.Folder(), 0777);
                    },
                    {"{folder} belongs to root (uid 0) but every account may write in it (mode "
                     "0777, no sticky bit): any of them could put a link there, so a run as root "
                     "does not use it"},
                    1},
        RefusalCase{"AccountFolderAnyoneWrites",
                    [](AccountTree& tree) -> std::string {
                      if (!GiveTree(tree.Ra(), NobodyUid, NobodyGid).empty()) return "give";
                      return Chmod(tree.Ra(), 0777);
                    },
                    {"The BBS configuration (CONFIG.RA) cannot be used: {ra} belongs to nobody "
                     "(uid 65534) but every account may write in it (mode 0777, no sticky bit)"},
                    1},
        RefusalCase{"RootFolderItsGroupWrites",
                    [](AccountTree& tree) -> std::string {
                      if (::chown(tree.Ra().c_str(), 0, NobodyGid) != 0) return "chown";
                      return Chmod(tree.Ra(), 0775);
                    },
                    {"{ra} belongs to root but the group ", "(gid 65534) may write in it (mode "
                     "0775, no sticky bit): any of its members could put a link there"},
                    1},
        RefusalCase{"OwnerWithNoAccount",
                    [](AccountTree& tree) -> std::string {
                      return ::chown(tree.Config().c_str(), UnusedUid(), 0) == 0 ? "" : "chown";
                    },
                    {"{config} belongs to uid " + std::to_string(UnusedUid()) +
                     ", which no account of this system has"},
                    1},
        // Not refusals: a sticky folder keeps others from replacing root's entries, and a
        // group of root's own is root's.
        RefusalCase{"RootFolderStickyForAll",
                    [](AccountTree& tree) {
                      return Chmod(tree.Folder(), 01777);
                    },
                    {}, 0},
        RefusalCase{"RootFolderRootGroupWrites",
                    [](AccountTree& tree) { return Chmod(tree.Ra(), 0775); },
                    {}, 0},
        // A root folder an ACL opens to an account is that account's: the run acts as it, or
        // refuses when it acts for another.
        RefusalCase{"RootFolderAclForAnotherAccount",
                    [](AccountTree& tree) -> std::string {
                      const std::optional<uid_t> second = SecondAccount();
                      if (!second) return "skip";
                      if (!GiveTree(tree.Ra(), NobodyUid, NobodyGid).empty()) return "give";
                      if (::chown(tree.Folder().c_str(), 0, 0) != 0) return "chown";
                      return GrantByAcl(tree.Folder(), false, *second);
                    },
                    {"{folder} has an ACL entry that lets " +
                         UserText(SecondAccount().value_or(1)) + " write it (user:" +
                         std::to_string(SecondAccount().value_or(1)) +
                         ":rwx) but {ra} belongs to nobody (uid 65534): a run as root acts for "
                         "one account only, so it does not use the BBS; remove the entry with: "
                         "setfacl -x u:" + std::to_string(SecondAccount().value_or(1)) +
                         " {folder}, or give the BBS to " + UserText(SecondAccount().value_or(1))},
                    1},
        // Acting as the account the ACL names, the run may not write root's 0644 file in it.
        RefusalCase{"RootFolderAclForTheBbsAccount",
                    [](AccountTree& tree) { return GrantByAcl(tree.Folder(), false, NobodyUid); },
                    {"{folder}/USERS.BBS): Permission denied (a run as root acted as nobody (uid "
                     "65534), who may not open it)"},
                    1},
        RefusalCase{"RootFolderAclForAGroup",
                    [](AccountTree& tree) { return GrantByAcl(tree.Folder(), true, NobodyGid); },
                    {"{folder} belongs to root but its ACL lets the group ",
                     "(group:65534:rwx, no sticky bit): any of its members could put a link "
                     "there, so a run as root does not use it; remove the entry with: setfacl -x "
                     "g:65534 {folder}"},
                    1},
        RefusalCase{"RootsOwnBbs", [](AccountTree&) { return std::string(); }, {}, 0}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });


// ---------------------------------------------------------------------------------------------
// The menu: the same rule, its refusals in a box.

// The screen's text as words, so that a message reads the same however its box wrapped it.
std::string ScreenWords(const Terminal& t) {
  std::string words;
  for (int row = 1; row <= t.Rows(); ++row) {
    for (char ch : t.Row(row) + " ") {
      const bool blank = ch == ' ' || static_cast<unsigned char>(ch) >= 0x80;
      if (!blank) {
        words += ch;
      } else if (!words.empty() && words.back() != ' ') {
        words += ' ';
      }
    }
  }
  return words;
}

// Root's menu over the account's BBS: the pass runs as the account, its journal is kept.
TEST_F(AccountTree, TheMenuAsRootRewritesTheAccountsBbs) {
  NEEDS_ROOT();
  ASSERT_EQ(GiveTree(Root(), NobodyUid, NobodyGid), "");
  Terminal t;
  ASSERT_TRUE(StartOnMenu(t, test_support::ProgramOptions(Ra())));
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t.Dump();
  t.Type("250");
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitForText("12 Total users")) << t.Dump();
  EXPECT_TRUE(ReadFileBytes(Users()) == Added(original_, 250));
  EXPECT_EQ(NotOwnedBy(Root(), NobodyUid), "");
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitForRow(24, PickHint(3))) << t.Dump();
  // The journal the menu kept takes the pass back.
  const Outcome undo = Run({"undo"});
  EXPECT_EQ(undo.code, 0) << undo.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == original_);
}

// A tree of two accounts: the box before the prompt names the folder, its owner and why.
TEST_F(AccountTree, TheMenuShowsARefusalInTheUserFileBox) {
  NEEDS_ROOT();
  const std::optional<uid_t> second = SecondAccount();
  if (!second) GTEST_SKIP() << "no second account on this system";
  for (const std::string& dir : {Root(), Ra(), Folder()}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(GiveTree(Ra(), NobodyUid, NobodyGid), "");
  ASSERT_EQ(::chown(Folder().c_str(), *second, NobodyGid), 0);
  Terminal t;
  ASSERT_TRUE(StartOnMenu(t, test_support::ProgramOptions(Ra())));
  t.Press(Key::F3);
  const std::string says = "belongs to " + UserText(*second) + " but";
  ASSERT_TRUE(t.WaitUntil(
      [&] {
        const std::string words = ScreenWords(t);
        return words.find("User File") != std::string::npos &&
               words.find(says) != std::string::npos &&
               words.find("acts for one account only") != std::string::npos;
      },
      "the user-file box naming the second account"))
      << t.Dump();
  EXPECT_TRUE(ReadFileBytes(Users()) == original_);
}

// An open folder refused before CONFIG.RA is read: the start-up's configuration box.
TEST_F(AccountTree, TheMenuShowsAConfigurationRefusalAtStartUp) {
  NEEDS_ROOT();
  ASSERT_EQ(GiveTree(Root(), NobodyUid, NobodyGid), "");
  ASSERT_EQ(::chmod(Ra().c_str(), 0777), 0);
  Terminal t;
  ASSERT_TRUE(t.Start(test_support::ProgramOptions(Ra()))) << t.Error();
  ASSERT_TRUE(t.WaitUntil(
      [&] {
        const std::string words = ScreenWords(t);
        return words.find("CONFIGURATION") != std::string::npos &&
               words.find("every account may write in it") != std::string::npos;
      },
      "the configuration box naming the open folder"))
      << t.Dump();
}

}  // namespace
}  // namespace e2e
