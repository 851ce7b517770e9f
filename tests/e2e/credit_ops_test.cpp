// The credit operations as the operator meets them on the sample BBS: the amount prompt, the
// pass, the summary and its key wait, and the file afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"
#include "tests/support/other_account.h"

namespace e2e {
namespace {

using test_support::CreditOf;
using test_support::Credits;
using test_support::ReadFileBytes;
using test_support::RecordSize;
using test_support::SetCredit;

using Bytes = std::vector<std::uint8_t>;

// The file expected after every credit went through update.
template <typename Update>
Bytes WithCredits(Bytes bytes, Update update) {
  for (std::size_t at = 0; at + RecordSize <= bytes.size(); at += RecordSize) {
    SetCredit(bytes.data() + at, update(CreditOf(bytes.data() + at)));
  }
  return bytes;
}

std::string Hint(int pick) { return std::string(PickHint(pick)); }

class CreditOpsTest : public testing::Test {
 protected:
  std::string UsersFile() const { return bbs_.UsersFile(); }

  testing::AssertionResult Start() {
    if (!bbs_.Ok()) return testing::AssertionFailure() << bbs_.Error();
    original_ = ReadFileBytes(UsersFile());
    if (original_.empty() || original_.size() % RecordSize != 0) {
      return testing::AssertionFailure() << "sample USERS.BBS of " << original_.size() << " bytes";
    }
    return StartOnMenu(t, ProgramOptions(bbs_.Ra()));
  }

  // After the pass: the summary lines from row 5, column 23, then an empty line and the
  // prompt, and nothing else in the window.
  testing::AssertionResult ShowsSummary(const std::vector<std::string>& lines) {
    std::vector<std::string> want = lines;
    want.push_back("");
    want.push_back("Press a key to continue");
    while (want.size() < 16) want.push_back("");
    auto window = [&] {
      std::vector<std::string> got;
      for (int row = 5; row <= 20; ++row) {
        std::string text = t.Text(row, 23, 37);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        got.push_back(text);
      }
      return got;
    };
    // Waits for the whole window rather than for the prompt's line alone: on a loaded machine
    // one screen update can reach the terminal in pieces.
    if (auto shown = t.WaitUntil([&] { return window() == want; },
                                 "the listing window holding only the summary");
        !shown) {
      return shown;
    }
    return t.WaitStable(100);
  }

  // Leaves the key wait and waits for the menu to come back on the pick just used.
  testing::AssertionResult BackToMenu(int pick) {
    t.Type("x");
    auto back = t.WaitUntil(
        [&] { return !t.ScreenContains("Press a key to continue") && t.Row(24).find(Hint(pick)) != std::string::npos; },
        "the menu back with pick " + std::to_string(pick) + "'s hint");
    if (!back) return back << t.Dump();
    return t.WaitStable(100);
  }

