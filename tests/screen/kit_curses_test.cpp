// The kit over real ncurses in a pseudo-terminal: what ncurses holds for each cell after a
// Present (character, colours, attributes), layers, resizes, input reaching ReadInput, and the
// ways out.
#include "screen/curses_include.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "screen/attributes.h"
#include "screen/cp437.h"
#include "screen/key_decoder.h"
#include "screen/kit.h"
#include "screen/terminal.h"
#include "terminal_child.h"
#include "tests/support/deadlines.h"

namespace screen {
namespace {

using testing::Child;
using testing::RunInTerminal;
using testing::TerminalOptions;
using testing::TerminalOutcome;

// What ncurses believes is on the terminal at a 0-based cell.
struct Shown {
  wchar_t ch = 0;
  attr_t attrs = 0;
  short pair = 0;
  short fg = -1;
  short bg = -1;
};

Shown ShownAt(int col, int row) {
  int y = 0, x = 0;
  getyx(curscr, y, x);
  cchar_t cc;
  mvwin_wch(curscr, row, col, &cc);
  wmove(curscr, y, x);  // curscr's cursor is ncurses' idea of the real one
  Shown shown;
  wchar_t text[CCHARW_MAX + 1] = {};
  getcchar(&cc, text, &shown.attrs, &shown.pair, nullptr);
  shown.ch = text[0];
  if (shown.pair > 0) pair_content(shown.pair, &shown.fg, &shown.bg);
  return shown;
}

std::string Describe(const Shown& s) {
  char text[128];
  std::snprintf(text, sizeof text, "U+%04X fg %d bg %d%s%s%s", static_cast<unsigned>(s.ch), s.fg,
                s.bg, (s.attrs & A_BOLD) ? " bold" : "", (s.attrs & A_REVERSE) ? " reverse" : "",
                (s.attrs & A_ALTCHARSET) ? " acs" : "");
  return text;
}

// The cell as the kit should have drawn `cell` in `mode` in a UTF-8 locale.
std::string Expected(Cell cell, ColourMode mode) {
  const TermStyle style = MapAttribute(cell.attr, mode);
  Shown s;
  s.ch = static_cast<wchar_t>(style.invisible ? U' ' : Cp437ToUnicode(cell.ch));
  s.fg = static_cast<short>(style.fg);
  s.bg = static_cast<short>(style.bg);
  if (style.bold) s.attrs |= A_BOLD;
  if (style.reverse) s.attrs |= A_REVERSE;
  return Describe(s);
}

std::string Where(int col, int row) {
  return "column " + std::to_string(col + 1) + " row " + std::to_string(row + 1);
}

// Checks the whole 80 x 25 screen against what is visible in the kit's grids.
void CheckScreenMatchesGrids(Child& child, const std::string& when) {
  const CellGrid visible = VisibleScreen();
  const ColourMode mode = CurrentColourMode();
  int bad = 0;
  for (int r = 0; r < ScreenRows && bad < 5; ++r) {
    for (int c = 0; c < ScreenCols && bad < 5; ++c) {
      const std::string got = Describe(ShownAt(c, r));
      const std::string want = Expected(visible.at(c, r), mode);
      if (!child.Check(got == want, when + ": " + Where(c, r) + " shows " + got + ", wanted " + want)) {
        ++bad;
      }
    }
  }
}

void Resize(int cols, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(STDIN_FILENO, TIOCSWINSZ, &size);  // the kernel sends us SIGWINCH
}

void Sleep(int ms) {
  timespec nap{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&nap, nullptr);
}

void ExpectClean(const TerminalOutcome& outcome) {
  EXPECT_TRUE(outcome.exited && outcome.exitCode == 0 && !outcome.timedOut) << outcome.Describe();
}

// The frame the credit utility draws, and a row holding every byte.
void DrawSample() {
  FillScreen(0x1F, 176);
  for (int row : {1, 2, 23, 24, 25}) ClearRow(row, 0x1F);
  WriteCentred(1, 0x17, " notice line ");
  CellGrid& grid = BaseScreen();
  for (int b = 0; b < 256; ++b) grid.at(b % 64 + 8, 3 + b / 64) = Cell{static_cast<std::uint8_t>(b), 0x1E};
}

TEST(KitCurses, SixteenColoursShowEveryCellExactly) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    child.Check(CurrentColourMode() == ColourMode::Colour16, "xterm-256color is not Colour16");
    FillScreen(0x1F, 176);
    Present();
    const Shown corner = ShownAt(0, 0);
    child.Check(corner.ch == L'\u2591' && corner.fg == 15 && corner.bg == 4 &&
                    (corner.attrs & (A_BOLD | A_REVERSE)) == 0,
                "FillScreen(0x1F, 176) shows " + Describe(corner));
    DrawSample();
    // Every attribute byte once, to see that the pairs do not run out.
    CellGrid& grid = BaseScreen();
    for (int a = 0; a < 256; ++a) grid.at(a % 80, 8 + a / 80) = Cell{'A', static_cast<Attr>(a)};
    Present();
    CheckScreenMatchesGrids(child, "16 colours");
  }));
}

