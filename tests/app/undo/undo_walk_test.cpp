#include "app/undo/undo_walk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/journal/journal.h"
#include "app/pass/walk.h"
#include "app/undo/undo_target.h"
#include "pass_fixture.h"
#include "scratch_tree.h"

namespace {

using app::CreditOperation;
using app::CreditRule;
using app::UserRecord;
using app::UserRecordSize;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t Block = static_cast<std::int64_t>(app::BlockRecords);

// Records whose every byte depends on its place, so that an undo writing anything but
// Credit, or a record at the wrong place, shows.
std::vector<std::uint8_t> FixtureBytes(const std::vector<std::int32_t>& credits,
                                       std::size_t tail) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t n = 0; n < credits.size(); ++n) {
    UserRecord r;
    for (std::size_t i = 0; i < r.size(); ++i) {
      // A step in i adds 29 and a step in n adds 13, modulo 256: byte 0 starts as 3 in the first
      // record and 16 in the second, so neighbouring records differ at the same position. The name
      // and the credit are then laid over this.
      r[i] = static_cast<std::uint8_t>((i * 29 + n * 13 + 3) & 0xFF);
    }
    app::SetUserName(r, "USER " + std::to_string(n + 1));
    app::SetUserCredit(r, credits[n]);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  // Bytes after the last whole record, which a pass and its undo have to leave as they are.
  for (std::size_t i = 0; i < tail; ++i) bytes.push_back(static_cast<std::uint8_t>(0xA0 + i));
  return bytes;
}

// Credits for every rule: zero and negative ones, ones above the limits, ones at the edges of
// the field, spread over more than two blocks so runs cross block boundaries.
std::vector<std::int32_t> FixtureCredits() {
  std::vector<std::int32_t> credits;
  const std::int32_t pattern[] = {0,     -5,    1,        100,  20000, 20001,
                                  kMax,  kMin,  kMax - 3, kMin + 2, 50000, 7};
  // Two full blocks and 17 records more. The pattern has 12 entries, and Limit 20000 picks the 6th
  // and 7th together and the 9th and 11th alone, so the records to rewrite come as runs of
  // different lengths with gaps between them.
  for (std::int64_t i = 0; i < 2 * Block + 17; ++i) {
    credits.push_back(pattern[static_cast<std::size_t>(i) % std::size(pattern)]);
  }
  return credits;
}

std::vector<std::uint8_t> ReadBack(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The walk takes a sink, but these tests judge the file and the journals, so listed records are
// dropped.
class NoListing final : public app::ListingSink {
 public:
  void Listed(std::int64_t, const UserRecord&) override {}
};

class UndoWalk : public ::testing::Test {
 protected:
  UndoWalk() {
    // Answers for XDG_STATE_HOME alone, which keeps the journals inside the scratch tree; History
    // looks for them in its usercredit subfolder.
    env_ = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_STATE_HOME") return tree_.path("state");
      return std::nullopt;
    };
  }

  std::string Users(const std::vector<std::uint8_t>& bytes) {
    tree_.file("USERS.BBS", bytes);
    return tree_.path("USERS.BBS");
  }

  // A pass as the menu and the command line run it: the journal first, then the walk.
  app::PassResult Pass(const std::string& path, const CreditRule& rule) {
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    EXPECT_EQ(opened.error, "");
    // StartJournal uses the descriptor while opened.fd still owns it; the walk below takes
    // ownership, so this call has to come first. The walk gets a bare pointer to the journal,
    // which stays valid because the local variable is destroyed after the walk has returned.
    app::JournalCreation journal =
        app::StartJournal(env_, path, opened.fd.get(), rule, journalIo_);
    EXPECT_TRUE(journal.ok()) << journal.error;
    app::WalkOptions options;
    options.observer = journal.journal.get();
    NoListing sink;
    return app::WalkUserFile(std::move(opened.fd), rule, sink, io_, {}, options);
  }

  // Opens the file afresh, since Pass gave its descriptor away, and learns about the pass from the
  // journal on disk. The default, an empty predicate, asks for no stop.
  app::UndoOutcome Undo(const std::string& path, const app::StopPredicate& stop = {}) {
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    EXPECT_EQ(opened.error, "");
    NoListing sink;
    return app::UndoNewestPass(std::move(opened.fd), path, env_, sink, io_, journalIo_, stop);
  }

  std::vector<app::JournalInfo> History(const std::string& path) {
    app::OpenResult opened = app::OpenExistingReadOnly(path);
    const app::UsersFileIdentityResult id = app::IdentifyUsersFile(path, opened.fd.get());
    return app::ListJournals(tree_.path("UCUNDO"), id.identity).journals;
  }

  void WriteCredit(const std::string& path, std::int64_t number, std::int32_t credit) {
    UserRecord r;
    app::SetUserCredit(r, credit);
    app::UniqueFd fd(::open(path.c_str(), O_WRONLY));
    // Writes the four credit bytes and leaves the rest of the record as it is. Numbers start at 1
    // and a record has 1016 bytes, so user 2's credit goes to 1016 + CreditOffset.
    ASSERT_EQ(::pwrite(fd.get(), r.data() + app::CreditOffset, 4,
                       static_cast<off_t>(static_cast<std::size_t>(number - 1) * UserRecordSize +
                                          app::CreditOffset)),
              4);
  }

  apptest::ScratchTree tree_;
  app::EnvLookup env_;
  app::RecordIo io_;
  app::JournalIo journalIo_;
};

