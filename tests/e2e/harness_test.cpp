// The harness checked against small programs whose output is certain, so that an end-to-end
// failure points at the program under test and not at the harness.
#include "harness.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

// Runs a script to its end on t, leaving the screen there for the caller to check. The argv in
// options is replaced; its other settings hold. An empty result means that the program did not
// start, which is already recorded as a failure, or that WaitExit gave up, so callers test status
// before they read it.
std::optional<ExitStatus> RunShell(Terminal& t, const std::string& script, Options options = {}) {
  options.argv = {"/bin/sh", "-c", script};
  if (!t.Start(options)) {
    // ADD_FAILURE and not ASSERT_TRUE: the fatal assertions return void, which a function with a
    // result cannot do.
    ADD_FAILURE() << t.Error();
    return std::nullopt;
  }
  return t.WaitExit();
}

// A temporary folder for a child to leave its findings in.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so it needs a writable string. path_ is set
    // on success alone: an empty path_ means there is no folder, and the destructor then removes
    // nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "e2e-harness-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    // With an error code, a folder that cannot be removed is ignored instead of throwing out of
    // the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  // A file that is missing reads as an empty string, the same as a file with nothing in it.
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

// Makes key bytes readable in a failure message: ESC, "x" and byte 3 come out as \ex\x03. Tests
// pass both sides of a comparison through it, so that a mismatch prints as text.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (const char byte : bytes) {
    // Where char is signed, a byte such as 0xE2 would be negative and print as ffffffe2, cut short
    // by buf. As unsigned char it gives \xe2, which fits.
    const auto c = static_cast<unsigned char>(byte);
    if (c == 0x1B) {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A program that switches the terminal to raw mode, prints setup (escape sequences; it sits
// inside a single-quoted printf argument, so closing the quote runs a command in between),
// says READY, and records the next `count` bytes it reads into the file "in".
struct Recorder {
  // Declared before t, and so destroyed after it: the terminal and its child are gone before the
  // folder the child writes to is removed.
  TempDir dir;
  Terminal t;
  // count has to be the exact number of bytes the test will send. With fewer sent, head keeps
  // reading and Finish finds the program still running; bytes beyond count are not recorded.
  bool Start(const std::string& setup, std::size_t count) {
    // Without raw, the terminal driver would hold input back until a line end, turn a carriage
    // return into a line feed and make Ctrl-C a signal. Without -echo, the keys would also appear
    // on the screen.
    std::string script = "stty raw -echo; printf '" + setup + "READY'; head -c " +
                         std::to_string(count) + " > '" + dir.Path() + "/in'";
    Options options;
    options.argv = {"/bin/sh", "-c", script};
    if (!t.Start(options)) return false;
    // READY comes after stty and the setup sequences, so once it shows, raw mode is on and t has
    // already taken in the modes that decide which bytes its keys and clicks send.
    return t.WaitForRow(1, "READY");
  }
  // Waits for the exit first, because "in" is complete only when head has ended. A bad exit is a
  // non-fatal failure, so the caller still gets to compare whatever was recorded.
  std::string Finish() {
    auto status = t.WaitExit();
    EXPECT_TRUE(status && status->exited && status->code == 0)
        << (status ? status->ToString() : "still running") << "\n"
        << t.Dump();
    return dir.Read("in");
  }
};

TEST(DosAttrTest, PaletteIndexesMapToDosColours) {
  // ANSI order is black red green yellow blue magenta cyan white; DOS order is black blue
  // green cyan red magenta brown grey.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  // The two orders differ by swapping the red and blue bits: ANSI 3 (binary 011) is DOS 6 (110),
  // and the brightness bit 8 stays. The swap undoes itself, hence the round trip.
  for (int ansi = 0; ansi < 16; ++ansi) {
    EXPECT_EQ(AnsiToDos(ansi), expected[ansi]) << "ANSI " << ansi;
    EXPECT_EQ(DosToAnsi(AnsiToDos(ansi)), ansi) << "ANSI " << ansi;
  }
  // 16 is the first index past the sixteen colours DOS has, and -1 is the answer for no
  // equivalent.
  EXPECT_EQ(AnsiToDos(16), -1);
}

// An attribute is the DOS background times 16 plus the DOS foreground. Foreground 15 on background
// 4 (ANSI blue, DOS 1) gives 0x1F. Reverse swaps the two halves: 15 on 6 (cyan, DOS 3) would be
// 0x3F and becomes 0xF3. An RGB colour or an index above 15 on either side gives -1.
TEST(DosAttrTest, CellFlagsAndDefaults) {
  struct Case {
    int fg, bg;
    bool bold, reverse;
    int attr;
  } cases[] = {
      {15, 4, false, false, 0x1F},
      {7, 4, true, false, 0x1F},  // bold lifts a dark foreground
      {7, 4, false, false, 0x17},
      {9, 4, true, false, 0x1C},  // already bright: bold changes nothing
      {DefaultColour, DefaultColour, false, false, 0x07},
      {DefaultColour, DefaultColour, true, false, 0x0F},
      {DefaultColour, DefaultColour, false, true, 0x70},
      {15, 6, false, true, 0xF3},
      {RgbColour, 4, false, false, -1},
      {7, 200, false, false, -1},
  };
  for (const Case& c : cases) {
    Cell cell;
    cell.fg = c.fg;
    cell.bg = c.bg;
    cell.bold = c.bold;
    cell.reverse = c.reverse;
    EXPECT_EQ(DosAttr(cell), c.attr) << "fg " << c.fg << " bg " << c.bg << " bold " << c.bold
                                     << " reverse " << c.reverse;
  }
}

TEST(HarnessTest, ReadsColoursOfSgrSequences) {
  Terminal t;
  // The backslashes are doubled so that the shell's printf turns \033 into ESC, not the C++
  // compiler.
  auto status = RunShell(t,
                         "printf '\\033[44;97mA\\033[0m\\033[1;37;44mB\\033[0m\\033[31;46mC"
                         "\\033[0m\\033[7mD\\033[0mE\\033[38;5;200mF\\033[0m\\033[33;100mG'");
  ASSERT_TRUE(status && status->exited && status->code == 0) << t.Dump();
  // fg and bg are the colours as sent, in ANSI order; attr is what they amount to in DOS. For C,
  // 31;46 stores 1 and 6, which become 4 and 3: 0x34. B keeps foreground 7, and its bold lifts
  // just the attribute to 0x1F.
  struct Expect {
    int col;
    char32_t ch;
    int fg, bg, attr;
  } expected[] = {
      {1, U'A', 15, 4, 0x1F},
      {2, U'B', 7, 4, 0x1F},
      {3, U'C', 1, 6, 0x34},
      {4, U'D', DefaultColour, DefaultColour, 0x70},
      {5, U'E', DefaultColour, DefaultColour, 0x07},
      {6, U'F', 200, DefaultColour, -1},
      {7, U'G', 3, 8, 0x86},
  };
  for (const Expect& e : expected) {
    Cell cell = t.CellAt(1, e.col);
    EXPECT_EQ(cell.ch(), e.ch) << "col " << e.col;
    EXPECT_EQ(cell.fg, e.fg) << "col " << e.col;
    EXPECT_EQ(cell.bg, e.bg) << "col " << e.col;
    EXPECT_EQ(t.Attr(1, e.col), e.attr) << "col " << e.col << "\n" << t.Dump();
  }
  EXPECT_TRUE(t.CellAt(1, 2).bold);
  EXPECT_TRUE(t.CellAt(1, 4).reverse);
  EXPECT_EQ(t.Row(1), "ABCDEFG");
}

// Columns count cells, not bytes: the first glyph takes three bytes, yet the second is found at
// column 11, right after column 10. Columns start at 1, which leaves 0 to mean not found. The last
// sequence in the script sets the cursor that is checked, as row, then column.
TEST(HarnessTest, DecodesUtf8AndPositionsText) {
  Terminal t;
  auto status = RunShell(t, "printf '\\033[5;10H\\342\\226\\221\\342\\226\\200\\342\\224\\200 "
                            "x\\033[25;80HZ\\033[3;7H'");
  ASSERT_TRUE(status && status->exited) << t.Dump();
  EXPECT_EQ(t.Row(5), "         ░▀─ x");
  EXPECT_EQ(t.Text(5, 10, 5), "░▀─ x");
  EXPECT_EQ(t.ColumnOf(5, "▀─"), 11);
  EXPECT_EQ(t.ColumnOf(5, "nothing"), 0);
  EXPECT_EQ(t.CellAt(5, 10).ch(), U'\u2591');
  EXPECT_EQ(t.Row(25, true).size(), 80u);
  EXPECT_EQ(t.CellAt(25, 80).ch(), U'Z');
  EXPECT_TRUE(t.ScreenContains("░▀─"));
  EXPECT_EQ(t.Cursor(), std::make_pair(3, 7));
}

TEST(HarnessTest, ReportsExitCodesAndSignals) {
  {
    Terminal t;
    auto status = RunShell(t, "exit 3");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 3);
  }
  {
    Terminal t;
    // $$ is the shell's own process ID, so the shell dies of the signal instead of exiting with a
    // code.
    auto status = RunShell(t, "kill -TERM $$");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->signal, SIGTERM) << status->ToString();
  }
  {
    Terminal t;
    Options options;
    options.argv = {"/nonexistent/program"};
    // Start succeeds even for a program that does not exist. The failure shows up afterwards, as
    // exit code 127 and a message on the terminal that names the path.
    ASSERT_TRUE(t.Start(options));
    auto status = t.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 127);
    EXPECT_TRUE(t.ScreenContains("/nonexistent/program")) << t.Dump();
  }
}