TEST(KitCurses, EightColoursMakeBrightBold) {
  TerminalOptions options;
  options.term = "xterm";
  ExpectClean(RunInTerminal(options, [](Child& child) {
    Session session;
    child.Check(CurrentColourMode() == ColourMode::Colour8, "xterm is not Colour8");
    DrawSample();
    Present();
    const Shown corner = ShownAt(0, 5);
    child.Check(corner.ch == L'\u2591' && corner.fg == 7 && corner.bg == 4 && (corner.attrs & A_BOLD),
                "0x1F shows " + Describe(corner));
    // Only 63 pairs: a quarter of the attribute bytes at a time, so pairs that leave the screen
    // must be given again.
    for (int quarter = 0; quarter < 4; ++quarter) {
      CellGrid& grid = BaseScreen();
      for (int i = 0; i < 64; ++i) grid.at(i, 10) = Cell{'A', static_cast<Attr>(quarter * 64 + i)};
      Present();
      CheckScreenMatchesGrids(child, "8 colours, attributes from " + std::to_string(quarter * 64));
    }
  }));
}

TEST(KitCurses, NoColorGivesTheMonochromeLook) {
  TerminalOptions options;
  options.env = {{"NO_COLOR", "1"}};
  ExpectClean(RunInTerminal(options, [](Child& child) {
    Session session;
    child.Check(CurrentColourMode() == ColourMode::Mono, "NO_COLOR=1 is not Mono");
    DrawSample();
    CellGrid& grid = BaseScreen();
    grid.put(0, 10, "rev", 0x70);
    grid.put(0, 11, "bold", 0x0F);
    grid.put(0, 12, "norm", 0x07);
    for (int c = 0; c < 4; ++c) grid.at(c, 13) = Cell{'h', 0x00};
    Present();
    const Shown rev = ShownAt(0, 10), bold = ShownAt(0, 11), norm = ShownAt(0, 12), hide = ShownAt(0, 13);
    child.Check(rev.ch == L'r' && (rev.attrs & A_REVERSE) && rev.pair == 0, "0x70 " + Describe(rev));
    child.Check(bold.ch == L'b' && (bold.attrs & A_BOLD) && bold.pair == 0, "0x0F " + Describe(bold));
    child.Check(norm.ch == L'n' && (norm.attrs & (A_BOLD | A_REVERSE)) == 0, "0x07 " + Describe(norm));
    child.Check(hide.ch == L' ', "0x00 " + Describe(hide));
    CheckScreenMatchesGrids(child, "monochrome");
  }));
}

// Outside UTF-8 a wide character would be accepted and then shown as nothing: the line-drawing
// set and ASCII stand in.
TEST(KitCurses, NonUtf8LocaleUsesLineDrawingAndAscii) {
  TerminalOptions options;
  options.locale = "C";
  ExpectClean(RunInTerminal(options, [](Child& child) {
    Session session;
    CellGrid& grid = BaseScreen();
    const std::uint8_t bytes[] = {176, 178, 196, 179, 218, 250, 'A', 223, 16, 17, 0x81, 27, 7, 0, 255};
    for (int i = 0; i < static_cast<int>(sizeof bytes); ++i) grid.at(i, 0) = Cell{bytes[i], 0x1F};
    Present();
    for (int i = 0; i < static_cast<int>(sizeof bytes); ++i) {
      const Shown s = ShownAt(i, 0);
      const char acs = Cp437ToAcs(bytes[i]);
      const bool ok = acs != 0 ? (s.attrs & A_ALTCHARSET) && s.ch == static_cast<wchar_t>(acs)
                               : !(s.attrs & A_ALTCHARSET) && s.ch == static_cast<wchar_t>(Cp437ToAscii(bytes[i]));
      child.Check(ok && s.fg == 15 && s.bg == 4, "byte " + std::to_string(bytes[i]) + " shows " + Describe(s));
    }
  }));
}

