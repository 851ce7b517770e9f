// Passes taken back in any order. Whatever order the passes are undone in by ID, a plain undo
// repeated until it finds nothing left brings every record back to what it held before the
// first pass: each undo restores a record only where it holds what its pass wrote, and never a
// record an earlier undo of the same pass restored, so each record walks back along the values
// the passes wrote, each step at most once, and can only come to rest at its first value.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/journal/journal.h"
#include "app/pass/walk.h"
#include "app/undo/undo_target.h"
#include "app/undo/undo_walk.h"
#include "pass_fixture.h"
#include "scratch_tree.h"

namespace {

using app::CreditOperation;
using app::CreditRule;

class NoListing final : public app::ListingSink {
 public:
  void Listed(std::int64_t, const app::UserRecord&) override {}
};

// No flushes: these tests are about which records an undo restores, not about power cuts, and
// hundreds of walks have to stay within a few seconds on a loaded machine.
class UnflushedRecordIo final : public app::RecordIo {
 public:
  app::IoOutcome SyncData(int) override { return {}; }
};
class UnflushedJournalIo final : public app::JournalIo {
 public:
  int Sync(int) override { return 0; }
  int SyncFolder(int) override { return 0; }
};

struct Step {
  enum Kind { Pass, UndoId, UndoPlain, Bbs } kind;
  CreditRule rule{};       // Pass
  int pass = 0;            // UndoId: which pass, from 0 in the order they ran
  std::int64_t record = 0;  // Bbs: the BBS writes credit into this record
  std::int32_t credit = 0;
};

class UndoOrder : public ::testing::Test {
 protected:
  UndoOrder() {
    env_ = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_STATE_HOME") return tree_.path("state");
      return std::nullopt;
    };
  }

  void Start(const std::vector<std::int32_t>& credits) {
    std::filesystem::remove_all(tree_.path("UCUNDO"));
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < credits.size(); ++i) {
      const app::UserRecord r =
          pass_fixture::FixtureRecord(i, "USER " + std::to_string(i + 1), credits[i]);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    tree_.file("USERS.BBS", bytes);
    ids_.clear();
  }
  std::string Path() const { return tree_.path("USERS.BBS"); }
  std::vector<std::int32_t> Credits() const { return pass_fixture::CreditsInFile(Path()); }

  // A pass; its ID is kept when it changed a credit (else it kept no journal).
  void Pass(const CreditRule& rule) {
    app::OpenResult opened = app::OpenExistingReadWrite(Path());
    ASSERT_EQ(opened.error, "");
    app::JournalCreation journal =
        app::StartJournal(env_, Path(), opened.fd.get(), rule, journalIo_);
    ASSERT_TRUE(journal.ok()) << journal.error;
    app::WalkOptions options;
    options.observer = journal.journal.get();
    NoListing sink;
    const app::PassResult result =
        app::WalkUserFile(std::move(opened.fd), rule, sink, io_, {}, options);
    ASSERT_TRUE(result.ok());
    if (!journal.journal->discarded()) ids_.push_back(journal.journal->id());
  }

  app::UndoOutcome Undo(const std::string& id) {
    app::OpenResult opened = app::OpenExistingReadWrite(Path());
    EXPECT_EQ(opened.error, "");
    NoListing sink;
    app::UndoChoice choice;
    choice.id = id;
    app::UndoOutcome outcome = app::UndoPass(std::move(opened.fd), Path(), env_, sink, io_,
                                             journalIo_, {}, {}, true, choice);
    if (outcome.succeeded()) ExpectEveryRecordHoldsItsBeforeCredit(outcome.reverted);
    return outcome;
  }