TEST(HarnessTest, GivesTheChildOnlyTheEnvironmentAsked) {
  // Set in the test's own environment before the child starts, so that a harness that passed its
  // environment on would be caught below.
  setenv("E2E_SHOULD_NOT_LEAK", "1", 1);
  TempDir dir;
  Terminal t;
  Options options;
  options.Set("RA", "/some/where").Set("TERM", "xterm").Unset("LC_ALL");
  options.cwd = dir.Path();
  auto status = RunShell(t, "env > env.txt; pwd > pwd.txt", options);
  unsetenv("E2E_SHOULD_NOT_LEAK");
  ASSERT_TRUE(status && status->exited && status->code == 0) << t.Dump();
  std::string env = dir.Read("env.txt");
  EXPECT_NE(env.find("RA=/some/where\n"), std::string::npos) << env;
  EXPECT_NE(env.find("TERM=xterm\n"), std::string::npos) << env;
  EXPECT_NE(env.find("LANG=C.UTF-8\n"), std::string::npos) << env;
  EXPECT_NE(env.find("PATH="), std::string::npos) << env;
  EXPECT_EQ(env.find("LC_ALL="), std::string::npos) << env;
  EXPECT_EQ(env.find("E2E_SHOULD_NOT_LEAK"), std::string::npos) << env;
  // The temporary folder may be reached through a symbolic link, while the child's pwd gives the
  // resolved path, so the expected one is resolved too.
  EXPECT_EQ(dir.Read("pwd.txt"), std::filesystem::canonical(dir.Path()).string() + "\n");
}