TEST_F(UndoWalk, PassThenUndoLeavesTheFileAsItWas) {
  const CreditRule rules[] = {
      {CreditOperation::FixZero, 0},  {CreditOperation::Add, 0},     {CreditOperation::Add, 99999},
      {CreditOperation::Subtract, 1}, {CreditOperation::Subtract, 99999},
      {CreditOperation::Limit, 0},    {CreditOperation::Limit, 20000},
  };
  const std::vector<std::uint8_t> before = FixtureBytes(FixtureCredits(), 100);
  for (const CreditRule& rule : rules) {
    SCOPED_TRACE(app::OperationText(rule));
    std::filesystem::remove_all(tree_.path("UCUNDO"));
    const std::string path = Users(before);
    const app::PassResult pass = Pass(path, rule);
    ASSERT_TRUE(pass.ok());
    ASSERT_GT(pass.changed, 0);
    const std::vector<app::JournalInfo> afterPass = History(path);
    if (rule.operation == CreditOperation::Add && rule.amount == 0) {
      // Add 0 rewrites every record as it was: no credit changed, so no journal is kept and
      // there is nothing to undo.
      EXPECT_EQ(pass.creditsChanged, 0);
      EXPECT_EQ(ReadBack(path), before);
      EXPECT_TRUE(afterPass.empty());
      EXPECT_TRUE(Undo(path).nothingToUndo);
      continue;
    }
    ASSERT_NE(ReadBack(path), before) << "the pass changed nothing to undo";
    ASSERT_EQ(afterPass.size(), 1u);
    EXPECT_EQ(afterPass[0].entries, pass.changed);
    // A credit at the top of the field that an Add keeps is rewritten, not changed.
    EXPECT_EQ(afterPass[0].changed, pass.creditsChanged);
    EXPECT_TRUE(afterPass[0].header.ranToEnd());

    const app::UndoOutcome undo = Undo(path);
    ASSERT_TRUE(undo.ok()) << undo.error;
    EXPECT_TRUE(undo.complete());
    EXPECT_EQ(undo.markProblem, "");
    EXPECT_EQ(ReadBack(path), before);
    EXPECT_EQ(undo.tally.changedSince, 0);
    EXPECT_EQ(undo.tally.restored + undo.tally.alreadyRestored, pass.creditsChanged);
    EXPECT_EQ(undo.tally.notReached, 0);
    EXPECT_EQ(undo.result.changed, undo.tally.restored);

    const std::vector<app::JournalInfo> history = History(path);
    if (undo.tally.restored == 0) {
      // An undo that rewrote nothing keeps no journal.
      ASSERT_EQ(history.size(), 1u);
      EXPECT_TRUE(history[0].header.undone());
      continue;
    }
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].header.kind, app::JournalKind::Undo);
    EXPECT_EQ(history[0].header.reverts, afterPass[0].name);
    EXPECT_EQ(history[0].entries, undo.tally.restored);
    EXPECT_TRUE(history[0].header.ranToEnd());
    EXPECT_EQ(history[1].name, afterPass[0].name);
    EXPECT_TRUE(history[1].header.undone());
  }
}

TEST_F(UndoWalk, JournalHoldsEachRewrittenRecordWithItsOldAndNewCredit) {
  const std::vector<std::int32_t> credits = FixtureCredits();
  const std::vector<std::uint8_t> bytes = FixtureBytes(credits, 0);
  const std::string path = Users(bytes);
  const CreditRule rule{CreditOperation::Limit, 20000};
  ASSERT_TRUE(Pass(path, rule).ok());
  const std::vector<app::JournalInfo> history = History(path);
  ASSERT_EQ(history.size(), 1u);
  const app::JournalOpen journal = app::OpenJournal(history[0].path);
  ASSERT_TRUE(journal.ok()) << journal.error;
  std::vector<app::JournalEntry> expected;
  for (std::size_t i = 0; i < credits.size(); ++i) {
    if (credits[i] > 20000) {
      expected.push_back({static_cast<std::int64_t>(i + 1), credits[i], 20000,
                          app::UserNameCheck(bytes.data() + i * UserRecordSize)});
    }
  }
  ASSERT_EQ(journal.view.size(), static_cast<std::int64_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(journal.view.entry(static_cast<std::int64_t>(i)), expected[i]);
  }
  EXPECT_EQ(journal.view.header().rule.operation, CreditOperation::Limit);
  EXPECT_EQ(journal.view.header().rule.amount, 20000);
  EXPECT_EQ(journal.view.header().usersFile.path, path);
  EXPECT_EQ(journal.view.header().usersFile.size, credits.size() * UserRecordSize);
}

