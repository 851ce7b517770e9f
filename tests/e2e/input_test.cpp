// Byte sequences sent to the program as a terminal or an operator's clipboard might send
// them: pastes, mouse reports in every encoding, terminal replies and the F-key variants.
// Each is judged by the screen afterwards and, where nothing may run, by USERS.BBS staying
// byte-identical.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using test_support::CreditOf;
using test_support::ReadFileBytes;
using test_support::RecordSize;
using test_support::SetCredit;

using Bytes = std::vector<std::uint8_t>;

// The file with every credit raised by amount.
Bytes WithAdded(Bytes bytes, std::int32_t amount) {
  for (std::size_t at = 0; at + RecordSize <= bytes.size(); at += RecordSize) {
    SetCredit(&bytes[at], CreditOf(&bytes[at]) + amount);
  }
  return bytes;
}

const char* const AboutHint = PickHint(1).data();
const char* const FixZeroHint = PickHint(2).data();
const char* const AddHint = PickHint(3).data();
const std::string PasteStart = "\033[200~";
const std::string PasteEnd = "\033[201~";
const std::string Sentence = "Add 250 credits to everyone\r";

std::string X10(int code, int col, int row) {
  return std::string("\033[M") + static_cast<char>(32 + code) + static_cast<char>(32 + col) +
         static_cast<char>(32 + row);
}

class InputTest : public testing::Test {
 protected:
  std::string UsersFile() const { return bbs_.UsersFile(); }

  testing::AssertionResult Start() {
    if (!bbs_.Ok()) return testing::AssertionFailure() << bbs_.Error();
    original_ = ReadFileBytes(UsersFile());
    if (original_.empty()) return testing::AssertionFailure() << "no sample USERS.BBS";
    if (auto up = StartOnMenu(t, ProgramOptions(bbs_.Ra())); !up) return up << t.Dump();
    return testing::AssertionSuccess();
  }

  // The bytes reached the menu and did nothing: a Down sent after them moves the highlight
  // from About to Fix Zero, which it could not do from a prompt, a box or a key wait.
  testing::AssertionResult MenuUntouched() {
    t.Press(Key::Down);
    if (auto moved = t.WaitForRow(24, FixZeroHint); !moved) return moved << t.Dump();
    if (auto settled = t.WaitStable(100); !settled) return settled;
    if (ReadFileBytes(UsersFile()) != original_) {
      return testing::AssertionFailure() << "USERS.BBS changed\n" << t.Dump();
    }
    if (t.ScreenContains("Total users") || t.ScreenContains("AMOUNT")) {
      return testing::AssertionFailure() << "something ran\n" << t.Dump();
    }
    return testing::AssertionSuccess();
  }

  // Add Credits with the default amount, up to its summary and key wait.
  testing::AssertionResult AddDefaultUpToTheKeyWait() {
    t.Press(Key::F3);
    if (auto prompt = t.WaitForRow(12, "ADD TO ALL USERS CREDIT"); !prompt) {
      return prompt << t.Dump();
    }
    t.Press(Key::Enter);
    if (auto summary = t.WaitForText("Press a key to continue"); !summary) {
      return summary << t.Dump();
    }
    return t.WaitStable(100);
  }

  SampleBbs bbs_;
  Terminal t;
  Bytes original_;
};

struct MenuCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

class MenuInputTest : public InputTest, public testing::WithParamInterface<MenuCase> {};

// Nothing of these may choose a pick or move the highlight.
TEST_P(MenuInputTest, ReachesTheMenuAsNothing) {
  ASSERT_TRUE(Start());
  ASSERT_NE(t.MouseMode(), 0) << "mouse reporting is off";
  t.Send(GetParam().bytes);
  EXPECT_TRUE(MenuUntouched());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MenuInputTest,
    testing::Values(
        MenuCase{"PastedSentence", PasteStart + Sentence + PasteEnd},
        MenuCase{"PastedDigitsAndKeys", PasteStart + "2\033OQ\033[12~\r7" + PasteEnd},
        // Column 18 of row 1 encodes as '2' in X10: the click must not reach the menu as a key.
        MenuCase{"X10ClickOnTheTopBar", X10(0, 18, 1) + X10(3, 18, 1)},
        MenuCase{"UrxvtClickOnTheTopBar", "\033[32;18;1M\033[35;18;1M"},
        MenuCase{"X10RightButtonOnAPick", X10(2, 40, 12) + X10(3, 40, 12)},
        MenuCase{"DeviceControlString", "\033P1$r2;3m\033\\"},
        MenuCase{"OperatingSystemCommandToBel", "\033]0;2 7 5\007"},
        MenuCase{"OperatingSystemCommandToSt", "\033]11;rgb:2222/3333/4444\033\\"},
        MenuCase{"ApplicationProgramCommand", "\033_G2;3;4\033\\"}),
    [](const testing::TestParamInfo<MenuCase>& p) { return std::string(p.param.name); });

struct FKeyCase {
  const char* name;
  std::string bytes;
  int row;  // where the chosen pick shows itself (0: anywhere)
  const char* text;
};

void PrintTo(const FKeyCase& c, std::ostream* out) { *out << c.name; }

class FKeyVariantTest : public InputTest, public testing::WithParamInterface<FKeyCase> {};

