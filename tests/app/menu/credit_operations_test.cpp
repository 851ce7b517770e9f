// The four operations in-process: the amount prompt driven by scripted keys, the pass over a
// small user file, and the summary at the key wait.
#include "app/menu/credit_operations.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/bbs/bbs_config.h"
#include "app/bbs/config_record.h"
#include "app/bbs/user_record.h"
#include "pass_fixture.h"
#include "scratch_tree.h"
#include "users_folder_config.h"
#include "screen/kit.h"
#include "screen/terminal.h"

namespace {

using screen::CellGrid;
using screen::InputEvent;

// Rows and columns are 1-based and inclusive here, while the grid is 0-based, hence the
// subtraction. Trailing spaces are dropped, so a blank stretch gives an empty string, but leading
// spaces stay and shift a comparison.
std::string RowText(const CellGrid& grid, int row, int col1 = 1, int col2 = 80) {
  std::string text;
  for (int col = col1; col <= col2; ++col) text += static_cast<char>(grid.at(col - 1, row - 1).ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Rows are joined by newlines, so searching the result finds a phrase only when it lies within one
// row.
std::string Dump(const CellGrid& grid) {
  std::string out;
  for (int row = 1; row <= grid.rows(); ++row) out += RowText(grid, row) + "\n";
  return out;
}

InputEvent Key(int key) { return InputEvent{key, {}}; }

// The cast through unsigned char keeps characters above 127 from turning into negative key codes.
std::vector<InputEvent> Typed(const std::string& text) {
  std::vector<InputEvent> events;
  for (char c : text) events.push_back(Key(static_cast<unsigned char>(c)));
  return events;
}

// Runs an operation synchronously against a scratch users file, with scripted keys in place of a
// keyboard. The screen is captured just before each key is handed over, so seen_[i] shows what
// script_[i] answered. Tests fill the file and the script first, call the operation, then inspect
// the file and the captured screens.
class CreditOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.dir("MSGBASE");
    UseUsersFolder(tree_.path("MSGBASE"));
    screen::OutputWindow(1, 1, 80, 25);
    screen::FillScreen(0x1F, 0xB0);
    screen::SetInputSource([this] {
      seen_.push_back(screen::VisibleScreen());
      // Running out of keys marks the test failed but still answers Enter, because the operation
      // is waiting for an event and has to be given one. next_ is left alone, so it never passes
      // the end of the script.
      if (next_ >= script_.size()) {
        ADD_FAILURE() << "more input asked for than scripted; screen:\n" << Dump(seen_.back());
        return Key(screen::KeyEnter);
      }
      return script_[next_++];
    });
  }
  void TearDown() override {
    // The input source captures this fixture, so it must be dropped before the fixture is
    // destroyed. The configuration and window are reset as well, since they are set through free
    // functions and not held by the fixture.
    screen::SetInputSource({});
    app::SetBbsConfig({});
    screen::OutputWindow(1, 1, 80, 25);
  }

  // Writes one record per credit, back to back with no header, so position in the vector is
  // position in the file. The users are named "User 1", "User 2" and so on.
  void WriteCredits(const std::vector<std::int32_t>& credits) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < credits.size(); ++i) {
      app::UserRecord r{};
      app::SetUserName(r, "User " + std::to_string(i + 1));
      app::SetUserCredit(r, credits[i]);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    tree_.file("MSGBASE/USERS.BBS", bytes);
  }

  std::vector<std::int32_t> Credits() const { return pass_fixture::CreditsInFile(tree_.path("MSGBASE/USERS.BBS")); }

  // The screen at the key wait: the one showing "Press a key to continue".
  const CellGrid* KeyWaitScreen() const {
    // Returns the first match, or null when no pass reached its key wait. The pointer refers into
    // seen_ and is good only until that vector is next changed. The text must fill columns 23 to
    // 59 alone, apart from trailing spaces.
    for (const CellGrid& grid : seen_) {
      for (int row = 5; row <= 20; ++row) {
        if (RowText(grid, row, 23, 59) == "Press a key to continue") return &grid;
      }
    }
    return nullptr;
  }