TEST_F(UndoWalk, RecordChangedSinceThePassIsLeftAloneAndReported) {
  const std::vector<std::int32_t> credits = {10, 20, 30, 40, 50};
  const std::string path = Users(FixtureBytes(credits, 0));
  ASSERT_TRUE(Pass(path, {CreditOperation::Add, 5}).ok());
  WriteCredit(path, 2, 777);  // the BBS changed users 2 and 4 after the pass
  WriteCredit(path, 4, 10);
  // Built by the generator, not read from the file, so the comparison also covers the bytes around
  // the credits. Records 1, 3 and 5 return from 15, 35 and 55 to 10, 30 and 50; users 2 and 4 keep
  // what was written after the pass.
  std::vector<std::uint8_t> expected = FixtureBytes({10, 777, 30, 10, 50}, 0);

  const app::UndoOutcome undo = Undo(path);
  ASSERT_TRUE(undo.complete()) << undo.error;
  EXPECT_EQ(ReadBack(path), expected);
  EXPECT_EQ(undo.tally.restored, 3);
  EXPECT_EQ(undo.tally.changedSince, 2);
  EXPECT_EQ(undo.tally.changed, (std::vector<app::ChangedRecord>{{2, 25, 777, "USER 2"},
                                                                 {4, 45, 10, "USER 4"}}));
  // It still counts as undone: what could be taken back was.
  EXPECT_TRUE(History(path)[1].header.undone());
}

TEST_F(UndoWalk, TwoUndosRevertTheLastTwoPassesInOrder) {
  const std::vector<std::uint8_t> start = FixtureBytes(FixtureCredits(), 3);
  const std::string path = Users(start);
  ASSERT_TRUE(Pass(path, {CreditOperation::FixZero, 0}).ok());
  const std::vector<std::uint8_t> afterFirst = ReadBack(path);
  ASSERT_TRUE(Pass(path, {CreditOperation::Subtract, 300}).ok());

  // The later pass goes first, because FixZero's journal is compared with the credits FixZero
  // wrote, and those are back in place once the Subtract is undone.
  const app::UndoOutcome second = Undo(path);
  ASSERT_TRUE(second.complete()) << second.error;
  EXPECT_EQ(second.reverted.header.rule.operation, CreditOperation::Subtract);
  EXPECT_EQ(ReadBack(path), afterFirst);
  const app::UndoOutcome first = Undo(path);
  ASSERT_TRUE(first.complete()) << first.error;
  EXPECT_EQ(first.reverted.header.rule.operation, CreditOperation::FixZero);
  EXPECT_EQ(ReadBack(path), start);

  const app::UndoOutcome none = Undo(path);
  EXPECT_FALSE(none.ok());
  EXPECT_TRUE(none.nothingToUndo);
  EXPECT_EQ(ReadBack(path), start);
  // Two passes and two undos; the attempt that found nothing to undo adds no journal.
  EXPECT_EQ(History(path).size(), 4u);
}

// A record that holds another user than the one the pass changed (the user deleted and the
// record given to a new one, with the very credit the pass wrote) is not the pass's to undo.
TEST_F(UndoWalk, ARecordHoldingAnotherUserIsLeftAloneAsChangedSince) {
  const std::vector<std::int32_t> credits = FixtureCredits();
  const std::string path = Users(FixtureBytes(credits, 0));
  ASSERT_TRUE(Pass(path, {CreditOperation::Add, 5}).ok());
  std::vector<std::uint8_t> bytes = ReadBack(path);
  UserRecord third;
  std::copy_n(bytes.begin() + 2 * UserRecordSize, UserRecordSize, third.begin());
  const std::int32_t passCredit = app::UserCredit(third);
  app::SetUserName(third, "NEW USER");
  std::copy(third.begin(), third.end(), bytes.begin() + 2 * UserRecordSize);
  Users(bytes);

  const app::UndoOutcome undo = Undo(path);
  ASSERT_TRUE(undo.complete()) << undo.error;
  EXPECT_EQ(undo.tally.changedSince, 1);
  ASSERT_EQ(undo.tally.changed.size(), 1u);
  EXPECT_EQ(undo.tally.changed[0].number, 3);
  EXPECT_EQ(undo.tally.changed[0].name, "NEW USER");
  const std::vector<std::int32_t> now = pass_fixture::CreditsInFile(path);
  EXPECT_EQ(now[2], passCredit) << "another user's record was written";
  for (std::size_t i = 0; i < credits.size(); ++i) {
    if (i != 2) {
      EXPECT_EQ(now[i], credits[i]) << "record " << i + 1;
    }
  }
  EXPECT_TRUE(History(path)[1].header.partlyUndone());
}