// Nothing from the cells may reach the terminal as a control character: what the kit sends
// is valid UTF-8 with no C1 controls, no bell, no backspace, no shift-out.
TEST(KitCurses, NoByteReachesTheTerminalRaw) {
  const TerminalOutcome outcome = RunInTerminal({}, [](Child&) {
    Session session;
    CellGrid& grid = BaseScreen();
    for (int b = 0; b < 256; ++b) grid.at(b % 80, b / 80) = Cell{static_cast<std::uint8_t>(b), 0x07};
    Present();
  });
  ExpectClean(outcome);
  const std::string& out = outcome.output;
  for (std::size_t i = 0; i < out.size();) {
    const auto c = static_cast<unsigned char>(out[i]);
    ASSERT_TRUE(c != 7 && c != 8 && c != 14 && c != 15) << "control byte " << int(c) << " at " << i;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
    ASSERT_GT(extra, 0) << "byte " << int(c) << " at " << i << " is not UTF-8";
    ASSERT_LE(i + static_cast<std::size_t>(extra), out.size() - 1);
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(out[i + static_cast<std::size_t>(k)]) & 0x3F);
    ASSERT_FALSE(cp >= 0x80 && cp < 0xA0) << "C1 control at " << i;
    i += static_cast<std::size_t>(extra) + 1;
  }
}

TEST(KitCurses, EveryByteShowsItsGlyph) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    CellGrid& grid = BaseScreen();
    for (int b = 0; b < 256; ++b) grid.at(b % 64, b / 64) = Cell{static_cast<std::uint8_t>(b), 0x07};
    Present();
    for (int b = 0; b < 256; ++b) {
      const Shown s = ShownAt(b % 64, b / 64);
      child.Check(s.ch == static_cast<wchar_t>(Cp437ToUnicode(static_cast<std::uint8_t>(b))),
                  "byte " + std::to_string(b) + " shows " + Describe(s));
    }
  }));
}

TEST(KitCurses, ModalLayersShadowAndRestoreExactly) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    DrawSample();
    Present();
    CheckScreenMatchesGrids(child, "before");
    std::vector<Shown> before;
    for (int r = 0; r < ScreenRows; ++r) {
      for (int c = 0; c < ScreenCols; ++c) before.push_back(ShownAt(c, r));
    }
    {
      ModalLayer outer(10, 2, 30, 8, true);
      outer.grid().fill(0, 0, 30, 8, Cell{'X', 0x4F});
      Present();
      CheckScreenMatchesGrids(child, "one layer");
      // The shadow: beneath's characters in light grey on black; the corners beside it are
      // left as they were.
      const Shown shadow = ShownAt(41, 8), corner = ShownAt(40, 2), low = ShownAt(11, 10);
      child.Check(shadow.ch == L'\u2591' && shadow.fg == 7 && shadow.bg == 0,
                  "shadow shows " + Describe(shadow));
      child.Check(Describe(corner) == Describe(before[2 * 80 + 40]), "top-right corner " + Describe(corner));
      child.Check(Describe(low) == Describe(before[10 * 80 + 11]), "bottom-left corner " + Describe(low));
      {
        ModalLayer inner(30, 6, 20, 5, true);  // overlaps the first layer's box and shadow
        inner.grid().fill(0, 0, 20, 5, Cell{'Y', 0x2F});
        Present();
        CheckScreenMatchesGrids(child, "two layers");
        const Shown overShadow = ShownAt(50, 7);
        child.Check(overShadow.ch == L'\u2591' && overShadow.fg == 7 && overShadow.bg == 0,
                    "inner shadow " + Describe(overShadow));
      }
      Present();
      CheckScreenMatchesGrids(child, "inner closed");
    }
    Present();
    for (int r = 0; r < ScreenRows; ++r) {
      for (int c = 0; c < ScreenCols; ++c) {
        const std::string now = Describe(ShownAt(c, r));
        const std::size_t at = static_cast<std::size_t>(r * 80 + c);
        if (!child.Check(now == Describe(before[at]),
                         "after closing, " + Where(c, r) + " shows " + now + " instead of " +
                             Describe(before[at]))) {
          return;
        }
      }
    }
  }));
}

