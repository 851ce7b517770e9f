// The marker of a --no-undo pass kept as best it can be: a flush of it that fails (the journal
// I/O seam) never stops the pass, which the marker's own journal writer would.
#include "app/journal/best_effort_observer.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/bbs/file_system.h"
#include "app/journal/journal.h"
#include "app/pass/walk.h"
#include "pass_fixture.h"
#include "scratch_tree.h"

namespace {

class NoListing final : public app::ListingSink {
 public:
  void Listed(std::int64_t, const app::UserRecord&) override {}
};

// The marker's flush before the first record fails, as on a full disk: its own (the header)
// or its folder's (its name).
class FailingSync final : public app::JournalIo {
 public:
  explicit FailingSync(bool folder) : folder_(folder) {}
  int Sync(int fd) override { return folder_ ? JournalIo::Sync(fd) : ENOSPC; }
  int SyncFolder(int fd) override { return folder_ ? ENOSPC : JournalIo::SyncFolder(fd); }

 private:
  bool folder_;
};

TEST(BestEffortObserver, AMarkerThatCannotBeFlushedNeverStopsThePass) {
  const struct {
    const char* what;
    bool folder;
    bool bestEffort;
  } cases[] = {
      {"the header's flush, as the writer alone takes it", false, false},
      {"the header's flush", false, true},
      {"the folder's flush", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + std::string(c.bestEffort ? ", best effort" : ""));
    apptest::ScratchTree tree;
    const std::string users = tree.path("USERS.BBS");
    {
      std::ofstream out(users, std::ios::binary);
      for (std::size_t i = 0; i < 3; ++i) {
        const app::UserRecord r = pass_fixture::FixtureRecord(i, "User", 10);
        out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
      }
    }
    const app::EnvLookup env = [&tree](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_STATE_HOME") return tree.path("state");
      return std::nullopt;
    };
    const app::CreditRule rule{app::CreditOperation::Add, 5};
    app::OpenResult opened = app::OpenExistingReadWrite(users);
    ASSERT_TRUE(opened.ok()) << opened.error;
    FailingSync io(c.folder);
    app::JournalCreation marker =
        app::StartJournal(env, users, opened.fd.get(), rule, io, nullptr, true);
    ASSERT_TRUE(marker.ok()) << marker.error;
    app::BestEffortObserver bestEffort(*marker.journal);
    // Wrapped, the marker is served as the marker: its window, and no Name checks spent on
    // the records of a pass that keeps no entries.
    EXPECT_EQ(bestEffort.WindowRecords(), marker.journal->WindowRecords());
    EXPECT_FALSE(bestEffort.KeepsNameChecks());
    EXPECT_FALSE(bestEffort.OverlapCommits());
    app::WalkOptions options;
    options.observer = c.bestEffort ? static_cast<app::WriteObserver*>(&bestEffort)
                                    : marker.journal.get();
    NoListing listing;
    app::RecordIo records;
    const app::PassResult result =
        app::WalkUserFile(std::move(opened.fd), rule, listing, records, {}, options);
    if (!c.bestEffort) {
      EXPECT_EQ(result.fault.kind, app::PassFaultKind::Observer);
      EXPECT_EQ(pass_fixture::CreditsInFile(users), (std::vector<std::int32_t>{10, 10, 10}));
      continue;
    }
    EXPECT_TRUE(result.ok()) << result.fault.error;
    EXPECT_EQ(result.changed, 3);
    EXPECT_EQ(pass_fixture::CreditsInFile(users), (std::vector<std::int32_t>{15, 15, 15}));
    EXPECT_EQ(bestEffort.error(), ENOSPC) << "the failure is kept for the pass to tell";
  }
}

}  // namespace