// A journal of the previous version (8-byte record numbers, no name checks, no birth time)
// is still undone as it was written.
TEST_F(UndoWalk, AVersion2JournalIsStillUndone) {
  const std::vector<std::int32_t> credits = FixtureCredits();
  const std::vector<std::uint8_t> before = FixtureBytes(credits, 0);
  const std::string path = Users(before);
  // The file as an Add 3 left it, and the journal that pass kept, written as version 2 wrote it.
  std::vector<std::uint8_t> after = before;
  std::vector<app::JournalEntry> entries;
  for (std::size_t i = 0; i < credits.size(); ++i) {
    if (credits[i] > kMax - 3) continue;
    entries.push_back({static_cast<std::int64_t>(i + 1), credits[i], credits[i] + 3});
    UserRecord r;
    std::copy_n(after.begin() + static_cast<std::ptrdiff_t>(i * UserRecordSize), UserRecordSize, r.begin());
    app::SetUserCredit(r, credits[i] + 3);
    std::copy(r.begin(), r.end(), after.begin() + static_cast<std::ptrdiff_t>(i * UserRecordSize));
  }
  Users(after);
  app::OpenResult opened = app::OpenExistingReadOnly(path);
  app::JournalHeader header;
  header.version = 2;
  header.rule = {CreditOperation::Add, 3};
  header.timeNs = 1700000000LL * 1000000000;
  header.flags = app::JournalRanToEnd;
  header.usersFile = app::IdentifyUsersFile(path, opened.fd.get()).identity;
  header.seed = 0x5eed0002;
  const std::size_t pages = (entries.size() + app::JournalEntriesPerPage - 1) / app::JournalEntriesPerPage;
  header.committedEntries = header.rewritten = entries.size();
  header.committedPages = header.flushedPages = static_cast<std::uint32_t>(pages);
  std::vector<std::uint8_t> journal(app::JournalPageOffset(pages));
  app::EncodeJournalHeader(header, journal.data());
  for (std::size_t p = 0; p < pages; ++p) {
    const std::size_t from = p * app::JournalEntriesPerPage;
    app::EncodeJournalPage(static_cast<std::uint32_t>(p), header.seed, entries.data() + from,
                           std::min(app::JournalEntriesPerPage, entries.size() - from),
                           journal.data() + app::JournalPageOffset(p), 2);
  }
  ASSERT_EQ(app::EnsureJournalFolder(tree_.path("UCUNDO")), "");
  const std::string name = app::JournalFileName(header.timeNs, 1);
  tree_.file("UCUNDO/" + name, journal);
  ASSERT_EQ(::chmod(tree_.path("UCUNDO/" + name).c_str(), 0600), 0);

  const std::vector<app::JournalInfo> history = History(path);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].header.version, 2u);
  EXPECT_EQ(history[0].entries, static_cast<std::int64_t>(entries.size()));
  const app::UndoOutcome undo = Undo(path);
  ASSERT_TRUE(undo.succeeded()) << undo.error;
  EXPECT_EQ(undo.tally.restored, static_cast<std::int64_t>(entries.size()));
  EXPECT_EQ(ReadBack(path), before);
}

// A pass stopped part way planned every record but rewrote only some: history says how many
// it rewrote, and its undo counts the rest as not reached, never as already restored.
TEST_F(UndoWalk, StoppedPassIsCountedAsFarAsItGot) {
  const std::vector<std::int32_t> credits(3 * Block + 5, 10);
  const std::vector<std::uint8_t> before = FixtureBytes(credits, 0);
  const std::string path = Users(before);
  app::OpenResult opened = app::OpenExistingReadWrite(path);
  app::JournalCreation journal =
      app::StartJournal(env_, path, opened.fd.get(), {CreditOperation::Add, 1}, journalIo_);
  ASSERT_TRUE(journal.ok()) << journal.error;
  app::WalkOptions options;
  options.observer = journal.journal.get();
  NoListing sink;
  int blocks = 0;
  options.afterBlock = [&blocks] { ++blocks; };
  const app::PassResult pass = app::WalkUserFile(
      std::move(opened.fd), {CreditOperation::Add, 1}, sink, io_, [&blocks] { return blocks == 1; },
      options);
  journal.journal.reset();
  ASSERT_TRUE(pass.stopped);
  const std::int64_t done = pass.changed;
  const std::int64_t planned = static_cast<std::int64_t>(credits.size());
  ASSERT_GT(done, 0);
  ASSERT_LT(done, planned);

  const std::vector<app::JournalInfo> history = History(path);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].entries, done);
  EXPECT_EQ(history[0].bound, app::CountBound::Exact);
  const std::string line = app::HistoryLine(history[0].header, history[0].entries, false,
                                            history[0].bound, history[0].changed);
  EXPECT_NE(line.find("\t" + std::to_string(done) + " records rewritten\tstopped part way\t"),
            std::string::npos)
      << line;
  // The last record, which the pass never reached, given by another program the very credit
  // the pass would have written: not the pass's to take back.
  WriteCredit(path, planned, 11);
  const app::UndoOutcome undo = Undo(path);
  ASSERT_TRUE(undo.succeeded()) << undo.error;
  EXPECT_EQ(undo.tally.restored, done);
  EXPECT_EQ(undo.tally.alreadyRestored, 0);
  EXPECT_EQ(undo.tally.notReached, planned - done);
  EXPECT_EQ(pass_fixture::CreditsInFile(path).back(), 11);
  WriteCredit(path, planned, 10);
  EXPECT_EQ(ReadBack(path), before);
}