TEST(KitCurses, ResizesRedrawEverything) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    DrawSample();
    ModalLayer layer(20, 5, 30, 6, true);
    layer.grid().fill(0, 0, 30, 6, Cell{'M', 0x4F});
    Present();
    CheckScreenMatchesGrids(child, "before");

    Resize(60, 20);
    Present();
    child.Check(LINES == 20 && COLS == 60, "ncurses did not take the new size");
    std::string top;
    for (int c = 0; c < 60; ++c) top += static_cast<char>(ShownAt(c, 0).ch);
    child.Check(top.rfind("usercredit needs at least 80x25, this is 60x20", 0) == 0,
                "too small, row 1 reads: " + top);
    child.Check(ShownAt(5, 5).ch == L' ' && ShownAt(30, 10).ch == L' ', "too small, the screen shows through");

    Resize(80, 25);
    Present();
    CheckScreenMatchesGrids(child, "back at 80x25");

    Resize(100, 30);
    Present();
    CheckScreenMatchesGrids(child, "at 100x30");
    const Shown outside = ShownAt(90, 27);
    child.Check(outside.ch == L' ', "beyond the screen: " + Describe(outside));
  }));
}

TEST(KitCurses, StartsTooSmallAndCarriesOnOnceLargeEnough) {
  TerminalOptions options;
  options.cols = 60;
  options.rows = 20;
  ExpectClean(RunInTerminal(options, [](Child& child) {
    Session session;
    DrawSample();
    Present();
    child.Check(ShownAt(0, 0).ch == L'u' && ShownAt(5, 5).ch == L' ', "no notice at 60x20");
    Resize(80, 24);  // one row short is still too small
    Present();
    child.Check(ShownAt(0, 0).ch == L'u', "no notice at 80x24");
    Resize(80, 25);
    Present();
    CheckScreenMatchesGrids(child, "at 80x25");
  }));
}

TEST(KitCurses, ResizeWhileWaitingForAKey) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    DrawSample();
    ModalLayer layer(20, 5, 30, 6, true);
    layer.grid().fill(0, 0, 30, 6, Cell{'M', 0x4F});
    child.ResizeTerminal(100, 30);
    child.ParentWaits(100);
    child.Type("z");
    child.Check(ReadInput().key == 'z', "the key after a resize");
    child.Check(COLS == 100 && LINES == 30, "the resize was not taken");
    CheckScreenMatchesGrids(child, "after the resize");

    // Keys typed while the screen cannot be shown are not for it.
    child.ResizeTerminal(70, 25);
    child.ParentWaits(100);
    child.Type("a");
    child.ParentWaits(100);
    child.ResizeTerminal(80, 25);
    child.ParentWaits(100);
    child.Type("z");
    const int key = ReadInput().key;
    child.Check(key == 'z', "after a spell too small, ReadInput gave " + std::to_string(key));
    CheckScreenMatchesGrids(child, "large enough again");
  }));
}

// Keys typed during a pause wait for whatever reads next (a pass drops them before its key
// wait: see TypeAheadIsDiscarded).
TEST(KitCurses, KeysTypedDuringAPauseWait) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    child.Type("k");
    Pause(100);
    child.Check(ReadInput().key == 'k', "the key typed during the pause was lost");
  }));
}

// Under the leak checker, a session that has come and gone leaves nothing unreachable (run
// with exit(), which is when the checker looks).
TEST(KitCurses, SessionLeavesNoLeaks) {
  ExpectClean(RunInTerminal({}, [](Child&) {
    {
      Session session;
      MouseCursor(true);
      DrawSample();
      ModalLayer layer(20, 5, 30, 6, true);
      Present();
    }
    std::exit(0);
  }));
}

bool InputArrives();