  // An undo that says it went through: each record of its pass holds the pass's before-credit.
  void ExpectEveryRecordHoldsItsBeforeCredit(const app::JournalInfo& pass) {
    const app::JournalOpen journal = app::OpenJournal(pass.path);
    ASSERT_TRUE(journal.ok()) << journal.error;
    const std::vector<std::int32_t> now = Credits();
    for (std::int64_t i = 0; i < journal.view.size(); ++i) {
      const app::JournalEntry entry = journal.view.entry(i);
      EXPECT_EQ(now[static_cast<std::size_t>(entry.number - 1)], entry.oldCredit)
          << "record " << entry.number << " of pass " << pass.id() << ", an undo of it exited 0";
    }
  }

  void SetCredit(std::int64_t record, std::int32_t credit) {
    std::vector<std::uint8_t> bytes;
    {
      std::ifstream in(Path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    app::UserRecord r;
    const std::size_t at = static_cast<std::size_t>(record - 1) * app::UserRecordSize;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), r.size(), r.begin());
    app::SetUserCredit(r, credit);
    std::copy(r.begin(), r.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    tree_.file("USERS.BBS", bytes);  // in place: the same inode and size
  }

  // Runs the steps, then plain undo until there is nothing to undo.
  void Run(const std::vector<Step>& steps) {
    Steps(steps);
    if (!HasFatalFailure()) UndoUntilNothingIsLeft();
  }
  void Steps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::Pass: Pass(step.rule); break;
        case Step::UndoId:
          // A pass that changed no credit kept no journal: there is no ID to give.
          if (static_cast<std::size_t>(step.pass) < ids_.size()) {
            Undo(ids_[static_cast<std::size_t>(step.pass)]);
          }
          break;
        case Step::UndoPlain: Undo({}); break;
        case Step::Bbs: SetCredit(step.record, step.credit); break;
      }
      if (HasFatalFailure()) return;
    }
  }
  // The number of plain undos is bounded: each restores at least one record, and each record
  // at most once per pass.
  void UndoUntilNothingIsLeft() {
    const std::size_t bound = ids_.size() * Credits().size() + 1;
    for (std::size_t n = 0; n <= bound; ++n) {
      const app::UndoOutcome outcome = Undo({});
      if (outcome.nothingToUndo) return;
      ASSERT_TRUE(outcome.ok()) << outcome.error;
      ASSERT_GT(outcome.tally.restored, 0)
          << "a plain undo took a pass it could restore nothing of";
    }
    ADD_FAILURE() << "plain undo never ran out of passes to take back";
  }

  apptest::ScratchTree tree_;
  app::EnvLookup env_;
  UnflushedRecordIo io_;
  UnflushedJournalIo journalIo_;
  std::vector<std::string> ids_;  // the passes that kept a journal, in the order they ran
};

Step P(CreditOperation operation, std::int32_t amount = 0) {
  return {Step::Pass, {operation, amount}};
}
Step Id(int pass) { return {Step::UndoId, {}, pass}; }
Step Plain() { return {Step::UndoPlain}; }
Step Bbs(std::int64_t record, std::int32_t credit) { return {Step::Bbs, {}, 0, record, credit}; }

constexpr CreditOperation Add = CreditOperation::Add;
constexpr CreditOperation Sub = CreditOperation::Subtract;
constexpr CreditOperation Limit = CreditOperation::Limit;
constexpr CreditOperation FixZero = CreditOperation::FixZero;