// A pass killed part way never ends its journal: history says at least how many records it
// rewrote (as its header last said, every JournalProgressStep changes), and its undo counts
// the records it never reached apart from those it restores.
TEST_F(UndoWalk, KilledPassIsCountedAsFarAsItIsKnown) {
  const std::int64_t records = 40 * Block;
  const std::vector<std::int32_t> credits(static_cast<std::size_t>(records), 10);
  const std::vector<std::uint8_t> before = FixtureBytes(credits, 0);
  const std::string path = Users(before);
  const std::int64_t killedAfter = 20;  // blocks written
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    class KilledIo final : public app::RecordIo {
     public:
      app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                             std::uint64_t offset) override {
        if (offset >= static_cast<std::uint64_t>(killedAfter * Block) * UserRecordSize) {
          ::kill(::getpid(), SIGKILL);
        }
        return RecordIo::WriteAt(fd, buffer, size, offset);
      }
    } io;
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    app::JournalCreation journal =
        app::StartJournal(env_, path, opened.fd.get(), {CreditOperation::Add, 1}, journalIo_);
    if (!journal.ok()) ::_exit(3);
    app::WalkOptions options;
    options.observer = journal.journal.get();
    NoListing sink;
    app::WalkUserFile(std::move(opened.fd), {CreditOperation::Add, 1}, sink, io, {}, options);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  const std::int64_t written = killedAfter * Block;

  const std::vector<app::JournalInfo> history = History(path);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].bound, app::CountBound::AtLeast);
  // The last step the header noted before the kill.
  EXPECT_EQ(history[0].entries,
            written / static_cast<std::int64_t>(app::JournalProgressStep) *
                static_cast<std::int64_t>(app::JournalProgressStep));
  EXPECT_NE(app::HistoryLine(history[0].header, history[0].entries, false, history[0].bound)
                .find("\tat least " + std::to_string(history[0].entries) +
                      " records rewritten\tstopped part way\t"),
            std::string::npos);
  // A record past the header's count that the pass did rewrite, given back its old credit by
  // something else: a later record holds the pass's credit, so the pass got past it. It holds
  // the before-credit (a success), but no undo of the pass restored it: changed since.
  const std::int64_t givenBack = history[0].entries + 10;
  ASSERT_LT(givenBack, written);
  WriteCredit(path, givenBack, 10);
  const app::UndoOutcome undo = Undo(path);
  ASSERT_TRUE(undo.succeeded()) << undo.error;
  EXPECT_EQ(undo.tally.restored, written - 1);
  EXPECT_EQ(undo.tally.alreadyRestored, 0);
  EXPECT_EQ(undo.tally.changedSince, 1);
  EXPECT_EQ(undo.tally.holdingBefore, 1);
  EXPECT_EQ(undo.tally.notReached, records - written);
  EXPECT_EQ(ReadBack(path), before);
}