TEST(KitCurses, RefusesTerminalsItCannotDrawOn) {
  struct Case {
    const char* term;
    const char* message;
  } cases[] = {
      {"dumb", "usercredit: the terminal type TERM=dumb cannot place the cursor; try TERM=xterm-256color"},
      {"no-such-terminal",
       "usercredit: the terminal type TERM=no-such-terminal is not known here; try TERM=xterm-256color"},
      {"", "usercredit: TERM is not set; set it to your terminal's type, for example TERM=xterm-256color"},
      // Shown as any outside text is: its control characters as '?', never a window title.
      {"\033]0;x\a",
       "usercredit: the terminal type TERM=?]0;x? is not known here; try TERM=xterm-256color"}};
  for (const Case& c : cases) {
    TerminalOptions options;
    options.term = c.term;
    const TerminalOutcome outcome = RunInTerminal(options, [](Child& child) {
      Session session;
      child.Check(false, "the session started");
    });
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 1) << c.term << "\n" << outcome.Describe();
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.term << "\n" << outcome.Describe();
    EXPECT_EQ(outcome.output.find("\033]"), std::string::npos) << outcome.Describe();
  }
}

// An ESCDELAY the kit cannot use leaves a lone Esc at the kit's own short delay, not at
// curses' second (the cases of the setting itself: key_decoder_test.cpp).
TEST(KitCurses, AnUnusableEscDelayKeepsTheKitsOwn) {
  for (const char* setting : {"abc", "-5"}) {
    ExpectClean(RunInTerminal({}, [setting](Child& child) {
      ::setenv("ESCDELAY", setting, 1);
      Session session;
      child.Type("\033");
      child.Check(InputArrives(), "the Esc never arrived");
      timespec start{}, end{};
      clock_gettime(CLOCK_MONOTONIC, &start);
      const int key = ReadInput().key;
      clock_gettime(CLOCK_MONOTONIC, &end);
      const long ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
      child.Check(key == KeyEsc, std::string("ESCDELAY=") + setting + ": no Esc");
      child.Check(ms < 500, std::string("ESCDELAY=") + setting + ": Esc took " +
                                std::to_string(ms) + " ms");
    }));
  }
}

std::string Report(int col1, int row1, bool press) {
  return "\033[<0;" + std::to_string(col1) + ";" + std::to_string(row1) + (press ? "M" : "m");
}

// The decoder's cases are unit tests (key_decoder_test.cpp); this is the smoke test that the
// terminal's bytes reach it and its events reach ReadInput, clicks included.
TEST(KitCurses, KeysAndMouseReachReadInput) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    MouseCursor(true);
    Present();
    struct Step {
      std::string bytes;
      std::string event;
    } steps[] = {
        {"\033OR", "F3"},
        {"\033[13~", "F3"},
        {"\033c", "Alt+C"},
        {"\033[A", "Up"},
        {"\xC3\xBC", "byte 0x81"},
        {"\033[99~z", "other"},
        {"", "'z'"},
        {Report(10, 5, true) + Report(10, 5, false), "mouse 9,4 click"},
        {Report(12, 6, true) + Report(12, 6, false) + Report(12, 6, true) + Report(12, 6, false),
         "mouse 11,5 double"},
        {"\033", "Esc"},
    };
    for (const Step& step : steps) {
      if (!step.bytes.empty()) child.Type(step.bytes);
      const std::string got = DescribeEvent(ReadInput());
      child.Check(got == step.event, "typing for " + step.event + " gave " + got);
    }
    MouseCursor(false);
    child.Type(Report(10, 5, true) + Report(10, 5, false) + "q");
    InputEvent e = ReadInput();
    while (e.key == KeyOther) e = ReadInput();
    child.Check(e.key == 'q', "with the mouse off a report gave " + DescribeEvent(e));
  }));
}

// Waits (with a generous deadline) until the terminal has something to read.
bool InputArrives() {
  pollfd poller{STDIN_FILENO, POLLIN, 0};
  return poll(&poller, 1, 10000) > 0;
}

TEST(KitCurses, TypeAheadIsDiscarded) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    child.Type("k7");
    child.Check(InputArrives(), "the keys never arrived");
    DiscardTypeAhead();
    child.Type("m");
    const std::string got = DescribeEvent(ReadInput());
    child.Check(got == "'m'", "after discarding, ReadInput gave " + got);
  }));
}

