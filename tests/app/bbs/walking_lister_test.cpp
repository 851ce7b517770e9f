#include "app/bbs/walking_lister.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/bbs/dos_path.h"
#include "scratch_tree.h"

namespace {

class WalkingListerTest : public ::testing::Test {
 protected:
  WalkingListerTest() {
    tree_.file("bbs/RA/CONFIG.RA");
    tree_.file("other/RA/SECRET");
    linked_ = ::symlink(tree_.path("bbs").c_str(), tree_.path("link").c_str()) == 0;
  }
  void SetUp() override { ASSERT_TRUE(linked_) << "symlink"; }
  ~WalkingListerTest() override { app::SetAfterFolderOpened({}); }

  // A check that records the steps below the tree and refuses at refuseAt.
  app::StepCheck Recording(std::string refuseAt = {}) {
    return [this, refuseAt](const app::PathStep& step) -> std::string {
      const std::string prefix = tree_.root() + "/";
      if (step.path.rfind(prefix, 0) != 0) return {};
      steps_.push_back(step.path.substr(prefix.size()));
      return steps_.back() == refuseAt ? "refused at " + refuseAt : std::string();
    };
  }

  apptest::ScratchTree tree_;
  bool linked_ = false;
  std::vector<std::string> steps_;
};

// The mapping over the lister finds what the plain one finds, every step shown to the check,
// the link's before anything it leads to.
TEST_F(WalkingListerTest, MapsAsThePlainListerWithEveryStepChecked) {
  app::WalkingLister lister(Recording());
  app::PosixDirectoryLister plain;
  for (const char* dos : {"link/ra/config.ra", "bbs/Ra/Config.Ra", "link/RA/NONE"}) {
    const app::DosPathContext walked{lister, {}, tree_.root(), tree_.root(), 'C'};
    const app::DosPathContext direct{plain, {}, tree_.root(), tree_.root(), 'C'};
    const app::MappedPath got = app::MapDosPath(dos, walked);
    const app::MappedPath want = app::MapDosPath(dos, direct);
    EXPECT_EQ(got.path, want.path) << dos;
    EXPECT_EQ(got.error, want.error) << dos;
  }
  const auto link = std::find(steps_.begin(), steps_.end(), "link");
  ASSERT_NE(link, steps_.end());
  EXPECT_EQ(std::find(steps_.begin(), link, "bbs"), link) << "bbs reached before the link";
  EXPECT_EQ(lister.refusal(), "");
}

// A folder is listed through the descriptor its walk opened: a name swapped after the open
// (the seam) does not turn the listing into the swapped-in folder's.
TEST_F(WalkingListerTest, ListsTheFolderItsWalkOpenedNotItsPathAgain) {
  const std::string ra = tree_.path("bbs/RA"), other = tree_.path("other/RA");
  const std::string aside = tree_.path("aside");
  app::SetAfterFolderOpened([&](const std::string& path) {
    if (path != ra) return;
    std::rename(ra.c_str(), aside.c_str());
    std::rename(other.c_str(), ra.c_str());
  });
  app::WalkingLister lister({});
  const std::optional<std::vector<std::string>> names = lister.List(ra);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, std::vector<std::string>{"CONFIG.RA"});
}

// A look-up below a folder an earlier one reached goes on from its descriptors, as one walk
// does: the folder renamed since is still the one looked in.
TEST_F(WalkingListerTest, GoesOnFromTheFoldersItReached) {
  app::WalkingLister lister({});
  ASSERT_TRUE(lister.IsDirectory(tree_.path("link/RA")));
  ASSERT_EQ(std::rename(tree_.path("bbs").c_str(), tree_.path("gone").c_str()), 0);
  EXPECT_TRUE(lister.Exists(tree_.path("link/RA/CONFIG.RA")));
  EXPECT_FALSE(lister.Exists(tree_.path("link/RA/SECRET")));
  app::WalkingLister fresh({});
  EXPECT_FALSE(fresh.Exists(tree_.path("link/RA/CONFIG.RA")));
}

// The check's refusal stops every look-up: nothing past it, and nothing at all after it, is
// looked at.
TEST_F(WalkingListerTest, ARefusalStopsEveryLookUp) {
  app::WalkingLister lister(Recording("link"));
  EXPECT_FALSE(lister.Exists(tree_.path("link/RA")));
  EXPECT_EQ(lister.refusal(), "refused at link");
  EXPECT_EQ(steps_, std::vector<std::string>{"link"});
  EXPECT_FALSE(lister.IsDirectory(tree_.path("bbs")));
  EXPECT_FALSE(lister.List(tree_.path("bbs")).has_value());
  EXPECT_EQ(steps_, std::vector<std::string>{"link"});
}

}  // namespace