// A file cut short under a pass: the pass stops where the file now ends, without growing it,
// and its journal says it stopped part way with the records it rewrote. The walk learns where
// the file ends from each window's read and one size check per window: windows of a block
// here, so that the cut after the first write falls between two windows.
TEST_F(UndoWalk, FileCutShortUnderThePassStopsItPartWay) {
  const std::vector<std::int32_t> credits(3 * Block, 10);
  const std::vector<std::uint8_t> before = FixtureBytes(credits, 0);
  const std::string path = Users(before);
  const std::int64_t keep = Block + 10;
  class CutsAfterFirstWrite final : public app::RecordIo {
   public:
    explicit CutsAfterFirstWrite(off_t length) : length_(length) {}
    app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                           std::uint64_t offset) override {
      const app::IoOutcome out = RecordIo::WriteAt(fd, buffer, size, offset);
      if (!cut_) cut_ = ::ftruncate(fd, length_) == 0;
      return out;
    }

   private:
    off_t length_;
    bool cut_ = false;
  } io(static_cast<off_t>(keep * static_cast<std::int64_t>(UserRecordSize)));
  app::OpenResult opened = app::OpenExistingReadWrite(path);
  app::JournalCreation journal =
      app::StartJournal(env_, path, opened.fd.get(), {CreditOperation::Add, 1}, journalIo_);
  ASSERT_TRUE(journal.ok()) << journal.error;
  app::WalkOptions options;
  options.observer = journal.journal.get();
  options.windowRecords = static_cast<std::size_t>(Block);
  NoListing sink;
  const app::PassResult pass =
      app::WalkUserFile(std::move(opened.fd), {CreditOperation::Add, 1}, sink, io, {}, options);
  journal.journal.reset();
  EXPECT_EQ(pass.fault.kind, app::PassFaultKind::CutShort);
  EXPECT_EQ(pass.fault.record, keep + 1);
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(keep) * UserRecordSize);

  const std::vector<app::JournalInfo> history = History(path);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_FALSE(history[0].header.ranToEnd());
  EXPECT_EQ(history[0].entries, keep);
  EXPECT_EQ(history[0].bound, app::CountBound::Exact);
}

TEST_F(UndoWalk, StoppedUndoIsRunAgainToTheEnd) {
  const std::vector<std::uint8_t> before = FixtureBytes(FixtureCredits(), 0);
  const std::string path = Users(before);
  ASSERT_TRUE(Pass(path, {CreditOperation::Add, 1}).ok());
  const std::vector<std::uint8_t> afterPass = ReadBack(path);

  // Asked to stop once the first record is restored.
  const app::UndoOutcome stopped =
      Undo(path, [&path, &afterPass] { return ReadBack(path) != afterPass; });
  ASSERT_TRUE(stopped.ok()) << stopped.error;
  EXPECT_TRUE(stopped.result.stopped);
  EXPECT_FALSE(stopped.complete());
  ASSERT_GT(stopped.result.changed, 0);
  ASSERT_LT(stopped.result.changed, static_cast<std::int64_t>(FixtureCredits().size()));
  std::vector<app::JournalInfo> history = History(path);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_FALSE(history[0].header.ranToEnd()) << "the stopped undo's own journal";
  EXPECT_EQ(history[0].entries, stopped.result.changed);
  EXPECT_FALSE(history[1].header.undone());

  const app::UndoOutcome again = Undo(path);
  ASSERT_TRUE(again.complete()) << again.error;
  EXPECT_EQ(again.reverted.name, stopped.reverted.name);
  // Add 1 left the credits at the top of the field as they were: nothing to restore there.
  const std::vector<std::int32_t> credits = FixtureCredits();
  const std::int64_t restorable = std::count_if(credits.begin(), credits.end(),
                                                [](std::int32_t c) { return c != kMax; });
  EXPECT_EQ(again.result.changed, restorable - stopped.result.changed);
  EXPECT_EQ(again.tally.restored + again.tally.alreadyRestored, restorable);
  EXPECT_EQ(ReadBack(path), before);
  EXPECT_TRUE(History(path)[2].header.undone());
}

// The journal cut short under the undo, as a failing disk would leave a block unreadable:
// the undo ends with the reason, and the pass stays to be undone, every record of it.
TEST_F(UndoWalk, JournalThatCannotBeReadStopsTheUndoAndKeepsThePassToUndo) {
  const std::string path = Users(FixtureBytes(FixtureCredits(), 0));
  ASSERT_TRUE(Pass(path, {CreditOperation::Add, 1}).ok());
  const std::vector<std::uint8_t> afterPass = ReadBack(path);
  const std::string journal = History(path).at(0).path;
  class CutsTheJournal final : public app::RecordIo {
   public:
    explicit CutsTheJournal(std::string journal) : journal_(std::move(journal)) {}
    // The undo's first read of the users file.
    app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size,
                          std::uint64_t offset) override {
      if (!cut_) cut_ = ::truncate(journal_.c_str(), app::JournalHeaderSize) == 0;
      return RecordIo::ReadAt(fd, buffer, size, offset);
    }

   private:
    std::string journal_;
    bool cut_ = false;
  } io(journal);
  app::OpenResult opened = app::OpenExistingReadWrite(path);
  NoListing sink;
  const app::UndoOutcome undo =
      app::UndoNewestPass(std::move(opened.fd), path, env_, sink, io, journalIo_);
  EXPECT_FALSE(undo.ok());
  EXPECT_NE(undo.error.find("The undo journal " + journal + " could not be read part way"),
            std::string::npos)
      << undo.error;
  EXPECT_EQ(undo.result.changed, 0);
  EXPECT_EQ(ReadBack(path), afterPass);
  const std::vector<app::JournalInfo> history = History(path);
  ASSERT_EQ(history.size(), 1u) << "an undo that rewrote nothing keeps no journal";
  EXPECT_FALSE(history[0].header.undone());
}

