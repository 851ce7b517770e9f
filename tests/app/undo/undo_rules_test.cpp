#include "app/undo/undo_rules.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/pass/credit_rules.h"
#include "app/pass/write_observer.h"

namespace {

using app::CreditOperation;
using app::CreditRule;
using app::JournalEntry;
using app::UndoAction;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// A journal held in memory: what a pass tells it, readable as an undo reads a journal.
class MemoryJournal final : public app::WriteObserver, public app::JournalEntries {
 public:
  int BeforeWrite(std::span<const app::RecordChange> run) override {
    for (const app::RecordChange& c : run) entries_.push_back({c.number, c.before, c.after});
    return 0;
  }
  void Tell(std::int64_t number, std::int32_t before, std::int32_t after) {
    const app::RecordChange change{number, before, after};
    BeforeWrite(std::span<const app::RecordChange>(&change, 1));
  }
  std::int64_t size() const override { return static_cast<std::int64_t>(entries_.size()); }
  JournalEntry entry(std::int64_t index) const override {
    return entries_[static_cast<std::size_t>(index)];
  }

 private:
  std::vector<JournalEntry> entries_;
};

// A walk's contract over plain credits: records in order, each selected one told to the
// journal before it is written.
void Pass(std::vector<std::int32_t>& credits, const CreditRule& rule, MemoryJournal& journal) {
  for (std::size_t i = 0; i < credits.size(); ++i) {
    if (!app::Selects(rule, credits[i])) continue;
    const std::int32_t next = app::Apply(rule, credits[i]).credit;
    journal.Tell(static_cast<std::int64_t>(i + 1), credits[i], next);
    credits[i] = next;
  }
}

// earlier: the journals of the undos of the same pass before this one, each run to its end.
app::UndoTally Undo(std::vector<std::int32_t>& credits, const app::JournalEntries& journal,
                    MemoryJournal* undoJournal = nullptr,
                    const std::vector<const MemoryJournal*>& earlier = {}) {
  std::vector<app::OwnRestores::Journal> own;
  for (const MemoryJournal* undo : earlier) own.push_back({undo, {undo->size(), undo->size()}});
  const app::OwnRestores restores(std::move(own));
  app::UndoRule rule(journal, {}, &restores);
  for (std::size_t i = 0; i < credits.size(); ++i) {
    const std::int64_t number = static_cast<std::int64_t>(i + 1);
    if (const std::optional<std::int32_t> back = rule.Decide(number, credits[i], 0)) {
      if (undoJournal) undoJournal->Tell(number, credits[i], *back);
      credits[i] = *back;
    }
  }
  return rule.tally();
}

const std::vector<std::int32_t> kCredits = {0,  -5, 1,    100, 20000, 20001, kMax,
                                            kMin, 7, -1, 99999, 50,   kMax - 3, kMin + 2};

TEST(Undo, DecisionPerRecord) {
  struct Case {
    JournalEntry entry;
    std::int32_t credit;
    UndoAction action;
  };
  const Case cases[] = {
      {{1, 5, 105}, 105, UndoAction::Restore},
      {{1, 5, 105}, 5, UndoAction::AlreadyRestored},
      {{1, 5, 105}, 106, UndoAction::ChangedSince},
      {{1, 5, 105}, 0, UndoAction::ChangedSince},
      {{1, kMax, kMax}, kMax, UndoAction::AlreadyRestored},  // a saturated Add rewrote it as it was
      {{1, kMin, 1}, 1, UndoAction::Restore},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::DecideUndo(c.entry, c.credit), c.action)
        << c.entry.oldCredit << " -> " << c.entry.newCredit << " now " << c.credit;
  }
}