TEST(HarnessTest, FollowsTerminfoOutput) {
  Terminal t;
  // The colours are set before the clear, as the erase fills the screen with the current
  // background. tput cup counts from 0: "4 9" is row 5, column 10 here.
  auto status = RunShell(t, "tput smcup; tput civis; tput setab 4; tput setaf 15; tput clear;"
                            "tput cup 4 9; printf Z");
  ASSERT_TRUE(status && status->exited && status->code == 0) << t.Dump();
  EXPECT_TRUE(t.AltScreen());
  EXPECT_FALSE(t.CursorVisible());
  EXPECT_EQ(t.CellAt(5, 10).ch(), U'Z') << t.Dump();
  // tput clear with a blue background: every cell is blue (background colour erase).
  EXPECT_EQ(t.Attr(25, 80), 0x1F) << t.Dump();
  EXPECT_EQ(t.Attr(5, 10), 0x1F) << t.Dump();
}

TEST(HarnessTest, ResizeReachesTheProgram) {
  Terminal t;
  Options options;
  options.cols = 60;
  options.rows = 20;
  // Each read holds the shell: the first until the resize is done, the second until the new size
  // has been seen. stty prints rows before columns, so Resize(100, 30) must show as "30 100".
  options.argv = {"/bin/sh", "-c", "stty size; read x; stty size; read x"};
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.WaitForRow(1, "20 60"));
  t.Resize(100, 30);
  EXPECT_EQ(t.Cols(), 100);
  EXPECT_EQ(t.Rows(), 30);
  t.Send("\r");
  ASSERT_TRUE(t.WaitForText("30 100"));
  t.Send("\r");
  auto status = t.WaitExit();
  ASSERT_TRUE(status && status->exited && status->code == 0) << t.Dump();
}