TEST_F(UndoWalk, UndoOfAResizedFileIsRefusedAndTouchesNothing) {
  const std::string path = Users(FixtureBytes({1, 2, 3}, 0));
  ASSERT_TRUE(Pass(path, {CreditOperation::Add, 1}).ok());
  std::vector<std::uint8_t> grown = ReadBack(path);
  // Three records are 3 * 1016 = 3048 bytes and a fourth makes 4064, the two sizes the refusal has
  // to name.
  grown.resize(grown.size() + UserRecordSize, 0x11);
  Users(grown);  // rewritten in place: the same inode, another size
  const app::UndoOutcome undo = Undo(path);
  EXPECT_FALSE(undo.ok());
  EXPECT_FALSE(undo.nothingToUndo);
  EXPECT_NE(undo.error.find("has changed size"), std::string::npos) << undo.error;
  EXPECT_NE(undo.error.find("3048 bytes"), std::string::npos) << undo.error;
  EXPECT_NE(undo.error.find("4064 bytes"), std::string::npos) << undo.error;
  EXPECT_EQ(ReadBack(path), grown);
  // The file now has another size and its journal is still listed, so size decides whether an undo
  // is accepted, not which journals are found for the file.
  EXPECT_EQ(History(path).size(), 1u) << "no undo journal was started";
}

// A commit that cannot be flushed stops the walk before the window is written. At the end the
// journal notes how far the walk got, unflushed, before the users file's flush; should that
// note fail, the pass's own changes are still flushed, the fault says that the journal may not
// say so, and the journal still covers every record. A users file that cannot be flushed
// either is the fault reported: that is the one that can lose changes.
TEST_F(UndoWalk, JournalThatCannotBeFlushedIsReportedAfterThePass) {
  class SyncFails final : public app::JournalIo {
   public:
    int Sync(int fd) override { return ++calls >= failFrom ? EIO : JournalIo::Sync(fd); }
    int WriteAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset) override {
      return ++writes == failWriteAt ? EIO : JournalIo::WriteAt(fd, bytes, size, offset);
    }
    int calls = 0;
    int failFrom = 1;
    int writes = 0;
    int failWriteAt = 0;
  };
  {
    SCOPED_TRACE("the commit's flush fails");
    SyncFails journalIo;
    const std::string path = Users(FixtureBytes({0, 5, -1}, 0));
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    app::JournalCreation journal =
        app::StartJournal(env_, path, opened.fd.get(), {CreditOperation::FixZero, 0}, journalIo);
    ASSERT_TRUE(journal.ok()) << journal.error;
    app::WalkOptions options;
    options.observer = journal.journal.get();
    NoListing sink;
    const app::PassResult result = app::WalkUserFile(
        std::move(opened.fd), CreditRule{CreditOperation::FixZero, 0}, sink, io_, {}, options);
    EXPECT_EQ(result.fault.kind, app::PassFaultKind::Observer);
    EXPECT_EQ(result.fault.record, 1);
    EXPECT_EQ(result.changed, 0);
    EXPECT_EQ(ReadBack(path), FixtureBytes({0, 5, -1}, 0)) << "a record went out unjournalled";
    EXPECT_TRUE(History(path).empty()) << "a journal of nothing was kept";
  }
  SyncFails journalIo;
  // The journal's writes as it is made (its header) and at the commit (its pages, its header's
  // first page) go through; the note of the end, the fourth, fails.
  journalIo.failFrom = 1000;
  journalIo.failWriteAt = 4;
  class CountingIo final : public app::RecordIo {
   public:
    app::IoOutcome SyncData(int fd) override {
      ++syncs;
      const app::IoOutcome real = RecordIo::SyncData(fd);
      return fails ? app::IoOutcome{0, ENOSPC} : real;
    }
    int syncs = 0;
    bool fails = false;
  };
  for (const bool usersSyncFails : {false, true}) {
    SCOPED_TRACE(usersSyncFails ? "the users file's flush fails too" : "only the journal's");
    CountingIo io;
    io.fails = usersSyncFails;
    const std::string path = Users(FixtureBytes({0, 5, -1}, 0));
    std::filesystem::remove_all(tree_.path("UCUNDO"));
    journalIo.calls = journalIo.writes = 0;
    app::OpenResult opened = app::OpenExistingReadWrite(path);
    app::JournalCreation journal =
        app::StartJournal(env_, path, opened.fd.get(), {CreditOperation::FixZero, 0}, journalIo);
    ASSERT_TRUE(journal.ok()) << journal.error;
    app::WalkOptions options;
    options.observer = journal.journal.get();
    NoListing sink;
    const app::PassResult result = app::WalkUserFile(
        std::move(opened.fd), CreditRule{CreditOperation::FixZero, 0}, sink, io, {}, options);
    journal.journal.reset();
    EXPECT_EQ(result.changed, 2);
    EXPECT_EQ(io.syncs, 1) << "the users file was not flushed";
    EXPECT_EQ(journalIo.calls, 2) << "the header's flush and the one commit's, none at the end";
    EXPECT_EQ(ReadBack(path), FixtureBytes({1, 5, 1}, 0));
    const std::vector<app::JournalInfo> history = History(path);
    ASSERT_EQ(history.size(), 1u);
    if (usersSyncFails) {
      EXPECT_EQ(result.fault.kind, app::PassFaultKind::Sync);
      EXPECT_EQ(result.fault.error, ENOSPC);
      EXPECT_FALSE(history[0].header.ranToEnd());
    } else {
      EXPECT_EQ(result.fault.kind, app::PassFaultKind::ObserverSync);
      EXPECT_EQ(result.fault.error, EIO);
      EXPECT_TRUE(history[0].header.ranToEnd());
      const std::string told = pass_fixture::FaultTold(result.fault, "Input/output error", "F");
      EXPECT_NE(told.find("undo journal"), std::string::npos) << told;
    }
  }
}