// Ctrl-L is no key: it paints the whole terminal again (ncurses clears it first) and the
// next key is what ReadInput hands out.
TEST(KitCurses, CtrlLRepaintsAndIsNoKey) {
  const std::string mark = "<before Ctrl-L>";
  const TerminalOutcome outcome = RunInTerminal({}, [&mark](Child& child) {
    Session session;
    DrawSample();
    Present();
    ssize_t ignored = write(STDOUT_FILENO, mark.data(), mark.size());
    (void)ignored;
    child.Type("\x0cz");
    const std::string got = DescribeEvent(ReadInput());
    child.Check(got == "'z'", "after Ctrl-L, ReadInput gave " + got);
    CheckScreenMatchesGrids(child, "after Ctrl-L");
  });
  ExpectClean(outcome);
  const std::size_t at = outcome.output.find(mark);
  ASSERT_NE(at, std::string::npos);
  const std::string after = outcome.output.substr(at);
  EXPECT_NE(after.find("\033[2J"), std::string::npos) << "no clear after Ctrl-L\n" << outcome.Describe();
  // The frame's shade, painted again.
  EXPECT_NE(after.find("\xE2\x96\x91"), std::string::npos) << outcome.Describe();
}

// A terminal that hangs up while its hangup signal goes elsewhere: the session leader
// ignores SIGHUP and the kit runs in its child, so the kernel signals nobody who acts on it.
// The kit must notice the dead terminal itself and end with 255, from a key wait and from a
// pause, without spinning on it.
TEST(KitCurses, ATerminalThatIsGoneEndsTheProgram) {
  for (const bool inPause : {false, true}) {
    SCOPED_TRACE(inPause ? "in a pause" : "in a key wait");
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::fflush(nullptr);
    const pid_t leader = fork();
    if (leader == 0) {
      close(master);
      close(report[0]);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      signal(SIGHUP, SIG_IGN);
      const pid_t kit = fork();
      if (kit == 0) {
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        Session session;
        signal(SIGHUP, SIG_IGN);  // as if the signal never came
        DrawSample();
        Present();
        const char ready = 'r';
        ssize_t ignored = write(report[1], &ready, 1);
        (void)ignored;
        if (inPause) Pause(60000);
        GetKey();
        _exit(0);
      }
      close(slave);
      int status = 0;
      waitpid(kit, &status, 0);
      rusage usage{};
      getrusage(RUSAGE_CHILDREN, &usage);
      const long cpuMs = usage.ru_utime.tv_sec * 1000L + usage.ru_utime.tv_usec / 1000 +
                         usage.ru_stime.tv_sec * 1000L + usage.ru_stime.tv_usec / 1000;
      char line[64];
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      const int n = std::snprintf(line, sizeof line, "%d %ld", code, cpuMs);
      ssize_t ignored = write(report[1], line, static_cast<std::size_t>(n));
      (void)ignored;
      _exit(0);
    }
    close(slave);
    close(report[1]);
    // Drain the screen until the kit says it is ready, then hang up.
    char ready = 0;
    pollfd fds[2] = {{master, POLLIN, 0}, {report[0], POLLIN, 0}};
    for (int i = 0; i < 1000 && ready != 'r'; ++i) {
      if (poll(fds, 2, test_support::ScaledMs(10000)) <= 0) break;
      char buffer[4096];
      if (fds[0].revents & POLLIN) {
        ssize_t ignored = read(master, buffer, sizeof buffer);
        (void)ignored;
      }
      if (fds[1].revents & POLLIN) {
        if (read(report[0], &ready, 1) != 1) break;
      }
    }
    ASSERT_EQ(ready, 'r') << "the kit never started";
    close(master);
    // The verdict, within a generous deadline.
    std::string verdict;
    pollfd wait{report[0], POLLIN, 0};
    while (poll(&wait, 1, test_support::ScaledMs(20000)) > 0) {
      char buffer[64];
      const ssize_t n = read(report[0], buffer, sizeof buffer);
      if (n <= 0) break;
      verdict.append(buffer, static_cast<std::size_t>(n));
    }
    close(report[0]);
    int status = 0;
    if (verdict.empty()) kill(leader, SIGKILL);
    waitpid(leader, &status, 0);
    int code = -1;
    long cpuMs = -1;
    ASSERT_EQ(std::sscanf(verdict.c_str(), "%d %ld", &code, &cpuMs), 2)
        << "the kit did not end after the hangup";
    EXPECT_EQ(code, 255);
    // A kit that polled the dead terminal in a loop would have burnt its time on the CPU.
    EXPECT_LT(cpuMs, 2000) << "the kit used " << cpuMs << " ms of CPU";
  }
}

