#include "app/bbs/path_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acl_bytes.h"
#include "scratch_tree.h"

namespace {

using apptest::AclBytes;
using apptest::AclEntry;
using apptest::Group;
using apptest::GroupObj;
using apptest::Mask;
using apptest::NoId;
using apptest::Other;
using apptest::User;
using apptest::UserObj;

std::vector<std::string> Texts(const std::vector<app::AclGrant>& grants) {
  std::vector<std::string> out;
  for (const app::AclGrant& g : grants) out.push_back(g.text);
  return out;
}

TEST(AclWriteGrants, NamedEntriesThatMayWriteAsTheMaskLeavesThem) {
  const AclEntry owner{UserObj, 7, NoId}, group{GroupObj, 5, NoId}, other{Other, 5, NoId};
  const struct {
    const char* name;
    std::vector<AclEntry> entries;
    std::vector<std::string> grants;
  } cases[] = {
      {"the mode alone", {owner, group, other}, {}},
      {"a user who may write",
       {owner, {User, 7, 1000}, group, {Mask, 7, NoId}, other},
       {"user:1000:rwx"}},
      {"a group who may write", {owner, group, {Group, 6, 50}, {Mask, 7, NoId}, other},
       {"group:50:rw-"}},
      // The mask takes write from every named entry: none of them may write.
      {"masked", {owner, {User, 7, 1000}, group, {Group, 7, 50}, {Mask, 5, NoId}, other}, {}},
      {"read only", {owner, {User, 5, 1000}, group, {Mask, 7, NoId}, other}, {}},
      // The owner's own entries are the mode's: the rule reads those from the mode.
      {"owner and owning group", {{UserObj, 7, NoId}, {GroupObj, 7, NoId}, other}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes = AclBytes(c.entries);
    const auto grants = app::AclWriteGrants(bytes.data(), bytes.size());
    ASSERT_TRUE(grants.has_value()) << c.name;
    EXPECT_EQ(Texts(*grants), c.grants) << c.name;
  }
  // What is not an ACL value is said so, not taken for one without grants.
  const std::vector<std::uint8_t> wrongVersion = AclBytes({owner}, 1);
  EXPECT_FALSE(app::AclWriteGrants(wrongVersion.data(), wrongVersion.size()));
  std::vector<std::uint8_t> cut = AclBytes({owner, {User, 7, 1000}});
  cut.pop_back();
  EXPECT_FALSE(app::AclWriteGrants(cut.data(), cut.size()));
  EXPECT_FALSE(app::AclWriteGrants(cut.data(), 2));
}

class PathWalk : public ::testing::Test {
 protected:
  PathWalk() {
    tree_.dir("real");
    tree_.dir("bbs");
    ::close(::open(tree_.path("real/USERS.BBS").c_str(), O_CREAT | O_WRONLY, 0644));
  }
  ~PathWalk() override { app::SetAfterFolderOpened({}); }

  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), tree_.path(name).c_str()), 0) << name;
  }
  // The steps of a walk below the tree, as the check saw them, and the walk.
  std::vector<std::string> Steps(const std::string& path, app::WalkedPath* walked = nullptr) {
    std::vector<std::string> steps;
    const std::string prefix = tree_.root() + "/";
    app::WalkedPath w = app::WalkPath(path, [&](const app::PathStep& step) {
      if (step.path.rfind(prefix, 0) == 0) {
        const char* kind = S_ISLNK(step.st.st_mode) ? " link" : "";
        steps.push_back(step.path.substr(prefix.size()) + kind);
      }
      return std::string();
    });
    if (walked != nullptr) *walked = std::move(w);
    return steps;
  }

  apptest::ScratchTree tree_;
};

// Every object on the way is shown to the check before anything past it is reached: the
// links themselves, then what they lead to, each from the folder that holds the link (a
// relative target) or from `/`.
TEST_F(PathWalk, ShowsEveryStepAndResolvesLinksItself) {
  Link(tree_.path("real/USERS.BBS"), "bbs/USERS.BBS");
  Link("../real/USERS.BBS", "bbs/UP.BBS");
  Link("bbs", "linked");
  const struct {
    const char* path;
    std::vector<std::string> steps;
  } cases[] = {
      {"real/USERS.BBS", {"real", "real/USERS.BBS"}},
      {"bbs/USERS.BBS", {"bbs", "bbs/USERS.BBS link", "real", "real/USERS.BBS"}},
      {"bbs/UP.BBS", {"bbs", "bbs/UP.BBS link", "real", "real/USERS.BBS"}},
      {"linked/UP.BBS", {"linked link", "bbs", "bbs/UP.BBS link", "real", "real/USERS.BBS"}},
      {"bbs/../real/./USERS.BBS", {"bbs", "real", "real/USERS.BBS"}},
  };
  for (const auto& c : cases) {
    app::WalkedPath walked;
    EXPECT_EQ(Steps(tree_.path(c.path), &walked), c.steps) << c.path;
    ASSERT_TRUE(walked.ok()) << c.path << ": " << walked.error;
    EXPECT_EQ(walked.resolved, tree_.path("real/USERS.BBS")) << c.path;
    EXPECT_EQ(walked.name, "USERS.BBS");
    EXPECT_TRUE(S_ISREG(walked.st.st_mode));
  }
}