TEST(HarnessTest, NamedKeysSendXtermBytes) {
  const Key keys[] = {Key::Up,  Key::Down,  Key::Left,    Key::Right,   Key::Home, Key::End,
                      Key::PgUp, Key::PgDn, Key::Ins,     Key::Del,     Key::Tab,  Key::BackTab,
                      Key::Enter, Key::Backspace, Key::Space, Key::F1, Key::F2, Key::F3,
                      Key::F4,  Key::F5,    Key::F6,      Key::F7,      Key::F8,   Key::F9,
                      Key::F10, Key::F12};
  std::string expected;
  for (Key key : keys) expected += KeyBytes(key);
  // Alt-x is ESC followed by x, and Ctrl-C is byte 3. An octal escape takes three digits at most,
  // so the x after \033 is a plain letter.
  expected += "\033x\x03";
  Recorder r;
  ASSERT_TRUE(r.Start("", expected.size()));
  for (Key key : keys) r.t.Press(key);
  r.t.PressAlt('x');
  r.t.PressCtrl('c');
  EXPECT_EQ(Printable(r.Finish()), Printable(expected));
}

TEST(HarnessTest, CursorKeysFollowApplicationMode) {
  Recorder r;
  // Mode 1 is application cursor keys: Up is then ESC O A instead of ESC [ A. Two keys of three
  // bytes make the 6.
  ASSERT_TRUE(r.Start("\\033[?1h", 6));
  r.t.Press(Key::Up);
  r.t.Press(Key::Left);
  EXPECT_EQ(Printable(r.Finish()), Printable("\033OA\033OD"));
}

TEST(HarnessTest, EscPausesForTheEscDelay) {
  Recorder r;
  ASSERT_TRUE(r.Start("", 1));
  auto start = std::chrono::steady_clock::now();
  r.t.Press(Key::Esc);
  auto took = std::chrono::steady_clock::now() - start;
  // Press itself has to wait after a lone ESC, or a key sent right behind it could be read as an
  // Alt combination. Only a lower bound is checked, so a slow machine cannot fail it.
  EXPECT_GE(took, std::chrono::milliseconds(90));
  EXPECT_EQ(Printable(r.Finish()), "\\e");
}

TEST(HarnessTest, MouseFollowsTheProgramsMode) {
  {
    Recorder r;  // SGR 1006 reporting
    // Button, column and row in decimal; a final M is the press and m the release.
    std::string expected = "\033[<0;10;5M\033[<0;10;5m\033[<0;80;25M\033[<0;80;25m";
    ASSERT_TRUE(r.Start("\\033[?1000h\\033[?1006h", expected.size()));
    EXPECT_NE(r.t.MouseMode(), 0);
    r.t.MouseClick(10, 5);
    r.t.MouseClick(80, 25);
    EXPECT_EQ(Printable(r.Finish()), Printable(expected));
  }
  {
    // Both modes in one sequence, as ncurses sends them, and cut in two between reads.
    Recorder r;
    std::string expected = "\033[<0;1;1M\033[<0;1;1m";
    // The setup closes printf's quote after "ESC[?10" and opens a new one for "06;1000h". The
    // terminal therefore receives ESC[?1006;1000h in two parts with a pause inside the first
    // number, and has to keep the unfinished sequence.
    ASSERT_TRUE(r.Start("\033[?10'; sleep 0.1; printf '06;1000h", expected.size()));
    EXPECT_NE(r.t.MouseMode(), 0);
    r.t.MouseClick(1, 1);
    EXPECT_EQ(Printable(r.Finish()), Printable(expected));
  }
  {
    Recorder r;  // X10 encoding: button, column and row each as 32 + value
    // The press is 32+0 (space), 32+10 (*) and 32+5 (%). A release is button code 3 whichever
    // button it was: 32+3 is #.
    std::string expected = "\033[M *%\033[M#*%";
    ASSERT_TRUE(r.Start("\\033[?1000h", expected.size()));
    r.t.MouseClick(10, 5);
    EXPECT_EQ(Printable(r.Finish()), Printable(expected));
  }
  {
    Recorder r;  // mouse reporting off: a click sends nothing
    ASSERT_TRUE(r.Start("", 1));
    EXPECT_EQ(r.t.MouseMode(), 0);
    r.t.MouseDoubleClick(10, 5);
    // One byte is recorded. Had the double click sent a report, that byte would be its ESC and not
    // the k.
    r.t.Send("k");
    EXPECT_EQ(r.Finish(), "k");
  }
}