TEST_P(FKeyVariantTest, ChoosesItsPick) {
  ASSERT_TRUE(Start());
  t.Send(GetParam().bytes);
  const FKeyCase& c = GetParam();
  const auto shown = [&] {
    return c.row == 0 ? t.ScreenContains(c.text) : t.Row(c.row).find(c.text) != std::string::npos;
  };
  ASSERT_TRUE(t.WaitUntil(shown, std::string("\"") + c.text + "\" on row " + std::to_string(c.row)))
      << t.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, FKeyVariantTest,
    testing::Values(FKeyCase{"F1PuTTY", "\033[11~", 0, "Tallivox"},
                    FKeyCase{"F1LinuxConsole", "\033[[A", 0, "Tallivox"},
                    FKeyCase{"F2PuTTY", "\033[12~", 24, FixZeroHint},
                    FKeyCase{"F2LinuxConsole", "\033[[B", 24, FixZeroHint},
                    FKeyCase{"F3PuTTY", "\033[13~", 12, "ADD TO ALL USERS CREDIT"},
                    FKeyCase{"F3LinuxConsole", "\033[[C", 12, "ADD TO ALL USERS CREDIT"},
                    FKeyCase{"F4PuTTY", "\033[14~", 12, "LOWER ALL USER CREDITS"},
                    FKeyCase{"F4LinuxConsole", "\033[[D", 12, "LOWER ALL USER CREDITS"},
                    FKeyCase{"F5LinuxConsole", "\033[[E", 12, "LIMIT USER CREDITS"}),
    [](const testing::TestParamInfo<FKeyCase>& p) { return std::string(p.param.name); });

TEST_F(InputTest, X10DoubleClickChoosesAPick) {
  ASSERT_TRUE(Start());
  const std::string click = X10(0, 40, 11) + X10(3, 40, 11);  // row 11: About
  t.Send(click + click);
  EXPECT_TRUE(t.WaitForText("Tallivox")) << t.Dump();
}

// The key wait after a pass: a paste (a line break in it) does not dismiss the summary, and
// nothing of it reaches the menu afterwards.
TEST_F(InputTest, PasteInTheKeyWaitIsIgnored) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(AddDefaultUpToTheKeyWait());
  const std::size_t from = t.Output().size();
  t.Send(PasteStart + Sentence + PasteEnd);
  t.Press(Key::F1);  // absorbed by the key wait too: something sent after the paste
  ASSERT_TRUE(t.WaitStable(200));
  EXPECT_TRUE(t.ScreenContains("Press a key to continue")) << "the paste ended the key wait\n"
                                                            << t.Dump();
  t.Type("x");
  ASSERT_TRUE(t.WaitUntil(
      [&] {
        return !t.ScreenContains("Press a key to continue") &&
               t.Row(24).find(AddHint) != std::string::npos;
      },
      "the menu back on Add Credits"))
      << t.Dump();
  ASSERT_TRUE(t.WaitStable(200));
  EXPECT_EQ(t.Output().find("Total users", from), std::string::npos) << "a second pass ran";
  EXPECT_TRUE(ReadFileBytes(UsersFile()) == WithAdded(original_, 100)) << "USERS.BBS is not +100";
}

// In the amount field pasted text is typed through the field's filter: the letter is refused
// and the line break inside the paste does not accept the prompt.
TEST_F(InputTest, PasteIntoTheAmountFieldIsFiltered) {
  ASSERT_TRUE(Start());
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t.Dump();
  const int bells = t.Bells();
  t.Send(PasteStart + "2x5\r0" + PasteEnd);
  ASSERT_TRUE(t.WaitUntil([&] { return t.Row(12).find("250") != std::string::npos; },
                          "250 in the field"))
      << t.Dump();
  ASSERT_TRUE(t.WaitStable(100));
  EXPECT_TRUE(t.ScreenContains("ADD TO ALL USERS CREDIT")) << t.Dump();
  EXPECT_GT(t.Bells(), bells) << "the refused letter did not beep";
  EXPECT_TRUE(ReadFileBytes(UsersFile()) == original_) << "the paste started the pass";
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitForText("Press a key to continue")) << t.Dump();
  EXPECT_TRUE(ReadFileBytes(UsersFile()) == WithAdded(original_, 250)) << "USERS.BBS is not +250";
}

// The program's own terminal, as a `wall` message reaches it: the pty its output goes to.
std::string ProgramTerminal() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return {};
  std::string found;
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
    std::string pid;
    while (children >> pid) {
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      comm >> name;
      if (name == "usercredit") found = "/proc/" + pid + "/fd/1";
    }
  }
  closedir(tasks);
  return found;
}

TEST_F(InputTest, CtrlLRepaintsOverGarbage) {
  ASSERT_TRUE(Start());
  const Snapshot before = t.Snap();
  const std::string tty = ProgramTerminal();
  ASSERT_FALSE(tty.empty()) << "the program's terminal was not found";
  const int fd = open(tty.c_str(), O_WRONLY | O_NOCTTY);
  ASSERT_GE(fd, 0) << tty;
  const std::string garbage = "\033[5;5H\033[0mBroadcast message from root: 42\033[12;30Hxxxxx\r\n";
  ASSERT_EQ(write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
  close(fd);
  ASSERT_TRUE(t.WaitUntil([&] { return t.ScreenContains("Broadcast message"); }, "the garbage"))
      << t.Dump();
  t.PressCtrl('l');
  ASSERT_TRUE(t.WaitUntil([&] { return DiffSnapshots(before, t.Snap()).empty(); },
                          "the screen as it was"))
      << DiffSnapshots(before, t.Snap()) << t.Dump();
  // No menu key: the highlight and the hint are as they were.
  EXPECT_TRUE(MenuUntouched());
}

}  // namespace
}  // namespace e2e