TEST_F(UndoOrder, SequencesEndWithTheOriginalFile) {
  // Credits near the operations' edges, so that passes write values others wrote before.
  const std::vector<std::int32_t> original = {99999, 19998, 0, -3, 5, 20001, 1, 20000, 7, -1};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    // The BBS's own writes, which stay: record (from 1) and credit; all else is the original.
    std::vector<std::pair<std::int64_t, std::int32_t>> kept = {};
  };
  const Case cases[] = {
      {"newest first", {P(Add, 5), P(Limit, 20000), P(FixZero)}},
      {"an add taken back before the limit that capped some of its records",
       {P(Add, 5), P(Limit, 20000), Id(0)}},
      {"an add taken back after a subtract brought every record back",
       {P(Add, 5), P(Sub, 5), Id(0)}},
      {"the same, then the subtract by ID and the add again",
       {P(Add, 5), P(Sub, 5), Id(0), Id(1), Id(0)}},
      {"oldest first", {P(Add, 2), P(Sub, 7), P(FixZero), P(Add, 5), Id(0), Id(1), Id(2), Id(3)}},
      {"a value written again by a later pass",
       {P(Add, 5), P(Sub, 10), P(Add, 10), Id(0), Plain(), Id(1)}},
      {"the middle pass first, twice", {P(Limit, 5), P(Add, 1), P(Limit, 3), Id(1), Id(1)}},
      {"a plain undo between", {P(Sub, 1), P(FixZero), P(Add, 1), Plain(), Id(0)}},
      {"the BBS changed a record after the passes",
       {P(Add, 5), P(Limit, 20000), Bbs(2, 777777), Id(0)},
       {{2, 777777}}},
      {"the BBS changed a record between the passes",
       {P(Add, 5), Bbs(4, 555555), P(Sub, 2), Id(0)},
       {{4, 555555}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(original);
    Run(c.steps);
    if (HasFatalFailure()) return;
    std::vector<std::int32_t> expected = original;
    for (const auto& [record, credit] : c.kept) {
      expected[static_cast<std::size_t>(record - 1)] = credit;
    }
    EXPECT_EQ(Credits(), expected);
  }
}

// The first example in counts: an add taken back by ID while a limit that ran after it
// still caps three of its records. Those are changed since and stay pending; once the limit is
// undone they hold what the add wrote again, and the add's next undo restores them, and only
// them: the records its first undo restored are never restored again.
TEST_F(UndoOrder, RecordsLeftAloneStayThePasssToRestoreLater) {
  const std::vector<std::int32_t> original = {19999, 100, 19998, 20000, 7};
  Start(original);
  Pass({Add, 5});
  Pass({Limit, 20000});
  const app::UndoOutcome first = Undo(ids_[0]);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.tally.restored, 2);
  EXPECT_EQ(first.tally.alreadyRestored, 0);
  EXPECT_EQ(first.tally.changedSince, 3);
  EXPECT_FALSE(first.succeeded());
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{20000, 100, 20000, 20000, 7}));

  // The limit, its records capped: a plain undo takes it, the newest with records to restore.
  const app::UndoOutcome limit = Undo({});
  ASSERT_TRUE(limit.ok()) << limit.error;
  EXPECT_EQ(limit.reverted.id(), ids_[1]);
  EXPECT_TRUE(limit.succeeded());
  // Then the add, partly undone, again: the three pending records, nothing else.
  const app::UndoOutcome again = Undo({});
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.reverted.id(), ids_[0]);
  EXPECT_EQ(again.tally.restored, 3);
  EXPECT_EQ(again.tally.alreadyRestored, 2);
  EXPECT_EQ(again.tally.changedSince, 0);
  EXPECT_TRUE(again.succeeded());
  EXPECT_EQ(Credits(), original);
  EXPECT_TRUE(Undo({}).nothingToUndo);
  const app::UndoOutcome refused = Undo(ids_[0]);
  EXPECT_NE(refused.error.find("has already been undone"), std::string::npos) << refused.error;
}