TEST(HarnessTest, PrivateModesTakeEffectTogether) {
  Terminal t;
  // Each sequence lists several modes, so a terminal that applied just the first would miss 25 and
  // 1000. The x is printed on the normal screen and must not show on the alternate one, where y
  // is.
  auto status = RunShell(t, "printf '\\033[?1049;25;1000lx\\033[?1049;25l\\033[?1049;1000hy'");
  ASSERT_TRUE(status && status->exited) << t.Dump();
  EXPECT_TRUE(t.AltScreen());
  EXPECT_FALSE(t.CursorVisible());
  EXPECT_NE(t.MouseMode(), 0);
  EXPECT_EQ(t.Row(1), "y");
}

// Visibility as xterm keeps it: neither ESC 7 nor the alternate screen saves it, so leaving
// that screen does not bring back a hidden cursor saved while on it.
TEST(HarnessTest, CursorVisibilityIsTheLastShowOrHideSent) {
  // In the scripts \0337 is ESC 7 (save) and \0338 is ESC 8 (restore), since printf reads three
  // octal digits. The last case cuts the number 25 in half between two writes.
  struct Case {
    const char* what;
    const char* script;
    bool visible;
  } const cases[] = {
      {"saved hidden on the alternate screen, shown, left",
       "printf '\\033[?1049h\\033[?25l\\0337\\0338\\033[?25h\\033[?1049l'", true},
      {"hidden before leaving", "printf '\\033[?1049h\\033[?25h\\0337\\033[?25l\\033[?1049l'", false},
      {"hidden, then a full reset", "printf '\\033[?25l\\033c'", true},
      {"hidden among other modes, cut between reads",
       "printf '\\033[?1000;2'; sleep 0.1; printf '5l'", false},
  };
  for (const Case& c : cases) {
    Terminal t;
    auto status = RunShell(t, c.script);
    ASSERT_TRUE(status && status->exited) << c.what << "\n" << t.Dump();
    EXPECT_EQ(t.CursorVisible(), c.visible) << c.what;
  }
}

// A watched text counts once it stood whole on a row, even when later output covers it
// before the harness looks at the screen and arrives in pieces.
TEST(HarnessTest, WatchSeesTextsThatWereOverwritten) {
  Terminal t;
  Options options;
  options.argv = {"/bin/sh", "-c",
                  "read x; printf 'one\\r\\ntw'; sleep 0.1; printf 'o\\r\\n\\033[Hxxx\\r\\nxxx\\r\\n'"
                  "; printf 'thr\\033[Hxxx'"};
  ASSERT_TRUE(t.Start(options));
  // Must come before the carriage return: the script waits in read until then, so none of its
  // output can precede the watch.
  t.Watch({"one", "two", "three"});
  t.Send("\r");
  ASSERT_TRUE(t.WaitExit());
  EXPECT_EQ(t.Row(1), "xxx") << t.Dump();
  EXPECT_TRUE(t.Seen("one"));
  EXPECT_TRUE(t.Seen("two"));
  // "thr" was overwritten before the rest of the word came, so it never stood whole.
  EXPECT_FALSE(t.Seen("three"));
}

TEST(HarnessTest, WaitsGiveUpAtTheirDeadline) {
  Terminal t;
  Options options;
  // exec puts sleep in the shell's place, so the process the terminal started, and later kills, is
  // the sleep itself.
  options.argv = {"/bin/sh", "-c", "printf busy; exec sleep 30"};
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.WaitForRow(1, "busy"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.WaitForRow(1, "never", 200));
  EXPECT_FALSE(t.WaitExit(200).has_value());
  EXPECT_TRUE(t.WaitStable(100, 1000));
  // The waits ask for about 200 + 200 + 100 ms; the limit leaves ample room and scales with the
  // machine's timeouts.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(test_support::ScaledMs(2000)));
  EXPECT_TRUE(t.Running());
  // The destructor kills the sleeping child; the test ends at once.
}