// What GetKey waits for is a character key; everything else is absorbed. (It leaves
// type-ahead alone: a pass drops it with DiscardTypeAhead before it shows its summary.)
TEST(KitCurses, GetKeyAbsorbsAllButCharacterKeys) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    InputEvent mouse;
    mouse.key = KeyMouse;
    mouse.mouse.leftClick = true;
    InputEvent pasted;
    pasted.key = 'p';
    pasted.pasted = true;
    const int keys[] = {KeyF1, KeyTab, KeyCtrlE, KeyUp, KeyMouse, KeyOther, 'p', 'q'};
    for (int key : keys) {
      QueueInput(key == KeyMouse ? mouse : key == 'p' ? pasted : InputEvent{key, {}, false});
    }
    const int key = GetKey();
    child.Check(key == 'q', "GetKey gave " + std::to_string(key));
    child.Type("\033");
    child.Check(GetKey() == KeyEsc, "GetKey does not return Esc");
    child.Type("\r");
    child.Check(GetKey() == KeyEnter, "GetKey does not return Enter");
  }));
}

TEST(KitCurses, CursorShowsWhereAsked) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    ShowCursorAt(30, 12);
    Present();
    int y = -1, x = -1;
    getyx(curscr, y, x);
    child.Check(y == 12 && x == 30, "cursor at " + std::to_string(x) + "," + std::to_string(y));
    HideCursor();
    Present();
  }));
}

TEST(KitCurses, ConsoleOutputIsShownByFlush) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    OutputWindow(23, 5, 59, 20);
    ClearOutputWindow();
    for (int i = 0; i < 500; ++i) WriteLine("line " + std::to_string(i));
    Flush();
    CheckScreenMatchesGrids(child, "after the stream");
    child.Check(ShownAt(22, 18).ch == L'l' && ShownAt(27, 18).ch == L'4' && ShownAt(29, 18).ch == L'9',
                "the last line is not on row 19");
  }));
}

TEST(KitCurses, ConsoleOutputShowsItselfWithinAFrame) {
  ExpectClean(RunInTerminal({}, [](Child& child) {
    Session session;
    OutputWindow(1, 1, 80, 25);
    ClearOutputWindow();
    WriteLine("first");
    Sleep(40);
    WriteLine("second");  // more than a frame since the last showing: shown now
    child.Check(ShownAt(0, 1).ch == L's' && ShownAt(5, 1).ch == L'd', "the console output is not shown");
  }));
}

// Bracketed paste is on while the program runs and off again on the way out.
void ExpectPasteModeOnThenOff(const TerminalOutcome& outcome) {
  const std::size_t on = outcome.output.find("\033[?2004h");
  const std::size_t off = outcome.output.rfind("\033[?2004l");
  EXPECT_NE(on, std::string::npos) << "bracketed paste never switched on\n" << outcome.Describe();
  EXPECT_TRUE(off != std::string::npos && off > on)
      << "bracketed paste left on\n" << outcome.Describe();
}

// Everything after the last thing drawn: the terminal's reset.
std::string Tail(const std::string& output, const std::string& marker) {
  const std::size_t at = output.rfind(marker);
  return at == std::string::npos ? std::string() : output.substr(at);
}

TEST(KitCurses, NormalEndLeavesABlankScreenWithTheCursorHome) {
  const TerminalOutcome outcome = RunInTerminal({}, [](Child&) {
    Session session;
    MouseCursor(true);
    DrawSample();
    Present();
    MouseCursor(false);
    OutputWindow(1, 1, 80, 25);
    ClearOutputWindow();
  });
  ExpectClean(outcome);
  const std::string tail = Tail(outcome.output, "\033[?1049l");
  EXPECT_NE(tail.find("\033[H\033[2J"), std::string::npos) << outcome.Describe();
  EXPECT_NE(outcome.output.find("\033[?25h"), std::string::npos) << outcome.Describe();
  ExpectPasteModeOnThenOff(outcome);
}