TEST_F(PathWalk, FailuresSayWhereAndWhy) {
  Link("loop", "loop");
  ::close(::open(tree_.path("real/FILE").c_str(), O_CREAT | O_WRONLY, 0644));
  const struct {
    const char* path;
    int err;
    const char* in;
  } cases[] = {
      {"real/NONE.BBS", ENOENT, "real"},
      {"none/USERS.BBS", ENOENT, ""},
      {"loop/USERS.BBS", ELOOP, ""},
      {"real/FILE/USERS.BBS", ENOTDIR, "real/FILE"},
  };
  for (const auto& c : cases) {
    const app::WalkedPath walked = app::WalkPath(tree_.path(c.path));
    EXPECT_EQ(walked.err, c.err) << c.path;
    EXPECT_EQ(walked.error, app::SystemErrorText(c.err)) << c.path;
    EXPECT_EQ(walked.blockedIn, tree_.path(c.in)) << c.path;
    EXPECT_FALSE(walked.refused);
  }
  // A relative path from a current folder that is gone is walked from nowhere, never from `/`.
  const int back = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(back, 0);
  ASSERT_EQ(::mkdir(tree_.path("gone").c_str(), 0700), 0);
  ASSERT_EQ(::chdir(tree_.path("gone").c_str()), 0);
  ASSERT_EQ(::rmdir(tree_.path("gone").c_str()), 0);
  const app::WalkedPath fromNowhere = app::WalkPath("tmp");
  ASSERT_EQ(::fchdir(back), 0);
  ::close(back);
  EXPECT_EQ(fromNowhere.err, ENOENT) << fromNowhere.resolved;
  // A refusal stops the walk where it was made: nothing past it is reached.
  std::vector<std::string> seen;
  const app::WalkedPath refused =
      app::WalkPath(tree_.path("real/USERS.BBS"), [&](const app::PathStep& step) {
        seen.push_back(step.path);
        return step.path == tree_.path("real") ? std::string("not this one") : std::string();
      });
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.error, "not this one");
  EXPECT_EQ(seen.back(), tree_.path("real"));
}

// The open goes on from the folder the walk opened: a name swapped after that folder was
// looked at changes nothing, and the file is refused by its kind before it is opened.
TEST_F(PathWalk, TheOpenStaysInTheFolderItLookedAt) {
  tree_.dir("evil");
  ::close(::open(tree_.path("evil/USERS.BBS").c_str(), O_CREAT | O_WRONLY, 0644));
  struct stat real {};
  ASSERT_EQ(::stat(tree_.path("real/USERS.BBS").c_str(), &real), 0);
  bool swapped = false;
  app::SetAfterFolderOpened([&](const std::string& path) {
    if (swapped || path != tree_.path("real")) return;
    swapped = ::rename(tree_.path("real").c_str(), tree_.path("gone").c_str()) == 0 &&
              ::symlink(tree_.path("evil").c_str(), tree_.path("real").c_str()) == 0;
  });
  app::OpenResult opened = app::OpenExistingReadWrite(tree_.path("real/USERS.BBS"));
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(opened.ok()) << opened.error;
  struct stat st {};
  ASSERT_EQ(::fstat(opened.fd.get(), &st), 0);
  EXPECT_EQ(st.st_ino, real.st_ino) << "the swapped-in tree was reached";
  // The folder kept for the journal is the one looked at, and so is the path.
  const app::WalkedFolder folder = app::WalkedFolderOf(opened.fd.get());
  ASSERT_TRUE(folder.folder);
  EXPECT_EQ(folder.resolved, tree_.path("real/USERS.BBS"));
  struct stat kept {}, gone {};
  ASSERT_EQ(::fstat(folder.folder.get(), &kept), 0);
  ASSERT_EQ(::stat(tree_.path("gone").c_str(), &gone), 0);
  EXPECT_EQ(kept.st_ino, gone.st_ino);

  ASSERT_EQ(::mkfifo(tree_.path("evil/FIFO").c_str(), 0644), 0);
  EXPECT_EQ(app::OpenExistingReadOnly(tree_.path("evil/FIFO")).error,
            "Is a FIFO (named pipe), not a regular file");
}

// The check sees an ACL's grants as the system keeps them, read from the object the walk
// opened (set here as the kernel stores it, so no tool is needed).
TEST_F(PathWalk, TheCheckSeesWhomAnAclLetsWrite) {
  const std::vector<std::uint8_t> acl =
      AclBytes({{UserObj, 7, NoId}, {User, 7, 4242}, {GroupObj, 5, NoId}, {Group, 7, 4343},
                {Mask, 7, NoId}, {Other, 5, NoId}});
  if (::setxattr(tree_.path("real").c_str(), "system.posix_acl_access", acl.data(), acl.size(),
                 0) != 0) {
    GTEST_SKIP() << "this file system keeps no ACLs here: " << app::SystemErrorText(errno);
  }
  std::vector<std::string> grants;
  bool unknown = false;
  const app::WalkedPath walked =
      app::WalkPath(tree_.path("real/USERS.BBS"), [&](const app::PathStep& step) {
        if (step.path == tree_.path("real")) grants = Texts(step.acl);
        unknown = unknown || step.aclUnknown;
        return std::string();
      });
  ASSERT_TRUE(walked.ok()) << walked.error;
  EXPECT_FALSE(unknown);
  EXPECT_EQ(grants, (std::vector<std::string>{"user:4242:rwx", "group:4343:rwx"}));
}

}  // namespace