  // Listing rows 5-20 at the key wait, up to the empty line before the prompt.
  std::vector<std::string> Summary() const {
    // Stays empty when there was no key wait, which is how the cancelled cases are told from those
    // that ran a pass.
    std::vector<std::string> lines;
    const CellGrid* grid = KeyWaitScreen();
    if (grid == nullptr) return lines;
    for (int row = 5; row <= 20; ++row) {
      const std::string text = RowText(*grid, row, 23, 59);
      if (text.empty()) break;
      lines.push_back(text);
    }
    return lines;
  }

  apptest::ScratchTree tree_;
  std::vector<InputEvent> script_;
  // Index of the next unread key; equal to script_.size() once all have been consumed.
  std::size_t next_ = 0;
  std::vector<CellGrid> seen_;
};

TEST_F(CreditOperations, EachOperationThroughItsPrompt) {
  const std::vector<InputEvent> enter = {Key(screen::KeyEnter)};
  // Appends b to a copy of a. For example, then(then(Typed("250"), enter), enter) gives 2, 5, 0,
  // Enter, Enter: the first Enter accepts the amount and the second answers the key wait.
  auto then = [](std::vector<InputEvent> a, const std::vector<InputEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* what;
    std::function<void()> operation;
    std::vector<InputEvent> keys;  // for the prompt (if any) and the key wait
    const char* title;             // nullptr: no prompt
    const char* label;
    // Credits in file order around the operation. Subtracting the default takes 30 to -70 and -4
    // to -104, which pins that default at 100. With a limit of 500, 500 stays, 501 drops to 500
    // and -3 is untouched, so one user counts as reduced.
    std::vector<std::int32_t> before, after;
    // Exact lines expected above the key wait, empty if no pass runs. In the fix-zero case 0 and
    // -5 are raised to 1 and counted as below 1, while 1 and 12 count as having a balance: 2 + 2 =
    // 4 users.
    std::vector<std::string> summary;
  } cases[] = {
      {"add 250", app::AddCredits, then(then(Typed("250"), enter), enter), "AMOUNT",
       "ADD TO ALL USERS CREDIT", {-100, 0, 7}, {150, 250, 257}, {"3 Total users"}},
      // Cancelling runs no pass: no key wait follows, and the file stays as it was.
      {"add, Esc cancels", app::AddCredits, {Key(screen::KeyEsc)}, "AMOUNT",
       "ADD TO ALL USERS CREDIT", {-100, 0, 7}, {-100, 0, 7}, {}},
      {"subtract, Cancel after typing", app::SubtractCredits,
       then(Typed("5"), {Key(screen::KeyTab), Key(screen::KeyTab), Key(screen::KeyEnter)}),
       "AMOUNT", "LOWER ALL USER CREDITS", {30, -4}, {30, -4}, {}},
      {"limit, Esc cancels", app::LimitCredits, {Key(screen::KeyEsc)}, "MAX CREDITS",
       "LIMIT USER CREDITS TO SET AMOUNT", {20000, 20001, 99999}, {20000, 20001, 99999}, {}},
      {"subtract, empty field is 0", app::SubtractCredits,
       then({Key(screen::KeyCtrlE), Key(screen::KeyEnter)}, enter), "AMOUNT",
       "LOWER ALL USER CREDITS", {30, -4}, {30, -4}, {"2 Total users"}},
      {"subtract the default", app::SubtractCredits, then(enter, enter), "AMOUNT",
       "LOWER ALL USER CREDITS", {30, -4}, {-70, -104}, {"2 Total users"}},
      {"limit 500", app::LimitCredits, then(then(Typed("500"), enter), enter), "MAX CREDITS",
       "LIMIT USER CREDITS TO SET AMOUNT", {500, 501, -3}, {500, 500, -3},
       {"3 Total users", "1 Users had credit reduced"}},
      {"limit, default 20000", app::LimitCredits, then(enter, enter), "MAX CREDITS",
       "LIMIT USER CREDITS TO SET AMOUNT", {20000, 20001, 99999}, {20000, 20000, 20000},
       {"3 Total users", "2 Users had credit reduced"}},
      {"fix zero, no prompt", app::FixZeroCredits, enter, nullptr, nullptr, {0, -5, 1, 12},
       {1, 1, 1, 12},
       {"4 Total users", "2 Users with less than 1 credit", "2 Users with credit balance"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteCredits(c.before);
    script_ = c.keys;
    // All cases share one fixture, as SetUp runs once per test, so the script position and
    // captured screens must be rewound by hand.
    next_ = 0;
    seen_.clear();
    c.operation();
    // Catches an operation that ends too early; one that asks for too much fails in the input
    // source. Together they fix the exact number of keys read.
    EXPECT_EQ(next_, script_.size()) << "not every scripted key was read";
    EXPECT_EQ(Credits(), c.after);
    EXPECT_EQ(Summary(), c.summary);
    ASSERT_FALSE(seen_.empty());
    const CellGrid& first = seen_.front();
    if (c.title != nullptr) {
      // The prompt window's top edge is row 10, its label on row 12 from column 24.
      EXPECT_NE(RowText(first, 10).find(c.title), std::string::npos) << Dump(first);
      // The end column is inclusive: a 22-character label starting at column 24 ends at 45, which
      // is 23 + 22.
      EXPECT_EQ(RowText(first, 12, 24, 23 + static_cast<int>(std::string(c.label).size())),
                c.label)
          << Dump(first);
    } else {
      // Compares addresses, not contents: the very first captured screen must already be the key
      // wait, so no prompt came before it.
      EXPECT_EQ(KeyWaitScreen(), &first) << "the pass starts at once";
    }
  }
}

TEST_F(CreditOperations, RefusedAmountsKeepThePromptOpenUntilAValidOne) {
  // -5, 1.5 and 1E3 are each refused with their message; only then is 7 accepted.
  WriteCredits({10});
  script_.clear();
  for (const char* text : {"-5", "1.5", "1E3"}) {
    // Ctrl+E empties the field, so each attempt is judged on its own text and not on leftovers
    // from the one before.
    script_.push_back(Key(screen::KeyCtrlE));
    for (const InputEvent& e : Typed(text)) script_.push_back(e);
    script_.push_back(Key(screen::KeyEnter));  // OK: refused, message box opens
    script_.push_back(Key(screen::KeyEnter));  // dismisses the message box
  }
  script_.push_back(Key(screen::KeyCtrlE));
  script_.push_back(Key('7'));
  script_.push_back(Key(screen::KeyEnter));
  script_.push_back(Key(screen::KeyEnter));  // the key wait
  app::AddCredits();
  EXPECT_EQ(next_, script_.size());
  // 10 + 7 = 17, so none of the refused amounts reached the file.
  EXPECT_EQ(Credits(), std::vector<std::int32_t>{17});
  std::vector<std::string> messages;
  for (const CellGrid& grid : seen_) {
    const std::string text = Dump(grid);
    // Each message box is captured once, just before the Enter that dismisses it, so the list
    // holds one entry per refusal in order. A box with neither known text adds nothing and makes
    // the comparison below fail.
    if (text.find("Validation Error") == std::string::npos) continue;
    if (text.find("Error value must be in the range 0 to 99999") != std::string::npos) {
      messages.push_back("range");
    } else if (text.find("Invalid number - make correction!") != std::string::npos) {
      messages.push_back("invalid");
    }
  }
  // "-5" is a whole number outside the range; "1.5" and "1E3" are not whole numbers.
  EXPECT_EQ(messages, (std::vector<std::string>{"range", "invalid", "invalid"}));
}

// With nowhere to keep an undo journal (a file where its folder beside USERS.BBS would be)
// the prompt does not open: the box says why and names --no-undo, and nothing is changed.
TEST_F(CreditOperations, NoPlaceForAJournalIsToldBeforeThePrompt) {
  WriteCredits({5, 0});
  tree_.file("MSGBASE/UCUNDO", {'x'});
  script_ = {Key(screen::KeyEnter)};  // dismisses the box
  app::AddCredits();
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{5, 0}));
  ASSERT_EQ(seen_.size(), 1u);
  const std::string screen = Dump(seen_[0]);
  EXPECT_NE(screen.find("Undo Journal"), std::string::npos) << screen;
  EXPECT_NE(screen.find("directory"), std::string::npos) << screen;  // the reason, maybe wrapped
  EXPECT_NE(screen.find("--no-undo"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ADD TO ALL USERS CREDIT"), std::string::npos) << screen;
}

}  // namespace