  SampleBbs bbs_;
  Terminal t;
  Bytes original_;
};

TEST_F(CreditOpsTest, AddTypedAmountThroughThePrompt) {
  ASSERT_TRUE(Start());
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t.Dump();
  EXPECT_NE(t.Row(10).find("AMOUNT"), std::string::npos) << t.Dump();
  t.Type("250");
  t.Press(Key::Enter);
  ASSERT_TRUE(ShowsSummary({"12 Total users"}));
  const Bytes after = ReadFileBytes(UsersFile());
  EXPECT_TRUE(after == WithCredits(original_, [](std::int32_t c) { return c + 250; }))
      << "credits now " << testing::PrintToString(Credits(after));
  EXPECT_TRUE(BackToMenu(3));
}

TEST_F(CreditOpsTest, EscInThePromptLeavesTheFileAlone) {
  ASSERT_TRUE(Start());
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t.Dump();
  t.Press(Key::Esc);
  ASSERT_TRUE(t.WaitUntil(
      [&] { return !t.ScreenContains("ADD TO ALL USERS CREDIT") && t.Row(24).find(Hint(3)) != std::string::npos; },
      "the menu back with pick 3's hint"))
      << t.Dump();
  ASSERT_TRUE(t.WaitStable(300));
  EXPECT_FALSE(t.ScreenContains("Scanning user file")) << t.Dump();
  EXPECT_FALSE(t.ScreenContains("Press a key to continue")) << t.Dump();
  EXPECT_TRUE(ReadFileBytes(UsersFile()) == original_) << "the file changed";
  // The menu still works: the next accepted amount is the only one applied.
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t.Dump();
  t.Type("5");
  t.Press(Key::Enter);
  ASSERT_TRUE(ShowsSummary({"12 Total users"}));
  EXPECT_TRUE(ReadFileBytes(UsersFile()) ==
              WithCredits(original_, [](std::int32_t c) { return c + 5; }));
}

TEST_F(CreditOpsTest, RefusedAmountsKeepThePromptOpen) {
  ASSERT_TRUE(Start());
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t.Dump();
  const struct {
    const char* typed;
    const char* message;
  } cases[] = {
      {"-5", "Error value must be in the range 0 to 99999"},
      {"1.5", "Invalid number - make correction!"},
      {"1E3", "Invalid number - make correction!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    t.PressCtrl('e');
    t.Type(c.typed);
    t.Press(Key::Enter);
    ASSERT_TRUE(t.WaitForText("Validation Error")) << t.Dump();
    ASSERT_TRUE(t.WaitForText(c.message)) << t.Dump();
    t.Press(Key::Enter);
    ASSERT_TRUE(t.WaitUntil([&] { return !t.ScreenContains("Validation Error"); },
                            "the message box to close"))
        << t.Dump();
    EXPECT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << "the prompt closed\n" << t.Dump();
    EXPECT_TRUE(ReadFileBytes(UsersFile()) == original_) << "the file changed";
  }
  t.PressCtrl('e');
  t.Type("7");
  t.Press(Key::Enter);
  ASSERT_TRUE(ShowsSummary({"12 Total users"}));
  EXPECT_TRUE(ReadFileBytes(UsersFile()) ==
              WithCredits(original_, [](std::int32_t c) { return c + 7; }));
  EXPECT_TRUE(BackToMenu(3));
}

TEST_F(CreditOpsTest, EmptySubtractFieldRewritesEveryRecordUnchanged) {
  ASSERT_TRUE(Start());
  struct stat before {};
  ASSERT_EQ(::stat(UsersFile().c_str(), &before), 0);
  t.Press(Key::F4);
  ASSERT_TRUE(t.WaitForRow(12, "LOWER ALL USER CREDITS")) << t.Dump();
  t.PressCtrl('e');
  t.Press(Key::Enter);
  ASSERT_TRUE(ShowsSummary({"12 Total users"}));
  EXPECT_TRUE(ReadFileBytes(UsersFile()) == original_);
  struct stat after {};
  ASSERT_EQ(::stat(UsersFile().c_str(), &after), 0);
  const bool rewritten = after.st_mtim.tv_sec > before.st_mtim.tv_sec ||
                         (after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                          after.st_mtim.tv_nsec > before.st_mtim.tv_nsec);
  EXPECT_TRUE(rewritten) << "the file was not written at all";
  EXPECT_TRUE(BackToMenu(4));
}

TEST_F(CreditOpsTest, FixZeroAndLimitSummaries) {
  ASSERT_TRUE(Start());
  std::int64_t below = 0, above = 0;
  for (std::int32_t c : Credits(original_)) {
    below += c < 1;
    above += c > 20000;
  }
  ASSERT_GT(below, 0) << "the sample has no user without credit";
  ASSERT_GT(above, 0) << "the sample has no user above 20000";

  t.Press(Key::F2);
  ASSERT_TRUE(ShowsSummary({"12 Total users", std::to_string(below) + " Users with less than 1 credit",
                            std::to_string(12 - below) + " Users with credit balance"}));
  const Bytes fixed = WithCredits(original_, [](std::int32_t c) { return c < 1 ? 1 : c; });
  EXPECT_TRUE(ReadFileBytes(UsersFile()) == fixed);
  ASSERT_TRUE(BackToMenu(2));

  t.Press(Key::F5);
  ASSERT_TRUE(t.WaitForRow(12, "LIMIT USER CREDITS TO SET AMOUNT")) << t.Dump();
  EXPECT_NE(t.Row(10).find("MAX CREDITS"), std::string::npos) << t.Dump();
  t.Press(Key::Enter);  // the default limit, 20000
  ASSERT_TRUE(ShowsSummary({"12 Total users", std::to_string(above) + " Users had credit reduced"}));
  EXPECT_TRUE(ReadFileBytes(UsersFile()) ==
              WithCredits(fixed, [](std::int32_t c) { return c > 20000 ? 20000 : c; }));
  EXPECT_TRUE(BackToMenu(5));
}

TEST_F(CreditOpsTest, KeyWaitIgnoresArrowsFunctionKeysAndClicks) {
  ASSERT_TRUE(Start());
  t.Press(Key::F2);
  ASSERT_TRUE(t.WaitForText("Press a key to continue")) << t.Dump();
  ASSERT_TRUE(t.WaitStable(100));
  const Snapshot waiting = t.Snap();
  for (Key key : {Key::Up, Key::Down, Key::Left, Key::Right, Key::F1, Key::F7, Key::PgDn}) {
    t.Press(key);
  }
  t.MouseClick(40, 12);
  // Every key taken, and whatever it drew (nothing) drawn.
  ASSERT_TRUE(t.WaitInputRead());
  ASSERT_TRUE(t.WaitStable(300));
  EXPECT_TRUE(t.Running());
  EXPECT_EQ(DiffSnapshots(waiting, t.Snap()), "") << t.Dump();
  EXPECT_TRUE(BackToMenu(2));
}


// The amount prompt's keys and mouse, end to end: the field's editing keys and each way of
// accepting, checked by what the pass then does to the file; and each way of leaving without
// accepting, at every prompt, checked by the file staying byte for byte as it was and the
// menu coming back exactly as it was left.
struct PromptKeysCase {
  const char* name;
  std::function<void(Terminal&)> keys;
  std::int32_t amount;  // what the pass must have added
};
// A case is shown by its name in test output.
void PrintTo(const PromptKeysCase& c, std::ostream* out) { *out << c.name; }

class PromptKeysTest : public CreditOpsTest, public testing::WithParamInterface<PromptKeysCase> {};

TEST_P(PromptKeysTest, LeavesThePromptWithTheExpectedAmount) {
  const PromptKeysCase& c = GetParam();
  ASSERT_TRUE(Start());
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t.Dump();
  ASSERT_TRUE(t.WaitStable(100));
  c.keys(t);
  ASSERT_TRUE(ShowsSummary({"12 Total users"})) << "case " << c.name;
  const Bytes after = ReadFileBytes(UsersFile());
  EXPECT_TRUE(after == WithCredits(original_, [&](std::int32_t v) { return v + c.amount; }))
      << "case " << c.name << ": credits now " << testing::PrintToString(Credits(after));
}

void Enter(Terminal& t) { t.Press(Key::Enter); }

INSTANTIATE_TEST_SUITE_P(
    Prompt, PromptKeysTest,
    testing::Values(
        PromptKeysCase{"AltO", [](Terminal& term) { term.Type("7"); term.PressAlt('o'); }, 7},
        PromptKeysCase{"ClickOk", [](Terminal& term) { term.Type("8"); term.MouseClick(term.ColumnOf(14, "OK"), 14); }, 8},
        PromptKeysCase{"CtrlEClears", [](Terminal& term) { term.PressCtrl('e'); Enter(term); }, 0},
        PromptKeysCase{"Backspace", [](Terminal& term) { term.Type("255"); term.Press(Key::Backspace); Enter(term); }, 25},
        PromptKeysCase{"HomeDel", [](Terminal& term) { term.Type("4567"); term.Press(Key::Home); term.Press(Key::Del); Enter(term); }, 567},
        PromptKeysCase{"InsOvertypes", [](Terminal& term) { term.Type("123"); term.Press(Key::Home); term.Press(Key::Ins); term.Type("9"); Enter(term); }, 923},
        PromptKeysCase{"LeftInserts", [](Terminal& term) { term.Type("13"); term.Press(Key::Left); term.Type("2"); Enter(term); }, 123},
        PromptKeysCase{"TabToOk", [](Terminal& term) { term.Type("42"); term.Press(Key::Tab); Enter(term); }, 42}),
    [](const testing::TestParamInfo<PromptKeysCase>& p) { return std::string(p.param.name); });

struct CancelWay {
  const char* name;
  std::function<void(Terminal&)> keys;
};

struct CancelPrompt {
  int pick;
  const char* label;
};

void PrintTo(const CancelWay& way, std::ostream* os) { *os << way.name; }
void PrintTo(const CancelPrompt& prompt, std::ostream* os) { *os << "pick " << prompt.pick; }

class PromptCancelTest
    : public CreditOpsTest,
      public testing::WithParamInterface<std::tuple<CancelPrompt, CancelWay>> {};

TEST_P(PromptCancelTest, ReturnsToTheMenuOnTheSamePickAndLeavesTheFileAlone) {
  const auto& [prompt, way] = GetParam();
  ASSERT_TRUE(Start());
  // The pick is reached with the arrows so that the menu before the prompt shows it
  // highlighted with its hint: the screen after cancelling must be that one, cell for cell.
  t.Press(Key::Down, prompt.pick - 1);
  ASSERT_TRUE(t.WaitForRow(24, Hint(prompt.pick))) << t.Dump();
  ASSERT_TRUE(t.WaitStable(100));
  const Snapshot menu = t.Snap();
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitForRow(12, prompt.label)) << t.Dump();
  ASSERT_TRUE(t.WaitStable(100));
  way.keys(t);
  ASSERT_TRUE(t.WaitUntil([&] { return DiffSnapshots(menu, t.Snap()).empty(); },
                          "the menu as it was before the prompt"))
      << DiffSnapshots(menu, t.Snap()) << t.Dump();
  // Long enough for a pass that wrongly started to show itself.
  ASSERT_TRUE(t.WaitStable(300));
  EXPECT_EQ(DiffSnapshots(menu, t.Snap()), "") << t.Dump();
  EXPECT_TRUE(t.Running());
  const Bytes after = ReadFileBytes(UsersFile());
  EXPECT_TRUE(after == original_) << "credits now " << testing::PrintToString(Credits(after));
}

INSTANTIATE_TEST_SUITE_P(
    Prompt, PromptCancelTest,
    testing::Combine(
        testing::Values(CancelPrompt{3, "ADD TO ALL USERS CREDIT"},
                        CancelPrompt{4, "LOWER ALL USER CREDITS"},
                        CancelPrompt{5, "LIMIT USER CREDITS TO SET AMOUNT"}),
        testing::Values(
            CancelWay{"Esc", [](Terminal& term) { term.Type("42"); term.Press(Key::Esc); }},
            CancelWay{"AltC", [](Terminal& term) { term.Type("42"); term.PressAlt('c'); }},
            CancelWay{"AltF3", [](Terminal& term) { term.Type("42"); term.Send("\033" + KeyBytes(Key::F3)); }},
            CancelWay{"ClickCloseMark", [](Terminal& term) { term.Type("42"); term.MouseClick(24, 10); }},
            CancelWay{"ClickCancel", [](Terminal& term) { term.Type("42"); term.MouseClick(term.ColumnOf(14, "Cancel"), 14); }},
            CancelWay{"TabTabEnter", [](Terminal& term) { term.Type("42"); term.Press(Key::Tab, 2); Enter(term); }},
            CancelWay{"DownDownEnter", [](Terminal& term) { term.Type("42"); term.Press(Key::Down, 2); Enter(term); }},
            CancelWay{"ShiftTabEnter", [](Terminal& term) { term.Type("42"); term.Press(Key::BackTab); Enter(term); }})),
    [](const testing::TestParamInfo<std::tuple<CancelPrompt, CancelWay>>& p) {
      return "Pick" + std::to_string(std::get<0>(p.param).pick) + "_" +
             std::get<1>(p.param).name;
    });

// The users file is checked before the amount is asked for: a file the pass could not use
// shows the user-file box in place of the prompt, and nothing is changed or created.
enum class UsersFileKind { Missing, Directory, Fifo, ReadOnly, ReadOnlyAsRoot };

struct UsersFileCase {
  const char* name;
  UsersFileKind kind;
  const char* reason;  // in the box
};

void PrintTo(const UsersFileCase& c, std::ostream* os) { *os << c.name; }

class UsersFileCheckTest : public testing::TestWithParam<std::tuple<UsersFileCase, int>> {
 protected:
  std::string UsersFile() const { return bbs_.Root() + "/RA/MSGBASE/USERS.BBS"; }

