// Signals from outside and the file-size limit, end to end: whatever ends the program, the
// terminal is left as it was found (its modes, the primary screen, the cursor shown, mouse
// reporting off), and the way it ends is the one its kind of signal calls for.
#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using test_support::CreditOf;
using test_support::ReadFileBytes;
using test_support::RecordSize;

// The program under sh with limits set first; core dumps off, so a crash case leaves no
// core file behind.
Options UnderLimits(const std::string& limits, const SampleBbs& bbs) {
  Options options;
  options.argv = {"/bin/sh", "-c", "ulimit -c 0 && " + limits + "exec \"$0\"", USERCREDIT_BINARY};
  options.Set("RA", bbs.Ra());
  return options;
}

// The terminal as a shell would find it again, with the modes a fresh pseudo-terminal has
// (those the program was started with).
testing::AssertionResult TerminalPutBack(Terminal& t) {
  std::string why;
  if (t.AltScreen()) why += "the alternate screen is still on\n";
  if (!t.CursorVisible()) why += "the cursor is still hidden\n";
  if (t.MouseMode() != 0) why += "mouse reporting is still on\n";
  const auto fresh = FreshPtyModes();
  const auto modes = t.Modes();
  if (!fresh || !modes) {
    why += "the terminal modes cannot be read\n";
  } else if (const std::string diff = DiffModes(*fresh, *modes); !diff.empty()) {
    why += "the terminal modes differ from those it was started with:\n" + diff;
  }
  if (why.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << why << t.Dump();
}

// The program, up on its menu, has taken the terminal over: otherwise the checks that it was
// put back would prove nothing.
testing::AssertionResult TakenOver(const Terminal& t) {
  const auto fresh = FreshPtyModes();
  const auto modes = t.Modes();
  if (!fresh || !modes || DiffModes(*fresh, *modes).empty() || !t.AltScreen() ||
      t.CursorVisible() || t.MouseMode() == 0) {
    return testing::AssertionFailure() << "the program has not taken the terminal over\n"
                                       << t.Dump();
  }
  return testing::AssertionSuccess();
}

enum class Ends { With255, OfTheSignal };

struct SignalCase {
  const char* name;
  int signal;
  Ends ends;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalTest : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, RestoresTheTerminalAndEndsAsItsKindAsks) {
  const SignalCase& c = GetParam();
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  Terminal t;
  ASSERT_TRUE(StartOnMenu(t, UnderLimits("", bbs)));
  ASSERT_TRUE(TakenOver(t));
  ASSERT_TRUE(t.Signal(c.signal));
  const auto status = t.WaitExit();
  ASSERT_TRUE(status) << "the program did not end\n" << t.Dump();
  if (c.ends == Ends::With255) {
    EXPECT_TRUE(status->exited && status->code == 255) << status->ToString();
  } else {
    EXPECT_TRUE(!status->exited && status->signal == c.signal) << status->ToString();
  }
  EXPECT_TRUE(TerminalPutBack(t));
}

// Requests to stop end with 255 as Ctrl-C does; crashes die of their signal.
INSTANTIATE_TEST_SUITE_P(
    FromOutside, SignalTest,
    testing::Values(SignalCase{"SIGUSR1", SIGUSR1, Ends::With255},
                    SignalCase{"SIGUSR2", SIGUSR2, Ends::With255},
                    SignalCase{"SIGALRM", SIGALRM, Ends::With255},
                    SignalCase{"SIGVTALRM", SIGVTALRM, Ends::With255},
                    SignalCase{"SIGPROF", SIGPROF, Ends::With255},
                    SignalCase{"SIGXCPU", SIGXCPU, Ends::With255},
                    SignalCase{"SIGPIPE", SIGPIPE, Ends::With255},
                    SignalCase{"SIGTERM", SIGTERM, Ends::With255},
                    SignalCase{"SIGSYS", SIGSYS, Ends::OfTheSignal},
                    SignalCase{"SIGTRAP", SIGTRAP, Ends::OfTheSignal},
                    SignalCase{"SIGSEGV", SIGSEGV, Ends::OfTheSignal}),
    [](const testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

// vt100's terminfo pads its capabilities (sgr0 is "\E[m\017$<2>", clear "\E[H\E[J$<50>"):
// one written without tputs() reaches the terminal with its "$<2>", which shows as text. Each
// way out writes capabilities of its own, so each is taken: the exit, a stop request, a crash.
struct Vt100Case {
  const char* name;
  std::string keys;  // sent once the menu is up; none: the signal instead
  int signal;
  int code;  // the exit status; -1: dies of the signal
};

void PrintTo(const Vt100Case& c, std::ostream* out) { *out << c.name; }

class Vt100Test : public testing::TestWithParam<Vt100Case> {};

TEST_P(Vt100Test, LeavesNoPaddingOnTheTerminal) {
  const Vt100Case& c = GetParam();
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  Terminal t;
  Options options = UnderLimits("", bbs);
  options.Set("TERM", "vt100");
  ASSERT_TRUE(StartOnMenu(t, options)) << t.Dump();
  if (c.keys.empty()) {
    ASSERT_TRUE(t.Signal(c.signal));
  } else {
    t.Send(c.keys);
  }
  const auto status = t.WaitExit();
  ASSERT_TRUE(status) << "the program did not end\n" << t.Dump();
  if (c.code >= 0) {
    EXPECT_TRUE(status->exited && status->code == c.code) << status->ToString();
  } else {
    EXPECT_TRUE(!status->exited && status->signal == c.signal) << status->ToString();
  }
  const std::string& output = t.Output();
  const std::size_t padding = output.find("$<");
  EXPECT_EQ(padding, std::string::npos)
      << "terminfo padding reached the terminal: \""
      << output.substr(padding == std::string::npos ? 0 : padding, 8) << "\"\n"
      << t.Dump();
  EXPECT_TRUE(TerminalPutBack(t));
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, Vt100Test,
    testing::Values(Vt100Case{"Exit", "7", 0, 0}, Vt100Case{"CtrlC", "\003", 0, 255},
                    Vt100Case{"SIGSEGV", "", SIGSEGV, -1}),
    [](const testing::TestParamInfo<Vt100Case>& p) { return std::string(p.param.name); });

// A SIGXFSZ signal sent from outside asks nothing of the program: it is ignored.
TEST(FileSizeLimit, SignalFromOutsideChangesNothing) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  Terminal t;
  ASSERT_TRUE(StartOnMenu(t, UnderLimits("", bbs)));
  ASSERT_TRUE(TakenOver(t));
  ASSERT_TRUE(t.Signal(SIGXFSZ));
  t.Press(Key::Down);
  EXPECT_TRUE(t.WaitForRow(24, "Takes any zero credit or negative credit to 0.01"));
  t.Press(Key::F7);
  const auto status = t.WaitExit();
  ASSERT_TRUE(status) << t.Dump();
  EXPECT_TRUE(status->exited && status->code == 0) << status->ToString();
  EXPECT_TRUE(TerminalPutBack(t));
}

// A file-size limit below the user file's size: the writes past it fail, the pass reports
// the failure in its box, and the program carries on and ends as usual.
TEST(FileSizeLimit, BelowTheFileAWriteFailsAndIsReported) {
  constexpr int Users = 1000;  // 1,016,000 bytes
  SampleBbs bbs(Users);
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = bbs.UsersFile();
  const std::vector<std::uint8_t> before = ReadFileBytes(users);
  ASSERT_EQ(before.size(), std::size_t{Users} * RecordSize);
  Terminal t;
  // 400 blocks: 409,600 bytes where they are KiB, 204,800 where they are 512 bytes (the
  // shells differ); below the file's size either way.
  ASSERT_TRUE(StartOnMenu(t, UnderLimits("ulimit -f 400 && ", bbs)));
  ASSERT_TRUE(TakenOver(t));
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t.Dump();
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitForText("File too large")) << t.Dump();
  // The box names the file, so where its lines break depends on the folder's name.
  EXPECT_TRUE(t.ScreenContains("User File Error")) << t.Dump();
  EXPECT_TRUE(t.ScreenContains("written")) << t.Dump();
  EXPECT_TRUE(t.Running());
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitUntil([&] { return !t.ScreenContains("File too large"); }, "the box closed"));
  t.Press(Key::F7);
  const auto status = t.WaitExit();
  ASSERT_TRUE(status) << t.Dump();
  EXPECT_TRUE(status->exited && status->code == 0) << status->ToString();
  EXPECT_TRUE(TerminalPutBack(t));

  // The records before the limit were rewritten, those past it were not; the length stands.
  const std::vector<std::uint8_t> after = ReadFileBytes(users);
  ASSERT_EQ(after.size(), before.size());
  const std::size_t last = (Users - 1) * RecordSize;
  EXPECT_NE(CreditOf(&after[0]), CreditOf(&before[0]));
  EXPECT_EQ(CreditOf(&after[last]), CreditOf(&before[last]));
}

}  // namespace
}  // namespace e2e