TEST(Undo, EveryOperationIsTakenBackExactly) {
  const CreditRule rules[] = {
      {CreditOperation::FixZero, 0},   {CreditOperation::Add, 0},
      {CreditOperation::Add, 250},     {CreditOperation::Add, 99999},
      {CreditOperation::Subtract, 1},  {CreditOperation::Subtract, 99999},
      {CreditOperation::Limit, 0},     {CreditOperation::Limit, 20000},
  };
  for (const CreditRule& rule : rules) {
    SCOPED_TRACE(std::string(app::OperationName(rule.operation)) + " " +
                 std::to_string(rule.amount));
    std::vector<std::int32_t> credits = kCredits;
    MemoryJournal journal;
    Pass(credits, rule, journal);
    MemoryJournal undoJournal;
    const app::UndoTally tally = Undo(credits, journal, &undoJournal);
    EXPECT_EQ(credits, kCredits);
    EXPECT_EQ(tally.changedSince, 0);
    EXPECT_EQ(tally.restored + tally.alreadyRestored, journal.size());
    EXPECT_EQ(undoJournal.size(), tally.restored);
    // Undone again (a stopped undo run a second time): nothing left to do, as the first
    // undo's journal says.
    const app::UndoTally again = Undo(credits, journal, nullptr, {&undoJournal});
    EXPECT_EQ(credits, kCredits);
    EXPECT_EQ(again.restored, 0);
    EXPECT_EQ(again.alreadyRestored, journal.size());
  }
}

TEST(Undo, StoppedUndoRunAgainFinishesTheJob) {
  std::vector<std::int32_t> credits = kCredits;
  MemoryJournal journal;
  Pass(credits, {CreditOperation::Add, 10}, journal);
  // The first undo got through half the file.
  std::vector<std::int32_t> firstHalf(credits.begin(), credits.begin() + 7);
  MemoryJournal first;
  Undo(firstHalf, journal, &first);
  std::copy(firstHalf.begin(), firstHalf.end(), credits.begin());
  const app::UndoTally tally = Undo(credits, journal, nullptr, {&first});
  EXPECT_EQ(credits, kCredits);
  EXPECT_EQ(tally.alreadyRestored, 7);
  EXPECT_EQ(tally.restored, static_cast<std::int64_t>(kCredits.size()) - 7);
}

TEST(Undo, RecordChangedSinceIsLeftAloneAndListed) {
  std::vector<std::int32_t> credits = {10, 20, 30, 40};
  MemoryJournal journal;
  Pass(credits, {CreditOperation::Add, 5}, journal);
  credits[1] = 777;  // the BBS changed user 2 after the pass
  credits[3] = 10;   // and user 4, to what happens to be user 1's old credit
  const app::UndoTally tally = Undo(credits, journal);
  EXPECT_EQ(credits, (std::vector<std::int32_t>{10, 777, 30, 10}));
  EXPECT_EQ(tally.restored, 2);
  EXPECT_EQ(tally.changedSince, 2);
  EXPECT_EQ(tally.changed, (std::vector<app::ChangedRecord>{{2, 25, 777, {}}, {4, 45, 10, {}}}));
}

TEST(Undo, OnlyTheRecordsTheJournalNamesAreTouched) {
  std::vector<std::int32_t> credits = {50000, 5, 30000, 7, 20001};
  MemoryJournal journal;
  Pass(credits, {CreditOperation::Limit, 20000}, journal);
  ASSERT_EQ(journal.size(), 3);
  // Records the pass did not select hold what the pass wrote into others: still untouched.
  credits[1] = 20000;
  credits[3] = 20000;
  const app::UndoTally tally = Undo(credits, journal);
  EXPECT_EQ(credits, (std::vector<std::int32_t>{50000, 20000, 30000, 20000, 20001}));
  EXPECT_EQ(tally.restored, 3);
}