// undo ID: the whole ID or a prefix of it, in either case, names one pass; a prefix that two
// IDs begin with names none and the refusal lists them; one that no ID begins with says so.
TEST_F(UndoWalk, AnIdIsMatchedWithoutCaseAndByAUniquePrefix) {
  const std::string path = Users(FixtureBytes({1, 2, 3}, 0));
  for (int i = 0; i < 3; ++i) Pass(path, {CreditOperation::Add, 1 + i});
  std::vector<app::JournalInfo> journals = History(path);
  ASSERT_EQ(journals.size(), 3u);
  // The two older passes get IDs that begin alike, away from the newest one's first digit.
  const std::string newest = journals[0].id();
  const char first = newest[0] == 'a' ? 'b' : 'a';
  const std::uint32_t base = static_cast<std::uint32_t>(first >= 'a' ? first - 'a' + 10 : 0)
                             << 28;
  for (std::size_t i = 1; i < 3; ++i) {
    std::fstream file(journals[i].path, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<std::uint8_t> bytes(app::JournalHeaderSize);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::optional<app::JournalHeader> header = app::DecodeJournalHeader(bytes.data(), bytes.size());
    ASSERT_TRUE(header.has_value());
    header->seed = base | 0x00abc000u | static_cast<std::uint32_t>(i) << 8;
    app::EncodeJournalHeader(*header, bytes.data());
    app::SealJournalHeader(bytes.data());
    file.seekp(0);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  journals = History(path);
  ASSERT_EQ(journals.size(), 3u);
  const std::string older = journals[1].id(), oldest = journals[2].id();
  ASSERT_EQ(older.substr(0, 5), oldest.substr(0, 5)) << older << " " << oldest;
  std::string upper = newest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const struct {
    std::string id;
    std::string picked;    // the pass taken, or empty
    std::string refusal;   // a part of the refusal, when none is
  } cases[] = {
      {newest, newest, ""},
      {upper, newest, ""},
      {newest.substr(0, 4), newest, ""},
      {older, older, ""},
      {older.substr(0, 6), older, ""},
      {older.substr(0, 5), "", "ID " + older.substr(0, 5) + " is ambiguous: it begins the IDs " +
                                   older + ", " + oldest + " over " + path},
      {newest.substr(0, 4) == "ffff" ? "0000" : "ffff", "", "keeps no pass with ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ID " + c.id);
    app::OpenResult opened = app::OpenExistingReadOnly(path);
    app::UndoChoice choice;
    choice.id = c.id;
    const app::UndoTarget target = app::FindUndoTarget(env_, path, opened.fd.get(), choice);
    if (c.picked.empty()) {
      EXPECT_NE(target.error.find(c.refusal), std::string::npos) << target.error;
    } else {
      EXPECT_EQ(target.journal.id(), c.picked) << target.error;
      EXPECT_EQ(target.error.find("ambiguous"), std::string::npos) << target.error;
    }
  }
  // The prefix function itself: an empty or overlong one begins nothing.
  EXPECT_TRUE(app::JournalsWithId(journals, "").empty());
  EXPECT_TRUE(app::JournalsWithId(journals, newest + "0").empty());
  EXPECT_EQ(app::JournalsWithId(journals, older.substr(0, 5)).size(), 2u);
}

}  // namespace