  // Puts the case's kind of entry where USERS.BBS belongs; the options to start the program
  // with. A read-only file only refuses a program that runs without root, so under root the
  // program is started as "nobody", a copy of it and the sample in a folder it can reach (the
  // sample's folders are opened up for it).
  testing::AssertionResult Prepare(UsersFileKind kind, Options& options) {
    if (!bbs_.Ok()) return testing::AssertionFailure() << bbs_.Error();
    options.argv = {USERCREDIT_BINARY};
    options.Set("RA", bbs_.Ra());
    const std::string path = UsersFile();
    switch (kind) {
      case UsersFileKind::Missing:
        if (::unlink(path.c_str()) != 0) return testing::AssertionFailure() << "unlink " << path;
        break;
      case UsersFileKind::Directory:
        if (::unlink(path.c_str()) != 0 || ::mkdir(path.c_str(), 0755) != 0) {
          return testing::AssertionFailure() << "directory at " << path;
        }
        break;
      case UsersFileKind::Fifo:
        if (::unlink(path.c_str()) != 0 || ::mkfifo(path.c_str(), 0666) != 0) {
          return testing::AssertionFailure() << "FIFO at " << path;
        }
        break;
      case UsersFileKind::ReadOnlyAsRoot:
      case UsersFileKind::ReadOnly:
        original_ = ReadFileBytes(path);
        if (::chmod(path.c_str(), 0444) != 0) return testing::AssertionFailure() << "chmod " << path;
        // Root may write any file: the program itself must refuse one its owner may not.
        if (kind == UsersFileKind::ReadOnlyAsRoot) break;
        if (::geteuid() == 0) {
          for (const std::string& dir : {bbs_.Root(), bbs_.Ra(), bbs_.Ra() + "/MSGBASE"}) {
            if (::chmod(dir.c_str(), 0755) != 0) return testing::AssertionFailure() << "chmod " << dir;
          }
          options.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          reach_.Program()};
        }
        break;
    }
    return testing::AssertionSuccess();
  }