// Add 5, subtract 5, then the add by ID: every record holds the add's before-credit, but the
// subtract put it there. Changed since, not already restored: a success for the file, and the
// add stays pending until the subtract is undone.
TEST_F(UndoOrder, ABeforeCreditPutThereByAnotherPassIsChangedSince) {
  const std::vector<std::int32_t> original = {10, 20, 30};
  Start(original);
  Pass({Add, 5});
  Pass({Sub, 5});
  const app::UndoOutcome add = Undo(ids_[0]);
  ASSERT_TRUE(add.ok()) << add.error;
  EXPECT_EQ(add.tally.alreadyRestored, 0);
  EXPECT_EQ(add.tally.changedSince, 3);
  EXPECT_EQ(add.tally.holdingBefore, 3);
  EXPECT_TRUE(add.succeeded()) << "every record holds the add's before-credit";
  // Nothing of it was restored: not marked.
  const auto passOf = [&](const std::string& id) {
    app::OpenResult opened = app::OpenExistingReadOnly(Path());
    const app::UsersFileIdentityResult identity = app::IdentifyUsersFile(Path(), opened.fd.get());
    for (const app::JournalInfo& info :
         app::ListJournals(tree_.path("UCUNDO"), identity.identity).journals) {
      if (info.id() == id) return info;
    }
    ADD_FAILURE() << "no journal " << id;
    return app::JournalInfo{};
  };
  EXPECT_EQ(passOf(ids_[0]).header.flags & (app::JournalUndone | app::JournalPartlyUndone), 0u);
  EXPECT_EQ(Credits(), original);

  const app::UndoOutcome subtract = Undo({});
  EXPECT_EQ(subtract.reverted.id(), ids_[1]);
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{15, 25, 35}));
  const app::UndoOutcome again = Undo({});
  EXPECT_EQ(again.reverted.id(), ids_[0]);
  EXPECT_EQ(again.tally.restored, 3);
  EXPECT_EQ(Credits(), original);
  EXPECT_TRUE(app::FullyUndone(passOf(ids_[0]).header));
  EXPECT_TRUE(app::FullyUndone(passOf(ids_[1]).header));
}

// Random files and random sequences of two to five passes, some taken back by ID in a random
// order, the rest by plain undo. USERCREDIT_UNDO_ORDER_SEED and USERCREDIT_UNDO_ORDER_TRIALS
// run it by hand with another seed and more trials.
TEST_F(UndoOrder, RandomSequencesEndWithTheOriginalFile) {
  const char* seedText = std::getenv("USERCREDIT_UNDO_ORDER_SEED");
  const char* trialsText = std::getenv("USERCREDIT_UNDO_ORDER_TRIALS");
  const unsigned seed =
      seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 31u;
  const int trials = trialsText != nullptr ? std::atoi(trialsText) : 40;
  std::mt19937 random(seed);
  const auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::int32_t values[] = {-3, -1, 0, 1, 2, 5, 7, 19998, 20000, 20001, 99999};
  const std::int32_t amounts[] = {1, 2, 5, 20000};
  int differing = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", trial " + std::to_string(trial));
    std::vector<std::int32_t> original(static_cast<std::size_t>(pick(3, 12)));
    for (std::int32_t& credit : original) credit = values[pick(0, std::size(values) - 1)];
    Start(original);
    std::vector<Step> steps;
    const int passes = pick(2, 5);
    for (int i = 0; i < passes; ++i) {
      const auto operation = static_cast<CreditOperation>(pick(1, 4));
      const std::int32_t amount = amounts[pick(0, operation == Limit ? 3 : 2)];
      steps.push_back(P(operation, operation == FixZero ? 0 : amount));
    }
    // Some of the passes that kept a journal by ID, in a random order, one maybe twice.
    std::vector<int> order;
    for (int i = 0; i < passes; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), random);
    order.resize(static_cast<std::size_t>(pick(0, static_cast<int>(order.size()))));
    if (!order.empty() && pick(0, 1) == 1) order.push_back(order.front());
    for (const int pass : order) steps.push_back(Id(pass));
    Run(steps);
    if (HasFatalFailure()) return;
    if (Credits() != original) ++differing;
    EXPECT_EQ(Credits(), original);
  }
  if (seedText != nullptr || trialsText != nullptr) {
    std::printf("seed %u: %d of %d trials ended with another file than the original\n", seed,
                differing, trials);
  }
}

}  // namespace