TEST(HarnessTest, FailedWaitShowsTheScreen) {
  Terminal t;
  auto status = RunShell(t, "printf '\\033[44;97mhello\\033[0m'");
  ASSERT_TRUE(status);
  testing::AssertionResult result = t.WaitForRow(2, "absent", 50);
  ASSERT_FALSE(result);
  std::string message = result.message();
  // The message holds the screen's text by row, then its attributes as column ranges: the five
  // letters are 1F and the rest of the row is the default 07. It also tells that the program has
  // already ended.
  EXPECT_NE(message.find(" 1|hello"), std::string::npos) << message;
  EXPECT_NE(message.find(" 1: 1-5:1F 6-80:07"), std::string::npos) << message;
  EXPECT_NE(message.find("exit code 0"), std::string::npos) << message;
}

TEST(HarnessTest, SnapshotDiffNamesTheChangedCells) {
  Terminal t;
  Options options;
  options.argv = {"/bin/sh", "-c", "printf 'abc'; read x; printf '\\033[1;2H\\033[44mX'; read x"};
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.WaitForRow(1, "abc"));
  Snapshot before = t.Snap();
  EXPECT_EQ(DiffSnapshots(before, t.Snap()), "");
  t.Send("\r");
  ASSERT_TRUE(t.WaitForRow(1, "aXc"));
  std::string diff = DiffSnapshots(before, t.Snap());
  // Background 4 is DOS 1, and the default foreground counts as 7, hence 17. The colours in
  // brackets are the ANSI ones, with -1 for the default.
  EXPECT_NE(diff.find("row 1 col 2: 'b' 07 (fg -1 bg -1) -> 'X' 17 (fg -1 bg 4)"),
            std::string::npos)
      << diff;
  t.Send("\r");
  EXPECT_TRUE(t.WaitExit());
}

TEST(SampleBbsTest, MakesAFreshBbsAndRemovesItAgain) {
  std::string root;
  {
    SampleBbs bbs(50);
    ASSERT_TRUE(bbs.Ok()) << bbs.Error();
    root = bbs.Root();
    EXPECT_EQ(bbs.Ra(), root + "/RA");
    EXPECT_EQ(std::filesystem::file_size(bbs.Ra() + "/CONFIG.RA"), 6331u);
    EXPECT_EQ(std::filesystem::file_size(bbs.Ra() + "/MSGBASE/USERS.BBS"), 50u * 1016u);
    // Made while the first sample still exists, so the two need separate folders.
    SampleBbs other;
    ASSERT_TRUE(other.Ok()) << other.Error();
    EXPECT_NE(other.Root(), root);
  }
  // Checked after the block, whose end ran the destructors.
  EXPECT_FALSE(std::filesystem::exists(root));
}

// The sample tool's usage: asked for, on standard output with status 0 (and --users N in it,
// for a larger sample); anything it does not understand, on standard error with status 2.
TEST(SampleBbsTest, ToolSaysHowToUseIt) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    std::string out;
    // The shell takes the tool's path as $0 and the option as $1, so neither needs quoting into
    // the script. Standard error is dropped: the usage has to be on standard output to be found.
    const auto status = RunToCompletion(
        {"sh", "-c", "\"$0\" \"$1\" 2>/dev/null", test_support::SampleToolPath(), help},
        DefaultTimeoutMs, &out);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 0) << status->ToString();
    EXPECT_EQ(out.rfind("Usage: make_sample_bbs DIR [--users N]\n", 0), 0u) << out;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--users"}, {"--users", "x", "/tmp/never"}, {"--what"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    // The order of the redirections matters: standard error first takes over the captured output,
    // and then standard output is discarded. The other way round, both would be lost.
    std::vector<std::string> argv = {"sh", "-c", "\"$0\" \"$@\" 2>&1 >/dev/null",
                                     test_support::SampleToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string err;
    const auto status = RunToCompletion(argv, DefaultTimeoutMs, &err);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 2) << status->ToString();
    EXPECT_EQ(err.rfind("Usage: make_sample_bbs", 0), 0u) << err;
  }
}

}  // namespace
}  // namespace e2e
