/*
 * Checks which account a run as root ends up acting for, and the switch to that account's ids. The
 * first test is a table: small helpers make up ownership facts in memory, each row goes through
 * ChooseAccount, and either the refusal text or the chosen account is compared. The second test
 * works on a real file in a scratch folder and switches ids in a forked child, which reports a
 * failed check to the parent through its exit status. It needs root and is skipped otherwise.
 */
#include "app/bbs/account_rights.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_tree.h"

namespace {

using app::AccountChoice;
using app::ActingAccount;
using app::ChooseAccount;
using app::OwnerFact;

// The expected refusals below spell these ids out, as in "uid 1000" and "setfacl -x u:1001", so a
// changed value must be changed there too.
constexpr uid_t Alice = 1000;
constexpr uid_t Bob = 1001;

// Stands in for both the user and the group lookup. An id it doesn't know gives an empty string,
// and the expected text then shows the bare number: 4242 becomes "uid 4242" and group 77 becomes
// "gid 77".
std::string Name(unsigned id) {
  switch (id) {
    case 0: return "root";
    case Alice: return "alice";
    case Bob: return "bob";
    case 50: return "staff";
    default: return "";
  }
}

// The values are positional, so a change to the order of OwnerFact's members has to be carried
// into this helper and the two after it. Group 0 and mode 0644 stay fixed, leaving the owner as
// what varies between files.
OwnerFact File(const char* path, uid_t uid) {
  return {path, false, uid, 0, S_IFREG | 0644, {}, false};
}
// mode may carry the sticky or set-group-ID bit besides the permissions, as 01777 and 02770 do
// below. Without a gid the folder belongs to group 0, whose write bit the table expects to be
// accepted.
OwnerFact Dir(const char* path, uid_t uid, mode_t mode, gid_t gid = 0) {
  return {path, true, uid, gid, S_IFDIR | mode, {}, false};
}
// Mode 0777 on a folder would mean that every account may write in it; the row "a link is no open
// folder" depends on links carrying it here.
OwnerFact Link(const char* path, uid_t uid) {
  return {path, false, uid, 0, S_IFLNK | 0777, {}, false};
}

// Takes the fact by value and hands back the extended copy, so it can wrap Dir or File inside a
// table row. The text it builds is quoted in refusals: false with id 1001 gives "user:1001:rwx".
OwnerFact Acl(OwnerFact fact, bool group, unsigned id) {
  fact.acl.push_back({group, id, std::string(group ? "group:" : "user:") + std::to_string(id) +
                                     ":rwx"});
  return fact;
}
// Sets only the flag and leaves the entries as they were. The rows use it on a root folder of mode
// 0755, where nothing but the unread ACL can cause the refusal.
OwnerFact Unread(OwnerFact fact) {
  fact.aclUnknown = true;
  return fact;
}

// A row has three possible outcomes: a refusal with its exact text, an account to act for, or
// neither, which means root stays itself. For example, root's file in Alice's folder gives 1000,
// while Alice's file in Bob's folder is refused with both owners named.
TEST(ChooseAccount, TheOwnerOfWhatTheRunOpensDecidesAndAnythingAmbiguousIsRefused) {
  const std::optional<ActingAccount> none;
  // The path is the evidence for the earlier choice. A conflict quotes it, as in "but
  // /bbs/RA/CONFIG.RA belongs to alice (uid 1000)".
  const std::optional<ActingAccount> asAlice = ActingAccount{Alice, "/bbs/RA/CONFIG.RA"};
  const struct {
    const char* name;
    std::vector<OwnerFact> facts;
    std::optional<ActingAccount> acting;
    std::optional<uid_t> account;  // when not refused
    const char* refusal;           // nullptr: not refused
  } cases[] = {
      {"all root's: root stays itself",
       {File("/bbs/USERS.BBS", 0), Dir("/bbs", 0, 0755)}, none, std::nullopt, nullptr},
      {"the file's owner", {File("/bbs/USERS.BBS", Alice), Dir("/bbs", 0, 0755)}, none, Alice,
       nullptr},
      {"the folder's owner", {File("/bbs/USERS.BBS", 0), Dir("/bbs", Alice, 0755)}, none, Alice,
       nullptr},
      // A link's own owner counts, whatever it reaches: the link is what that account planted.
      {"a link's owner",
       {Link("/bbs/USERS.BBS", Alice), File("/etc/shadow", 0), Dir("/etc", 0, 0755),
        Dir("/bbs", Alice, 0755)},
       none, Alice, nullptr},
      {"a link of root's into an account's folder",
       {Link("/srv/USERS.BBS", 0), File("/home/a/USERS.BBS", 0), Dir("/home/a", Alice, 0755),
        Dir("/srv", 0, 0755)},
       none, Alice, nullptr},
      // A link's mode says nothing: only folders' write bits count.
      {"a link is no open folder", {Link("/bbs", Alice), Dir("/home/a/bbs", Alice, 0755)}, none,
       Alice, nullptr},
      {"already the account: more of its files", {File("/bbs/USERS.BBS", Alice)}, asAlice, Alice,
       nullptr},
      {"already the account: root's files are reached as it",
       {File("/bbs/USERS.BBS", 0), Dir("/bbs", 0, 0755)}, asAlice, Alice, nullptr},
      {"two accounts in one look",
       {File("/bbs/USERS.BBS", Alice), Dir("/bbs", Bob, 0755)}, none, std::nullopt,
       "/bbs belongs to bob (uid 1001) but /bbs/USERS.BBS belongs to alice (uid 1000): a run as "
       "root acts for one account only, so it does not use the BBS"},
      {"another account than the configuration's",
       {File("/bbs/USERS.BBS", Bob)}, asAlice, std::nullopt,
       "/bbs/USERS.BBS belongs to bob (uid 1001) but /bbs/RA/CONFIG.RA belongs to alice (uid "
       "1000): a run as root acts for one account only, so it does not use the BBS"},
      {"an owner with no name", {File("/bbs/USERS.BBS", 4242), Dir("/bbs", Bob, 0755)}, none,
       std::nullopt,
       "/bbs belongs to bob (uid 1001) but /bbs/USERS.BBS belongs to uid 4242: a run as root "
       "acts for one account only, so it does not use the BBS"},
      {"a root folder anyone writes", {File("/bbs/USERS.BBS", 0), Dir("/bbs", 0, 0777)}, none,
       std::nullopt,
       "/bbs belongs to root (uid 0) but every account may write in it (mode 0777, no sticky "
       "bit): any of them could put a link there, so a run as root does not use it"},
      {"an account's folder anyone writes", {Dir("/bbs", Alice, 0757)}, none, std::nullopt,
       "/bbs belongs to alice (uid 1000) but every account may write in it (mode 0757, no "
       "sticky bit): any of them could put a link there, so a run as root does not use it"},
      {"anyone writes, even when already the account", {Dir("/bbs", Alice, 0777)}, asAlice,
       std::nullopt,
       "/bbs belongs to alice (uid 1000) but every account may write in it (mode 0777, no "
       "sticky bit): any of them could put a link there, so a run as root does not use it"},
      {"a root folder its group writes", {Dir("/bbs", 0, 0775, 50)}, none, std::nullopt,
       "/bbs belongs to root but the group staff (gid 50) may write in it (mode 0775, no sticky "
       "bit): any of its members could put a link there, so a run as root does not use it"},
      {"a root folder a nameless group writes", {Dir("/bbs", 0, 02770, 77)}, none, std::nullopt,
       "/bbs belongs to root but the group gid 77 may write in it (mode 2770, no sticky bit): "
       "any of its members could put a link there, so a run as root does not use it"},
      {"a root folder root's group writes", {Dir("/bbs", 0, 0775, 0)}, none, std::nullopt,
       nullptr},
      {"an account's folder its group writes", {Dir("/bbs", Alice, 0775, 50)}, none, Alice,
       nullptr},
      {"sticky: others cannot replace root's entries", {Dir("/tmp", 0, 01777)}, none,
       std::nullopt, nullptr},
      {"sticky with the group writing", {Dir("/bbs", 0, 01775, 50)}, none, std::nullopt, nullptr},
      // An ACL that lets an account write makes that account one who controls the object.
      {"a root folder an ACL opens to an account", {Acl(Dir("/bbs", 0, 0775), false, Alice)},
       none, Alice, nullptr},
      {"an ACL for the account the run acts as", {Acl(File("/bbs/USERS.BBS", 0), false, Alice)},
       asAlice, Alice, nullptr},
      {"an ACL for another account than the configuration's",
       {Acl(Dir("/bbs", 0, 0775), false, Bob)}, asAlice, std::nullopt,
       "/bbs has an ACL entry that lets bob (uid 1001) write it (user:1001:rwx) but "
       "/bbs/RA/CONFIG.RA belongs to alice (uid 1000): a run as root acts for one account only, "
       "so it does not use the BBS; remove the entry with: setfacl -x u:1001 /bbs, or give the "
       "BBS to bob (uid 1001)"},
      {"an account's folder an ACL opens to another",
       {Acl(Dir("/srv/my bbs", Alice, 0775), false, Bob)}, none, std::nullopt,
       "/srv/my bbs has an ACL entry that lets bob (uid 1001) write it (user:1001:rwx) but "
       "/srv/my bbs belongs to alice (uid 1000): a run as root acts for one account only, so it "
       "does not use the BBS; remove the entry with: setfacl -x u:1001 '/srv/my bbs', or give "
       "the BBS to bob (uid 1001)"},
      {"a root folder an ACL opens to a group", {Acl(Dir("/bbs", 0, 0775), true, 50)}, none,
       std::nullopt,
       "/bbs belongs to root but its ACL lets the group staff (gid 50) write in it "
       "(group:50:rwx, no sticky bit): any of its members could put a link there, so a run as "
       "root does not use it; remove the entry with: setfacl -x g:50 /bbs"},
      {"an ACL for a group, sticky", {Acl(Dir("/bbs", 0, 01775), true, 50)}, none, std::nullopt,
       nullptr},
      {"an ACL not read, as root", {Unread(Dir("/bbs", 0, 0755))}, none, std::nullopt,
       "the ACL of /bbs could not be read, so a run as root does not use it: who may write it "
       "cannot be told"},
      {"an ACL not read, as the account", {Unread(Dir("/bbs", 0, 0755))}, asAlice, Alice,
       nullptr},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since every row fails at the same few lines.
    SCOPED_TRACE(c.name);
    const AccountChoice choice = ChooseAccount(c.facts, c.acting, Name, Name);
    if (c.refusal != nullptr) {
      EXPECT_EQ(choice.refusal, c.refusal);
      // The account of a refused row is not compared, so the std::nullopt in those rows is only a
      // filler.
      continue;
    }
    EXPECT_EQ(choice.refusal, "");
    // An empty optional must match an empty one here: a row that expects root to stay itself fails
    // if any account is chosen, even uid 0.
    EXPECT_EQ(choice.account, c.account);
  }
}

// The switch itself, in a child (it changes the process's ids): a root run over a file of
// nobody's takes nobody's ids, can act with its own inside a scope and is nobody again after
// it; a non-root run never switches.
TEST(ActForOwnerOf, TakesTheAccountsIdsAndGivesThemBackInAScope) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test gives a file to nobody";
  apptest::ScratchTree tree;
  ASSERT_FALSE(tree.root().empty());
  // Others need search permission, because the child looks at this folder again after it has
  // become uid 65534. They get no write permission, which the table above shows refused for a root
  // folder without the sticky bit.
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  const std::string file = tree.path("USERS.BBS");
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  // Only the file changes hands; the folder keeps its owner. The assertion also catches a file
  // that was not created, as chown would then fail.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  // Ids belong to the process, so the switch ends with the child and the parent goes on as root.
  const pid_t child = ::fork();
  if (child == 0) {
    // Each later check adds one before it tests, so the exit status tells which one failed: 10 is
    // the first switch, 13 the outer scope, 17 the last look at the folder. Starting above 0 keeps
    // them apart from success. Leaving through _exit skips destructors and exit handlers the child
    // shares with the test program.
    int step = 10;
    if (!app::ActForOwnerOf(file).empty()) ::_exit(step);
    // Only the effective ids move. The real uid stays 0, and that is what permits the return to
    // root inside the scope.
    if (++step, ::geteuid() != 65534 || ::getegid() != 65534 || ::getuid() != 0) ::_exit(step);
    if (++step, !app::ActingForAnotherAccount()) ::_exit(step);
    {
      // The enclosing braces matter: both scopes must have ended before the ids are checked for
      // 65534 again.
      const app::OwnIdsScope own;
      if (++step, !own.ok() || ::geteuid() != 0 || ::getegid() != 0) ::_exit(step);
      if (++step, app::ActingForAnotherAccount()) ::_exit(step);
      // Opened while the ids are already root's, so nesting has to succeed too. It is destroyed
      // before the outer one, and the check after the block covers the result of both endings.
      const app::OwnIdsScope inner;
      if (++step, !inner.ok() || ::geteuid() != 0) ::_exit(step);
    }
    if (++step, ::geteuid() != 65534 || ::getegid() != 65534) ::_exit(step);
    // A root-owned folder looked at as nobody: the run stays nobody's.
    if (++step, !app::ActForOwnerOf(tree.root()).empty() || ::geteuid() != 65534) ::_exit(step);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal has to
  // fail here first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

}  // namespace
