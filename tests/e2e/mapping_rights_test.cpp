// Root beside a BBS whose paths go through a link of another account's: the DOS path mapping
// (case, drive roots) looks folders up with the rights the walk to the file itself has at the
// same step, so a folder only root may read, reached through the account's link, is never
// listed as root: its names stay out of root's messages, and the run says what the account it
// acted as could not reach, as the open of a file there would. Needs root (to give files
// away), and skips without it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_run.h"
#include "harness.h"
#include "tests/support/other_account.h"

namespace e2e {
namespace {

using test_support::GiveTree;
using test_support::NobodyGid;
using test_support::NobodyUid;
using test_support::ReachableFolder;
using test_support::ReadFileBytes;

namespace fs = std::filesystem;

struct HiddenCase {
  const char* name;
  bool usersFolder;    // the link stands for MSGBASE (else for RA itself)
  const char* hidden;  // the name the mapping would match in the hidden folder
  mode_t mode;         // the hidden folder's: no entry (0700), or only no listing (0711)
  const char* asked;   // the name whose look-up the account was refused below the link, or
                       // empty for the linked folder's own listing
};

void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenFolderTest : public testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenFolderTest, IsNotListedAsRoot) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the test gives the BBS's link to another account and runs "
                    "the program as root over it";
  }
  const HiddenCase& c = GetParam();
  ReachableFolder reach;
  if (!reach.Ok()) GTEST_SKIP() << "no folder another account can reach: " << reach.Error();
  test_support::SampleBbs bbs(-1, reach.Path());
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  // The folder the link stands for moves into a folder only root may read, its file renamed
  // to a case the mapping would match there.
  const std::string linked = c.usersFolder ? bbs.Ra() + "/MSGBASE" : bbs.Ra();
  const std::string file = c.usersFolder ? "USERS.BBS" : "CONFIG.RA";
  const std::string hidden = reach.Path() + "/root-only";
  ASSERT_EQ(::mkdir(hidden.c_str(), 0755), 0);
  fs::rename(linked, hidden + "/bbs");
  fs::rename(hidden + "/bbs/" + file, hidden + "/bbs/" + c.hidden);
  if (c.usersFolder) {
    // CONFIG.RA root's, along a path only root controls: the run is root's up to the link.
    ASSERT_EQ(::chmod(bbs.Root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(bbs.Ra().c_str(), 0755), 0);
  } else {
    ASSERT_EQ(GiveTree(bbs.Root(), NobodyUid, NobodyGid), "");
  }
  ASSERT_EQ(::symlink((hidden + "/bbs").c_str(), linked.c_str()), 0);
  ASSERT_EQ(::lchown(linked.c_str(), NobodyUid, NobodyGid), 0);
  ASSERT_EQ(GiveTree(hidden, 0, 0), "");
  ASSERT_EQ(::chmod((hidden + "/bbs").c_str(), c.mode), 0);
  const std::vector<std::uint8_t> before = ReadFileBytes(hidden + "/bbs/" + c.hidden);

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"where"}, {"-q", "add", "100"}}) {
    const Outcome o = RunProgram({args, {{"RA", bbs.Ra()}}, "", false});
    EXPECT_EQ(o.code, 1) << o.err;
    // What root would have found there is named nowhere.
    EXPECT_EQ(o.err.find(c.hidden), std::string::npos) << o.err;
    const std::string asked = *c.asked == '\0' ? linked : linked + "/" + c.asked;
    EXPECT_NE(o.err.find(asked + ": Permission denied (a run as root acted as nobody (uid "
                                 "65534), who cannot reach " + hidden + "/bbs)"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("Set RA"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Total users"), std::string::npos) << o.out;
  }
  EXPECT_TRUE(ReadFileBytes(hidden + "/bbs/" + c.hidden) == before);
}

INSTANTIATE_TEST_SUITE_P(
    ThroughTheAccountsLink, HiddenFolderTest,
    testing::Values(HiddenCase{"ConfigNoEntry", false, "config.ra", 0700, "Config.ra"},
                    HiddenCase{"ConfigNoListing", false, "config.ra", 0711, ""},
                    HiddenCase{"UsersNoEntry", true, "users.bbs", 0700, "USERS.BBS"}),
    [](const testing::TestParamInfo<HiddenCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
