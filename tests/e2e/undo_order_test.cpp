// undo as a sysop meets it: passes taken back out of order, a pass partly undone finished
// later, and a copy saved over USERS.BBS taken back by name with --force.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_run.h"
#include "harness.h"

namespace {

using e2e::Outcome;
using e2e::RunProgram;
using test_support::CreditOf;
using test_support::ReadFileBytes;
using test_support::RecordSize;
using test_support::SampleBbs;
using test_support::SetCredit;
using Bytes = std::vector<std::uint8_t>;

std::uint8_t* RecordAt(Bytes& bytes, std::size_t record) { return &bytes[record * RecordSize]; }

class UndoOrder : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bbs_.Ok()) << bbs_.Error(); }
  Outcome Run(const std::vector<std::string>& args) {
    return RunProgram({args, {{"RA", bbs_.Ra()}, {"XDG_STATE_HOME", bbs_.Root() + "/state"}},
                       "", false});
  }
  std::string Users() const { return bbs_.UsersFile(); }
  // The newest journal's ID, as history lists it first.
  std::string NewestId() { return Run({"history"}).out.substr(0, 8); }
  // The last field of the history line of the journal with this ID.
  std::string HistoryState(const std::string& id) {
    const std::string out = Run({"history"}).out;
    const std::size_t at = out.find(id + "\t");
    if (at == std::string::npos) return "(no line for " + id + ")";
    const std::string line = out.substr(at, out.find('\n', at) - at);
    return line.substr(line.rfind('\t') + 1);
  }
  // Saved over: a copy with these bytes renamed into USERS.BBS's place, a new inode.
  void SaveOver(const Bytes& bytes) {
    const std::string copy = Users() + ".new";
    std::ofstream(copy, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::filesystem::rename(copy, Users());
  }

  SampleBbs bbs_;
};