// A pass that ended part way (stopped, a write failed) says how far it got: records from
// there on were never written by it, whatever they hold now. The first one it never reached
// is the edge: not reached even when the BBS changed it since, or gave it the very credit the
// pass would have written; the last one it reached is the pass's to take back.
TEST(Undo, TheFirstRecordAStoppedPassNeverReachedIsNotReached) {
  std::vector<std::int32_t> passed = {10, 20, 30, 40, 50};
  MemoryJournal journal;
  Pass(passed, {CreditOperation::Add, 5}, journal);
  ASSERT_EQ(journal.size(), 5);
  const app::UndoReach reach{2, true};  // records 1 and 2 written, then the pass stopped
  const struct {
    const char* what;
    std::int32_t third;  // record 3 now
  } cases[] = {
      {"as the pass found it", 30},
      {"changed by the BBS since", 777},
      {"given the credit the pass would have written", 35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int32_t> credits = {15, 25, c.third, 40, 50};
    app::UndoRule rule(journal, reach);
    for (std::size_t i = 0; i < credits.size(); ++i) {
      const std::int64_t number = static_cast<std::int64_t>(i + 1);
      const std::optional<std::int32_t> plan = rule.Plan(number, credits[i], 0);
      const std::optional<std::int32_t> back = rule.Decide(number, credits[i], 0);
      EXPECT_EQ(plan, back) << "record " << number << ": the plan and the undo differ";
      if (back) credits[i] = *back;
    }
    EXPECT_EQ(credits, (std::vector<std::int32_t>{10, 20, c.third, 40, 50}));
    EXPECT_EQ(rule.tally().restored, 2);
    EXPECT_EQ(rule.tally().notReached, 3);
    EXPECT_EQ(rule.tally().changedSince, 0);
    EXPECT_EQ(rule.tally().alreadyRestored, 0);
  }
}

// How far an earlier undo of the pass got, by its journal: all it reached when it ran to its
// end; when it ended on a failed write, maybe not the last; killed, maybe any after its bound.
TEST(Undo, AnEarlierUndoIsTrustedAsFarAsItsJournalSays) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::uint64_t rewritten;
    std::uint64_t reached;
    app::OwnUndoReach reach;
  };
  const Case cases[] = {
      {"ran to its end", app::JournalRanToEnd, 5, 5, {5, 5}},
      {"ended on a failed write", 0, 3, 3, {2, 3}},
      {"ended before writing", 0, 0, 0, {0, 0}},
      {"killed", 0, app::JournalRewrittenUnknown, 2, {2, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::JournalHeader undo;
    undo.kind = app::JournalKind::Undo;
    undo.flags = c.flags;
    undo.rewritten = c.rewritten;
    undo.reached = c.reached;
    const app::OwnUndoReach reach = app::OwnReachOf(undo, 5);
    EXPECT_EQ(reach.sure, c.reach.sure);
    EXPECT_EQ(reach.maybeEnd, c.reach.maybeEnd);
  }
}

// A record an earlier undo surely restored is never restored again, whatever it holds; one a
// killed undo may have restored counts as restored where it holds the old credit. The rest are
// the pass's to restore, or pending; history counts those from the journals alone.
TEST(Undo, AnEarlierUndosRecordsAreNotRestoredTwice) {
  std::vector<std::int32_t> credits = {10, 20, 30, 40, 50};
  MemoryJournal pass;
  Pass(credits, {CreditOperation::Add, 5}, pass);
  MemoryJournal killed;  // planned records 1 to 4, wrote 1 for sure and maybe 2 to 4
  for (std::int32_t n = 1; n <= 4; ++n) killed.Tell(n, 10 * n + 5, 10 * n);
  // 1 restored by it, then given what the pass wrote again by a later pass; 2 restored by it;
  // 3 not reached by it; 4 set to 15 since; 5 untouched.
  credits = {15, 20, 35, 15, 55};
  const app::OwnRestores own({{&killed, {1, 4}}});
  EXPECT_EQ(app::PendingRecords(pass, {5, true}, own), 4);
  app::UndoRule rule(pass, {5, true}, &own);
  std::vector<std::optional<std::int32_t>> backs;
  for (std::size_t i = 0; i < credits.size(); ++i) {
    backs.push_back(rule.Decide(static_cast<std::int64_t>(i + 1), credits[i], 0));
  }
  EXPECT_EQ(backs, (std::vector<std::optional<std::int32_t>>{std::nullopt, std::nullopt, 30,
                                                               std::nullopt, 50}));
  EXPECT_EQ(rule.tally().alreadyRestored, 2);
  EXPECT_EQ(rule.tally().restored, 2);
  EXPECT_EQ(rule.tally().changedSince, 1);
  EXPECT_EQ(rule.tally().astray, 2) << "record 1 holds the pass's credit, 4 another";
}

// What an undo picks from the history, newest first.
struct Info {
  std::string name;
  app::JournalHeader header;
};

Info Journal(std::string name, app::JournalKind kind, bool undone) {
  Info info{std::move(name), {}};
  info.header.kind = kind;
  if (undone) info.header.flags = app::JournalUndone;
  return info;
}

TEST(Undo, PicksTheNewestPassNotYetUndoneAndNeverAnUndo) {
  using K = app::JournalKind;
  struct Case {
    const char* what;
    std::vector<Info> history;
    const char* picked;  // nullptr: none
  };
  const Case cases[] = {
      {"nothing kept", {}, nullptr},
      {"the newest pass", {Journal("c", K::Pass, false), Journal("b", K::Pass, false)}, "c"},
      {"after one undo, the pass before",
       {Journal("u1", K::Undo, false), Journal("c", K::Pass, true), Journal("b", K::Pass, false)},
       "b"},
      {"after two undos, the third",
       {Journal("u2", K::Undo, false), Journal("u1", K::Undo, false), Journal("c", K::Pass, true),
        Journal("b", K::Pass, true), Journal("a", K::Pass, false)},
       "a"},
      {"all undone", {Journal("u", K::Undo, false), Journal("a", K::Pass, true)}, nullptr},
      {"only undos", {Journal("u", K::Undo, false)}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Info* picked = app::PickJournalToUndo(c.history);
    if (c.picked == nullptr) {
      EXPECT_EQ(picked, nullptr);
    } else {
      ASSERT_NE(picked, nullptr);
      EXPECT_EQ(picked->name, c.picked);
    }
  }
}

TEST(Undo, TwoUndosRevertTwoPassesInOrder) {
  const std::vector<std::int32_t> start = {0, 10, 30000, -4};
  std::vector<std::int32_t> credits = start;
  MemoryJournal first;
  Pass(credits, {CreditOperation::FixZero, 0}, first);
  const std::vector<std::int32_t> afterFirst = credits;
  MemoryJournal second;
  Pass(credits, {CreditOperation::Limit, 5}, second);

  std::vector<Info> history = {Journal("second", app::JournalKind::Pass, false),
                               Journal("first", app::JournalKind::Pass, false)};
  const auto undoNext = [&] {
    Info* picked = const_cast<Info*>(app::PickJournalToUndo(history));
    ASSERT_NE(picked, nullptr);
    const app::UndoTally tally = Undo(credits, picked->name == "second" ? second : first);
    EXPECT_EQ(tally.changedSince, 0);
    picked->header.flags |= app::JournalUndone;
    history.insert(history.begin(), Journal("undo of " + picked->name, app::JournalKind::Undo, false));
  };
  undoNext();
  EXPECT_EQ(credits, afterFirst);
  undoNext();
  EXPECT_EQ(credits, start);
  EXPECT_EQ(app::PickJournalToUndo(history), nullptr);
}

TEST(Undo, UsersFileThatIsNotTheJournalsIsRefusedNamingBoth) {
  app::JournalHeader header;
  header.usersFile = {"/srv/ra/USERS.BBS", 2049, 131, 2032};
  struct Case {
    const char* what;
    app::UsersFileIdentity now;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {"the same file", {"/srv/ra/USERS.BBS", 2049, 131, 2032}, nullptr},
      {"the same file reached by another path", {"/bbs/USERS.BBS", 2049, 131, 2032}, nullptr},
      {"another inode", {"/srv/ra/USERS.BBS", 2049, 132, 2032}, "has been replaced by another file"},
      {"another device", {"/srv/ra/USERS.BBS", 2050, 131, 2032}, "has been replaced by another file"},
      {"another size", {"/srv/ra/USERS.BBS", 2049, 131, 3048}, "has changed size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string problem = app::CheckUndoTarget(header, "j.journal", c.now);
    if (c.reason == nullptr) {
      EXPECT_EQ(problem, "");
      continue;
    }
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    EXPECT_NE(problem.find("j.journal"), std::string::npos) << problem;
    EXPECT_NE(problem.find("/srv/ra/USERS.BBS (device 2049, inode 131, 2032 bytes)"),
              std::string::npos)
        << problem;
    const std::string nowText = c.now.path + " (device " + std::to_string(c.now.device) +
                                ", inode " + std::to_string(c.now.inode) + ", " +
                                std::to_string(c.now.size) + " bytes)";
    EXPECT_NE(problem.find(nowText), std::string::npos) << problem;
  }
}

TEST(Undo, HistoryLinesSayWhatRanAndHowItEnded) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::int64_t t = 1738367999LL * 1000000000 + 999999999;  // 2025-01-31 23:59:59.999 UTC
  app::JournalHeader pass;
  pass.rule = {CreditOperation::Add, 100};
  pass.timeNs = t;
  pass.flags = app::JournalRanToEnd;
  pass.seed = 0x3f2a9c01;
  app::JournalHeader stoppedUndone = pass;
  stoppedUndone.rule = {CreditOperation::FixZero, 0};
  stoppedUndone.flags = app::JournalUndone;
  app::JournalHeader partly = pass;
  partly.flags = app::JournalRanToEnd | app::JournalPartlyUndone;
  app::JournalHeader unjournalled = pass;
  unjournalled.kind = app::JournalKind::Unjournalled;
  app::JournalHeader undo = pass;
  undo.kind = app::JournalKind::Undo;
  undo.rule = {CreditOperation::Limit, 20000};
  undo.seed = 0xabcdef12;
  undo.revertsSeed = 0x00000a0b;
  undo.reverts = "20250131-235959-000000001-7.journal";
  EXPECT_EQ(app::HistoryLine(pass, 1234),
            "3f2a9c01\t2025-01-31T23:59:59+00:00\tadd 100\t1234 records rewritten\tran to its end"
            "\tnot undone");
  EXPECT_EQ(app::HistoryLine(stoppedUndone, 1),
            "3f2a9c01\t2025-01-31T23:59:59+00:00\tfix-zero\t1 record rewritten\tstopped part way"
            "\tundone");
  EXPECT_EQ(app::HistoryLine(partly, 7).substr(app::HistoryLine(partly, 7).rfind('\t')),
            "\tpartly undone");
  EXPECT_EQ(app::HistoryLine(pass, 3, true),
            "3f2a9c01\t2025-01-31T23:59:59+00:00\tadd 100\t3 records rewritten\trunning"
            "\tnot undone");
  EXPECT_EQ(app::HistoryLine(unjournalled, 12),
            "3f2a9c01\t2025-01-31T23:59:59+00:00\tadd 100 (--no-undo)\t12 records rewritten"
            "\tran to its end\tcannot be undone");
  EXPECT_EQ(app::HistoryLine(undo, 0),
            "abcdef12\t2025-01-31T23:59:59+00:00\tundo of limit 20000\t0 records rewritten"
            "\tran to its end\treverted 00000a0b");
  // The time carries its zone's offset.
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(app::HistoryTime(t), "2025-02-01T00:59:59+01:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  pass.timeNs = -1;  // a clock before 1970 still shows a time
  EXPECT_EQ(app::HistoryTime(pass.timeNs), "1969-12-31T23:59:59+00:00");
}

}  // namespace