// Ctrl-C typed at the terminal, SIGTERM and SIGHUP: the terminal is restored and the program
// ends with 255, from a key wait and from a pause.
TEST(KitCurses, StopRequestsEndWith255) {
  struct Case {
    const char* what;
    int signal;  // 0: type Ctrl-C
    bool pause;
  } cases[] = {{"Ctrl-C in a key wait", 0, false}, {"SIGTERM in a key wait", SIGTERM, false},
               {"SIGHUP in a key wait", SIGHUP, false}, {"Ctrl-C in a pause", 0, true},
               {"SIGTERM in a pause", SIGTERM, true}};
  for (const Case& c : cases) {
    TerminalOptions options;
    options.timeoutMs = 5000;
    const TerminalOutcome outcome = RunInTerminal(options, [&c](Child& child) {
      Session session;
      DrawSample();
      Present();
      child.Check(!StopRequested(), "a stop request before any was made");
      if (c.signal != 0) {
        kill(getpid(), c.signal);
        child.Check(StopRequested(), "the signal did not set the stop request");
      } else {
        child.Type("\x03");
      }
      if (c.pause) {
        Pause(20000);
      } else {
        GetKey();
      }
      child.Check(false, "still running");
    });
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 255 && !outcome.timedOut)
        << c.what << "\n" << outcome.Describe();
    const std::string tail = Tail(outcome.output, "\033[?1049l");
    EXPECT_FALSE(tail.empty()) << c.what << ": the alternate screen was not left\n" << outcome.Describe();
    EXPECT_EQ(tail.find("\033[2J"), std::string::npos) << c.what << ": drew after restoring";
    ExpectPasteModeOnThenOff(outcome);
  }
}

TEST(KitCurses, CrashRestoresTheTerminalAndDiesOfTheSignal) {
  for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGSYS, SIGTRAP}) {
    const TerminalOutcome outcome = RunInTerminal({}, [sig](Child&) {
      Session session;
      MouseCursor(true);
      DrawSample();
      Present();
      raise(sig);
    });
    EXPECT_TRUE(!outcome.exited && outcome.signal == sig) << "signal " << sig << "\n" << outcome.Describe();
    const std::string tail = Tail(outcome.output, "\033[?1049l");
    EXPECT_FALSE(tail.empty()) << outcome.Describe();
    const std::string reset = outcome.output.substr(outcome.output.size() - std::min<std::size_t>(outcome.output.size(), 80));
    EXPECT_NE(reset.find("\033[?25h"), std::string::npos) << "cursor not shown\n" << outcome.Describe();
    EXPECT_NE(reset.find("\033[?1000l"), std::string::npos) << "mouse left on\n" << outcome.Describe();
    EXPECT_NE(reset.find("\033[?2004l"), std::string::npos) << "paste mode left on\n" << outcome.Describe();
  }
}

// ncurses switches the xterm mouse on for a type named like xterm even when its entry has no
// mouse key: the crash reset must switch it off all the same.
TEST(KitCurses, CrashTurnsTheMouseOffForAnXtermWithoutAMouseKey) {
  char dir[] = "/tmp/uc-terminfo-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string source = std::string(dir) + "/entry.src";
  if (FILE* f = std::fopen(source.c_str(), "w")) {
    std::fputs("xterm-nomousekey|xterm without kmous,\n\tkmous@, use=xterm-256color,\n", f);
    std::fclose(f);
  }
  const std::string compile =
      "tic -x -o '" + std::string(dir) + "' '" + source + "' >/dev/null 2>&1";
  if (std::system(compile.c_str()) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "tic could not build a terminfo entry";
  }
  TerminalOptions options;
  options.term = "xterm-nomousekey";
  options.env = {{"TERMINFO", dir}};
  const TerminalOutcome outcome = RunInTerminal(options, [](Child&) {
    Session session;
    MouseCursor(true);
    Present();
    raise(SIGSEGV);
  });
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(!outcome.exited && outcome.signal == SIGSEGV) << outcome.Describe();
  // The premise: mouse reporting went on without kmous.
  const std::size_t on = outcome.output.find("1000h");  // with or without 1006
  ASSERT_NE(on, std::string::npos) << "mouse never switched on\n" << outcome.Describe();
  EXPECT_NE(outcome.output.find("\033[?1000l", on), std::string::npos)
      << "mouse left on\n" << outcome.Describe();
}

}  // namespace
}  // namespace screen