// The trial: an add, a limit that caps three of its records, the add taken back first.
TEST_F(UndoOrder, APassPartlyUndoneIsFinishedOnceItsRecordsHoldWhatItWroteAgain) {
  const Bytes original = ReadFileBytes(Users());
  ASSERT_EQ(Run({"-q", "add", "5"}).code, 0);
  const std::string add = NewestId();
  ASSERT_EQ(Run({"-qq", "limit", "20000"}).code, 0);
  const std::string limit = NewestId();

  const Outcome first = Run({"-q", "undo", add.substr(0, 4)});
  EXPECT_EQ(first.code, 1) << first.err;
  // Sysop and Helène hold the limit; Tom Baker holds 20000 again, what he had before the add,
  // but the limit put it there: changed since too, and pending.
  EXPECT_NE(first.out.find("9 records restored\n0 records already restored\n3 records changed"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.err.find("was partly undone: 2 records changed since left alone; 1 record "
                           "holds its before-credit, put there by another pass or program"),
            std::string::npos)
      << first.err;
  EXPECT_EQ(HistoryState(add), "partly undone: 3 records pending");

  // The limit, then the add's three pending records: each undo a whole one.
  const Outcome second = Run({"-q", "undo"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("Undid limit 20000 of "), std::string::npos) << second.out;
  const Outcome third = Run({"-q", "undo"});
  EXPECT_EQ(third.code, 0) << third.err;
  EXPECT_NE(third.out.find("Undid add 5 of "), std::string::npos) << third.out;
  EXPECT_NE(third.out.find("\n3 records restored\n9 records already restored\n0 records changed"),
            std::string::npos)
      << third.out;
  EXPECT_EQ(HistoryState(add), "undone");
  EXPECT_EQ(HistoryState(limit), "undone");
  EXPECT_TRUE(ReadFileBytes(Users()) == original);

  const Outcome none = Run({"undo"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("Nothing to undo"), std::string::npos) << none.err;
  const Outcome again = Run({"undo", add});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("has already been undone"), std::string::npos) << again.err;
}

// A pass with no record an undo could restore now is passed over, saying so; "Nothing to undo"
// only once no pass has one.
TEST_F(UndoOrder, PlainUndoPassesOverAPassWithNothingToRestoreNow) {
  const Bytes original = ReadFileBytes(Users());
  ASSERT_EQ(Run({"-q", "add", "5"}).code, 0);
  const std::string add = NewestId();
  ASSERT_EQ(Run({"-q", "subtract", "5"}).code, 0);
  const std::string subtract = NewestId();
  // The add by ID: every record holds its before-credit, put there by the subtract. The file
  // is as it was before the add: exit 0, the records pending all the same.
  const Outcome first = Run({"-q", "undo", add});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("0 records restored\n0 records already restored\n12 records changed"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.err.find("12 records hold its before-credit, put there by another pass or "
                           "program"),
            std::string::npos)
      << first.err;
  EXPECT_EQ(HistoryState(add), "not undone");

  // The BBS changes every record: nothing of the subtract can be restored.
  Bytes changed = ReadFileBytes(Users());
  for (std::size_t i = 0; i < changed.size() / RecordSize; ++i) {
    SetCredit(RecordAt(changed, i), CreditOf(RecordAt(changed, i)) + 1000);
  }
  {
    std::fstream file(Users(), std::ios::binary | std::ios::in | std::ios::out);
    file.write(reinterpret_cast<const char*>(changed.data()),
               static_cast<std::streamsize>(changed.size()));
  }
  const Outcome none = Run({"undo"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("The pass ID " + subtract + " (subtract 5 of "), std::string::npos)
      << none.err;
  EXPECT_NE(none.err.find("has no record an undo could restore now: each of its 12 records was "
                          "changed since"),
            std::string::npos)
      << none.err;
  EXPECT_NE(none.err.find("Nothing to undo"), std::string::npos) << none.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == changed);

  // Back as the subtract left it: the subtract, then the add, and the file is the original.
  Bytes afterSubtract = original;
  {
    std::fstream file(Users(), std::ios::binary | std::ios::in | std::ios::out);
    file.write(reinterpret_cast<const char*>(afterSubtract.data()),
               static_cast<std::streamsize>(afterSubtract.size()));
  }
  EXPECT_EQ(Run({"-q", "undo"}).code, 0);
  const Outcome last = Run({"-q", "undo"});
  EXPECT_EQ(last.code, 0) << last.err;
  EXPECT_NE(last.out.find("Undid add 5 of "), std::string::npos) << last.out;
  EXPECT_TRUE(ReadFileBytes(Users()) == original);
}

// A copy saved over USERS.BBS: history says so, undo refuses, undo --force takes the pass
// back record by record where the record holds the same user and what the pass wrote.
TEST_F(UndoOrder, ACopySavedOverTheFileIsTakenBackByNameWithForce) {
  const Bytes original = ReadFileBytes(Users());
  ASSERT_EQ(Run({"-q", "add", "250"}).code, 0);
  const std::string add = NewestId();
  Bytes copy = ReadFileBytes(Users());
  // In the copy records 2 and 3 have changed places, and the BBS gave record 5 a credit.
  Bytes second(RecordAt(copy, 1), RecordAt(copy, 1) + RecordSize);
  std::copy_n(RecordAt(copy, 2), RecordSize, RecordAt(copy, 1));
  std::copy(second.begin(), second.end(), RecordAt(copy, 2));
  // Record 2 now holds the third user with the credit the pass wrote into record 2: only its
  // Name tells it is not the user the pass changed there.
  SetCredit(RecordAt(copy, 1), CreditOf(second.data()));
  SetCredit(RecordAt(copy, 4), 4242);
  struct stat before {};
  ASSERT_EQ(::stat(Users().c_str(), &before), 0);
  SaveOver(copy);
  struct stat after {};
  ASSERT_EQ(::stat(Users().c_str(), &after), 0);
  ASSERT_NE(before.st_ino, after.st_ino);

  EXPECT_EQ(HistoryState(add),
            "the file was replaced since: undo --force to take it back by name");
  const std::string json = Run({"--json", "history"}).out;
  EXPECT_NE(json.find("\"undoable\":false"), std::string::npos) << json;
  EXPECT_NE(json.find("\"file_replaced\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"undoable_with_force\":true"), std::string::npos) << json;
  const Outcome refused = Run({"undo"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("has been replaced by another file"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("'usercredit undo --force' takes it back by name"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == copy);

  const Outcome forced = Run({"-q", "undo", "--force"});
  EXPECT_EQ(forced.code, 1) << forced.err;
  EXPECT_NE(forced.out.find("9 records restored\n0 records already restored\n3 records changed"),
            std::string::npos)
      << forced.out;
  EXPECT_NE(forced.err.find("was taken back by name onto"), std::string::npos) << forced.err;
  Bytes expected = original;
  // The swapped users hold what the pass wrote into the other's record: left alone.
  std::copy_n(RecordAt(copy, 1), 2 * RecordSize, RecordAt(expected, 1));
  SetCredit(RecordAt(expected, 4), 4242);
  EXPECT_TRUE(ReadFileBytes(Users()) == expected);
  EXPECT_EQ(HistoryState(add), "partly undone: 3 records pending; the file was replaced since: "
                               "undo --force to take it back by name");

  // A copy of the same bytes: every record is taken back, a success.
  ASSERT_EQ(Run({"-q", "limit", "500"}).code, 0);
  const Bytes limited = ReadFileBytes(Users());
  SaveOver(limited);
  const Outcome whole = Run({"-q", "undo", "--force", NewestId()});
  EXPECT_EQ(whole.code, 0) << whole.err;
  EXPECT_TRUE(ReadFileBytes(Users()) == expected);
}

}  // namespace