  // The entry is as the case left it: nothing created, changed or replaced.
  testing::AssertionResult Unchanged(UsersFileKind kind) const {
    const std::string path = UsersFile();
    struct stat st {};
    const bool there = ::lstat(path.c_str(), &st) == 0;
    switch (kind) {
      case UsersFileKind::Missing:
        if (there) return testing::AssertionFailure() << path << " was created";
        break;
      case UsersFileKind::Directory:
        if (!there || !S_ISDIR(st.st_mode)) return testing::AssertionFailure() << "the directory changed";
        break;
      case UsersFileKind::Fifo:
        if (!there || !S_ISFIFO(st.st_mode)) return testing::AssertionFailure() << "the FIFO changed";
        break;
      case UsersFileKind::ReadOnlyAsRoot:
      case UsersFileKind::ReadOnly:
        if (!there || ReadFileBytes(path) != original_) {
          return testing::AssertionFailure() << "the read-only file changed";
        }
        break;
    }
    return testing::AssertionSuccess();
  }

  test_support::ReachableFolder reach_;
  SampleBbs bbs_{-1, reach_.Ok() ? reach_.Path() : std::string()};
  Terminal t;
  Bytes original_;
};

// The screen's text as words: non-ASCII cells (frames, shading) and line ends become blanks
// and runs of blanks one, so a message reads the same however the box wrapped it.
std::string ScreenWords(const Terminal& t) {
  std::string words;
  for (int row = 1; row <= t.Rows(); ++row) {
    for (char c : t.Row(row) + " ") {
      const bool blank = c == ' ' || static_cast<unsigned char>(c) >= 0x80;
      if (!blank) {
        words += c;
      } else if (!words.empty() && words.back() != ' ') {
        words += ' ';
      }
    }
  }
  return words;
}

TEST_P(UsersFileCheckTest, ShowsTheUserFileBoxInsteadOfThePrompt) {
  const auto& [c, pick] = GetParam();
  if (c.kind == UsersFileKind::ReadOnly && ::geteuid() == 0 && !reach_.Ok()) {
    GTEST_SKIP() << "the program cannot be run as nobody here: " << reach_.Error();
  }
  if (c.kind == UsersFileKind::ReadOnlyAsRoot && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root: without it the system refuses the read-only file by itself "
                    "(the ReadOnly rows)";
  }
  Options options;
  ASSERT_TRUE(Prepare(c.kind, options));
  ASSERT_TRUE(t.Start(options)) << t.Error();
  ASSERT_TRUE(t.WaitForRow(24, Hint(1))) << t.Dump();
  ASSERT_TRUE(t.WaitStable(100));
  const Key key = pick == 3 ? Key::F3 : pick == 4 ? Key::F4 : Key::F5;
  t.Press(key);
  // No key reaches the prompt: had it opened, the box could not be on screen now.
  ASSERT_TRUE(t.WaitUntil(
      [&] {
        const std::string words = ScreenWords(t);
        return words.find("User File") != std::string::npos &&
               words.find("so nothing was changed.") != std::string::npos &&
               words.find(c.reason) != std::string::npos && words.find(" OK ") != std::string::npos;
      },
      std::string("the user-file box naming ") + c.reason))
      << t.Dump();
  ASSERT_TRUE(t.WaitStable(100));
  EXPECT_FALSE(t.ScreenContains("Cancel")) << "the prompt is showing\n" << t.Dump();
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitUntil(
      [&] { return !t.ScreenContains("User File") && t.Row(24).find(Hint(pick)) != std::string::npos; },
      "the menu back with the pick's hint"))
      << t.Dump();
  ASSERT_TRUE(t.WaitStable(200));
  EXPECT_FALSE(t.ScreenContains("Cancel")) << "a prompt opened after the box\n" << t.Dump();
  EXPECT_TRUE(t.Running());
  EXPECT_TRUE(Unchanged(c.kind));
}

INSTANTIATE_TEST_SUITE_P(
    BeforeThePrompt, UsersFileCheckTest,
    testing::Combine(
        testing::Values(UsersFileCase{"Missing", UsersFileKind::Missing, "no \"USERS.BBS\" in"},
                        UsersFileCase{"Directory", UsersFileKind::Directory, "Is a directory"},
                        UsersFileCase{"Fifo", UsersFileKind::Fifo, "Is a FIFO (named pipe)"},
                        UsersFileCase{"ReadOnly", UsersFileKind::ReadOnly, "Permission denied"},
                        UsersFileCase{"ReadOnlyAsRoot", UsersFileKind::ReadOnlyAsRoot,
                                      "it is read-only (mode 0444, r--r--r--): its owner may "
                                      "not write it"}),
        testing::Values(3, 4, 5)),
    [](const testing::TestParamInfo<std::tuple<UsersFileCase, int>>& p) {
      return std::string(std::get<0>(p.param).name) + "_Pick" +
             std::to_string(std::get<1>(p.param));
    });

}  // namespace
}  // namespace e2e
