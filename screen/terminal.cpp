// The kit's terminal layer over ncursesw.
//
// The cell grids are the truth: BaseScreen() and every ModalLayer's grid. Curses windows are
// only where those grids get painted: one 80 x 25 base window under a panel at the terminal's
// top-left, and one window and panel per open modal layer covering its box and shadow. A
// resize throws every window away and builds them again from the grids, because ncurses'
// own resizing shrinks windows that no longer fit and loses what was in them.
//
// Signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT only raise a flag; SIGWINCH too. The handlers
// are in place before newterm(), so ncurses leaves them alone (it only takes signals that are
// still at their default), and the kit notices resizes itself. Input is read with a short
// timeout, so a blocking read never hides a flag for long.
#include "screen/curses_include.h"
#include "screen/terminal.h"

#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "screen/cp437.h"
#include "screen/stop_report.h"

namespace screen {

namespace {

constexpr const char* TooSmallNotice =
    "usercredit needs a terminal of at least 80 columns and 25 rows";
constexpr long PresentIntervalMs = 30;
constexpr int InputPollMs = 50;
constexpr int DefaultEscDelayMs = 25;
// How long the rest of an unknown escape sequence may straggle behind its start (over a slow
// link a sequence can arrive in pieces).
constexpr int SequenceGapMs = 10;
// Pressed and released as well as clicked: with only BUTTON1_PRESSED in the mask ncurses holds
// each click back for about a second.
constexpr mmask_t MouseEvents =
    BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED;
constexpr int MouseIntervalMs = 200;

volatile sig_atomic_t stopFlag = 0;
volatile sig_atomic_t resizeFlag = 0;

// For the crash handler, which may only use what is already in memory: the bytes that put the
// terminal back (attributes off, cursor on, mouse reporting off, keypad mode off, primary
// screen) and the terminal modes from before the session.
char resetBytes[512];
std::size_t resetLength = 0;
termios shellModes{};
bool haveShellModes = false;
int ttyFd = -1;

// SIGQUIT (Ctrl-\\) too: left at its default it would dump core and leave the terminal in
// the program's modes.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int StopSignalCount = sizeof StopSignals / sizeof StopSignals[0];
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

extern "C" void OnStopSignal(int) { stopFlag = 1; }
extern "C" void OnResizeSignal(int) { resizeFlag = 1; }

extern "C" void OnCrashSignal(int sig) {
  if (ttyFd >= 0) {
    if (resetLength > 0) {
      ssize_t ignored = write(ttyFd, resetBytes, resetLength);
      (void)ignored;
    }
    if (haveShellModes) tcsetattr(ttyFd, TCSANOW, &shellModes);
  }
  // The handler was installed with SA_RESETHAND: the signal raised again takes its default
  // action (a core dump, usually) once this handler returns.
  raise(sig);
}

struct Terminal {
  SCREEN* screen = nullptr;
  int outFd = -1;
  WINDOW* input = nullptr;  // a pad: wgetch() on a pad never refreshes anything
  WINDOW* baseWindow = nullptr;
  PANEL* basePanel = nullptr;
  CellGrid baseShown{ScreenCols, ScreenRows};
  bool baseShownValid = false;
  bool utf8 = false;
  bool tooSmall = false;
  ColourMode mode = ColourMode::Colour16;
  wchar_t glyph[256] = {};
  short pairOf[16][16] = {};
  int nextPair = 1;
  int pairLimit = 0;
  timespec lastPresent{};
  bool cursorVisible = false;
  std::string clearBytes;
  struct sigaction oldStop[StopSignalCount]{};
  struct sigaction oldResize{};
  struct sigaction oldCrash[5]{};
};

Terminal* term = nullptr;

CellGrid& RawBase() {
  static CellGrid grid(ScreenCols, ScreenRows);
  return grid;
}

std::vector<ModalLayer::Impl*>& Layers() {
  static std::vector<ModalLayer::Impl*> layers;
  return layers;
}

std::deque<InputEvent>& Queue() {
  static std::deque<InputEvent> queue;
  return queue;
}

std::function<InputEvent()>& InputSourceSlot() {
  static std::function<InputEvent()> source;
  return source;
}

CursorPlace cursorPlace;

long MsSince(const timespec& then) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - then.tv_sec) * 1000L + (now.tv_nsec - then.tv_nsec) / 1000000L;
}

void AppendTerminfo(std::string& out, const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value != nullptr && value != reinterpret_cast<char*>(-1)) out += value;
}

}  // namespace

struct ModalLayer::Impl {
  int col, row, cols, rows;  // the box, 0-based
  bool shadow;
  int wcol = 0, wrow = 0, wcols = 0, wrows = 0;  // its window: box and shadow, on the screen
  CellGrid grid;
  CellGrid outer;  // window-sized: what lies beneath (shadow cells in 0x07), by window position
  CellGrid shown;
  bool shownValid = false;
  WINDOW* window = nullptr;
  PANEL* panel = nullptr;

  Impl(int c, int r, int w, int h, bool s)
      : col(c), row(r), cols(w), rows(h), shadow(s), grid(std::max(w, 0), std::max(h, 0), Cell{}),
        outer(0, 0), shown(0, 0) {}

  bool inWindow(int x, int y) const {
    return x >= wcol && y >= wrow && x < wcol + wcols && y < wrow + wrows;
  }
  Cell cellAt(int x, int y) const {
    if (x >= col && y >= row && x < col + cols && y < row + rows) return grid.at(x - col, y - row);
    return outer.at(x - wcol, y - wrow);
  }
};

namespace {

// What the operator sees at (x, y) below layer number `below` (all layers when it is the
// layer count).
Cell CompositeCell(int x, int y, std::size_t below) {
  const auto& layers = Layers();
  for (std::size_t i = below; i-- > 0;) {
    if (layers[i]->inWindow(x, y)) return layers[i]->cellAt(x, y);
  }
  return RawBase().at(x, y);
}

// A pair number that no cell on the screen uses now, with its old colours forgotten; 0 when
// every pair is in use. Only needed once the terminal's pairs have all been handed out.
int FreePairNumber() {
  std::vector<bool> used(static_cast<std::size_t>(term->pairLimit), false);
  auto mark = [&](const CellGrid& shown) {
    // Stale entries (a window just rebuilt) only keep a pair longer than needed.
    for (int y = 0; y < shown.rows(); ++y) {
      for (int x = 0; x < shown.cols(); ++x) {
        const TermStyle style = MapAttribute(shown.at(x, y).attr, term->mode);
        used[static_cast<std::size_t>(term->pairOf[style.fg][style.bg])] = true;
      }
    }
  };
  mark(term->baseShown);
  for (const ModalLayer::Impl* layer : Layers()) mark(layer->shown);
  for (int number = 1; number < term->pairLimit; ++number) {
    if (used[static_cast<std::size_t>(number)]) continue;
    for (auto& row : term->pairOf) {
      for (short& pair : row) {
        if (pair == number) pair = 0;
      }
    }
    return number;
  }
  return 0;
}

// The colour pair for a foreground and background, made when a cell first needs it: an
// 8-colour terminal has only 63 to give, so pairs no cell uses any more are given again.
short PairFor(int fg, int bg) {
  if (fg < 0 || bg < 0 || fg > 15 || bg > 15) return 0;
  short& pair = term->pairOf[fg][bg];
  if (pair != 0) return pair;
  const int number = term->nextPair < term->pairLimit ? term->nextPair++ : FreePairNumber();
  if (number != 0 &&
      init_pair(static_cast<short>(number), static_cast<short>(fg), static_cast<short>(bg)) == OK) {
    pair = static_cast<short>(number);
    return pair;
  }
  // Every pair is on the screen at once (it takes 64 colour combinations on an 8-colour
  // terminal): keep at least the background right.
  for (int f = 0; f < 16; ++f) {
    if (term->pairOf[f][bg] != 0) return term->pairOf[f][bg];
  }
  return 0;
}

void DrawCell(WINDOW* window, int y, int x, Cell cell) {
  const TermStyle style = MapAttribute(cell.attr, term->mode);
  attr_t attrs = A_NORMAL;
  if (style.bold) attrs |= A_BOLD;
  if (style.reverse) attrs |= A_REVERSE;
  const short pair = term->mode == ColourMode::Mono ? 0 : PairFor(style.fg, style.bg);
  // An invisible cell is drawn as a blank rather than with A_INVIS, which not every terminal
  // honours.
  const std::uint8_t byte = style.invisible ? ' ' : cell.ch;
  if (term->utf8) {
    wchar_t text[2] = {term->glyph[byte], L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvwadd_wch(window, y, x, &cc);
  } else {
    // Outside UTF-8, add_wch of a shade or block reports success and leaves the cell blank:
    // use the terminal's line-drawing set, or ASCII.
    const char acs = Cp437ToAcs(byte);
    const chtype ch = acs != 0 ? NCURSES_ACS(acs) : static_cast<unsigned char>(Cp437ToAscii(byte));
    mvwaddch(window, y, x, ch | attrs | COLOR_PAIR(pair));
  }
}

void RenderBase() {
  CellGrid& base = BaseScreen();
  for (int y = 0; y < ScreenRows; ++y) {
    for (int x = 0; x < ScreenCols; ++x) {
      const Cell cell = base.at(x, y);
      Cell& shown = term->baseShown.at(x, y);
      if (term->baseShownValid && shown == cell) continue;
      DrawCell(term->baseWindow, y, x, cell);
      shown = cell;
    }
  }
  term->baseShownValid = true;
}

void RenderLayer(ModalLayer::Impl& layer) {
  if (layer.window == nullptr) return;
  for (int y = 0; y < layer.wrows; ++y) {
    for (int x = 0; x < layer.wcols; ++x) {
      const Cell cell = layer.cellAt(layer.wcol + x, layer.wrow + y);
      Cell& shown = layer.shown.at(x, y);
      if (layer.shownValid && shown == cell) continue;
      DrawCell(layer.window, y, x, cell);
      shown = cell;
    }
  }
  layer.shownValid = true;
}

void MakeLayerWindow(ModalLayer::Impl& layer) {
  if (layer.wcols <= 0 || layer.wrows <= 0) return;
  layer.window = newwin(layer.wrows, layer.wcols, layer.wrow, layer.wcol);
  if (layer.window == nullptr) return;
  layer.panel = new_panel(layer.window);
  layer.shown = CellGrid(layer.wcols, layer.wrows);
  layer.shownValid = false;
}

void DropLayerWindow(ModalLayer::Impl& layer) {
  if (layer.panel != nullptr) del_panel(layer.panel);
  if (layer.window != nullptr) delwin(layer.window);
  layer.panel = nullptr;
  layer.window = nullptr;
}

void DropWindows() {
  auto& layers = Layers();
  for (std::size_t i = layers.size(); i-- > 0;) DropLayerWindow(*layers[i]);
  if (term->basePanel != nullptr) del_panel(term->basePanel);
  if (term->baseWindow != nullptr) delwin(term->baseWindow);
  term->basePanel = nullptr;
  term->baseWindow = nullptr;
}

void SetCursorVisible(bool visible) {
  if (term->cursorVisible == visible) return;
  curs_set(visible ? 1 : 0);
  term->cursorVisible = visible;
}

// Builds the windows again from the grids for the terminal's present size, or shows the
// too-small notice.
void Rebuild() {
  DropWindows();
  werase(stdscr);
  clearok(curscr, TRUE);
  term->tooSmall = LINES < ScreenRows || COLS < ScreenCols;
  if (term->tooSmall) {
    mvwaddnstr(stdscr, 0, 0, TooSmallNotice, COLS);
    SetCursorVisible(false);
    wnoutrefresh(stdscr);
    doupdate();
    return;
  }
  term->baseWindow = newwin(ScreenRows, ScreenCols, 0, 0);
  term->basePanel = term->baseWindow != nullptr ? new_panel(term->baseWindow) : nullptr;
  term->baseShownValid = false;
  for (ModalLayer::Impl* layer : Layers()) MakeLayerWindow(*layer);
}

void HandleResize() {
  resizeFlag = 0;
  winsize size{};
  if (ioctl(term->outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    DropWindows();
    resize_term(size.ws_row, size.ws_col);
  }
  Rebuild();
  Present();
}

// Ctrl-S would otherwise stop all output until Ctrl-Q, which looks like a hang (and stalls a
// pass) to an operator who never meant to press it. def_prog_mode() makes ncurses keep this as
// the program's mode, so it comes back after any reset; endwin() restores the shell's.
void DisableFlowControl() {
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0) def_prog_mode();
}

void InstallSignals() {
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read wakes up
  action.sa_handler = OnStopSignal;
  for (int i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &action, &term->oldStop[i]);
  action.sa_handler = OnResizeSignal;
  sigaction(SIGWINCH, &action, &term->oldResize);
  struct sigaction crash{};
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND;
  crash.sa_handler = OnCrashSignal;
  for (int i = 0; i < 5; ++i) sigaction(CrashSignals[i], &crash, &term->oldCrash[i]);
}

void RestoreSignals() {
  for (int i = 0; i < StopSignalCount; ++i) sigaction(StopSignals[i], &term->oldStop[i], nullptr);
  sigaction(SIGWINCH, &term->oldResize, nullptr);
  for (int i = 0; i < 5; ++i) sigaction(CrashSignals[i], &term->oldCrash[i], nullptr);
}

void PrepareResetBytes() {
  std::string reset;
  AppendTerminfo(reset, "sgr0");
  AppendTerminfo(reset, "cnorm");
  char* mouse = tigetstr(const_cast<char*>("kmous"));
  if (mouse != nullptr && mouse != reinterpret_cast<char*>(-1)) {
    reset += "\033[?1000l\033[?1002l\033[?1003l\033[?1006l";
  }
  AppendTerminfo(reset, "rmkx");
  AppendTerminfo(reset, "rmcup");
  resetLength = std::min(reset.size(), sizeof resetBytes);
  std::memcpy(resetBytes, reset.data(), resetLength);

  term->clearBytes.clear();
  AppendTerminfo(term->clearBytes, "sgr0");
  AppendTerminfo(term->clearBytes, "clear");
}

void SetUpColours() {
  const char* noColor = std::getenv("NO_COLOR");
  const bool wantColour = (noColor == nullptr || noColor[0] == '\0') && has_colors();
  if (wantColour) start_color();
  term->mode = ChooseColourMode(wantColour ? COLORS : 0, noColor);
  // A chtype carries 8 bits of pair number.
  term->pairLimit = std::min(COLOR_PAIRS, 256);
}

void SetUpGlyphs() {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    wchar_t wc = static_cast<wchar_t>(Cp437ToUnicode(byte));
    // A glyph the locale would draw two cells wide (or not at all) would shift the row.
    if (wcwidth(wc) != 1) wc = static_cast<wchar_t>(Cp437ToAscii(byte));
    term->glyph[b] = wc;
  }
}

void SetUpKeys() {
  keypad(term->input, TRUE);
  // tmux and the rxvt family send these for Home and End, and a terminal that ignores the
  // keypad-mode request sends the other form of the cursor keys; not every terminfo entry
  // knows them.
  struct {
    const char* bytes;
    int key;
  } extra[] = {{"\033[1~", KEY_HOME}, {"\033[4~", KEY_END}, {"\033[7~", KEY_HOME},
               {"\033[8~", KEY_END},  {"\033[H", KEY_HOME}, {"\033[F", KEY_END},
               {"\033OH", KEY_HOME},  {"\033OF", KEY_END},
               // The cursor keys in both of the modes a terminal may be left in.
               {"\033[A", KEY_UP},    {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT},
               {"\033[D", KEY_LEFT},  {"\033OA", KEY_UP},   {"\033OB", KEY_DOWN},
               {"\033OC", KEY_RIGHT}, {"\033OD", KEY_LEFT}};
  for (const auto& k : extra) {
    if (key_defined(k.bytes) == 0) define_key(k.bytes, k.key);
  }
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(DefaultEscDelayMs);
  mouseinterval(MouseIntervalMs);
  mousemask(0, nullptr);
}

// --- Input decoding ---------------------------------------------------------------------------

struct RawKey {
  bool isKey;  // a curses key code, else a character
  wint_t value;
};

std::deque<RawKey>& Pushback() {
  static std::deque<RawKey> keys;
  return keys;
}

bool NextRaw(RawKey& raw, int timeoutMs) {
  auto& back = Pushback();
  if (!back.empty()) {
    raw = back.front();
    back.pop_front();
    return true;
  }
  wtimeout(term->input, timeoutMs);
  wint_t value = 0;
  const int rc = wget_wch(term->input, &value);
  if (rc == ERR) return false;
  raw = {rc == KEY_CODE_YES, value};
  return true;
}

int FunctionKey(int code) {
  for (int n = 1; n <= 12; ++n) {
    if (code == KEY_F(n)) return KeyF1 + n - 1;
  }
  // xterm's Alt+F1..F12 are terminfo's F49..F60.
  for (int n = 49; n <= 60; ++n) {
    if (code == KEY_F(n)) return KeyAltF1 + n - 49;
  }
  return 0;
}

int CursesKey(int code) {
  if (int f = FunctionKey(code); f != 0) return f;
  switch (code) {
    case KEY_UP: return KeyUp;
    case KEY_DOWN: return KeyDown;
    case KEY_LEFT: return KeyLeft;
    case KEY_RIGHT: return KeyRight;
    case KEY_HOME: case KEY_A1: return KeyHome;
    case KEY_END: case KEY_C1: return KeyEnd;
    case KEY_PPAGE: case KEY_A3: return KeyPgUp;
    case KEY_NPAGE: case KEY_C3: return KeyPgDn;
    case KEY_IC: return KeyIns;
    case KEY_DC: return KeyDel;
    case KEY_BTAB: return KeyShiftTab;
    case KEY_BACKSPACE: return KeyBackspace;
    case KEY_ENTER: return KeyEnter;
    default: return KeyOther;
  }
}

int CharacterKey(wint_t ch) {
  if (ch == 0) return KeyOther;
  if (ch == 127) return KeyBackspace;  // what most terminals send for Backspace
  if (ch == '\n') return KeyEnter;
  if (ch < 128) return static_cast<int>(ch);
  const int byte = Cp437FromUnicode(static_cast<char32_t>(ch));
  return byte < 0 ? KeyOther : byte;
}

// Bytes of an escape sequence that curses did not know: swallowed whole so they cannot arrive
// as typed characters. A control sequence runs through parameter and
// intermediate bytes (0x20-0x3F) to a final byte (0x40-0x7E); SS3 takes one byte.
void SwallowSequence(wint_t introducer) {
  RawKey raw{};
  if (introducer == 'O') {
    if (NextRaw(raw, SequenceGapMs) && raw.isKey) Pushback().push_front(raw);
    return;
  }
  for (int guard = 0; guard < 64 && NextRaw(raw, SequenceGapMs); ++guard) {
    if (!raw.isKey && raw.value >= 0x40 && raw.value <= 0x7E) return;
    if (raw.isKey || raw.value < 0x20 || raw.value > 0x3F) {
      Pushback().push_front(raw);  // not part of the sequence: the next key
      return;
    }
  }
}

// The "0;5;5M" of an SGR mouse report whose prefix curses took: digits and semicolons up to
// the final M or m. Anything else is put back.
void SwallowMouseParameters() {
  RawKey raw{};
  if (!NextRaw(raw, SequenceGapMs)) return;
  if (raw.isKey || raw.value < '0' || raw.value > '9') {
    Pushback().push_front(raw);
    return;
  }
  for (int guard = 0; guard < 32 && NextRaw(raw, SequenceGapMs); ++guard) {
    if (raw.isKey) {
      Pushback().push_front(raw);
      return;
    }
    if (raw.value == 'M' || raw.value == 'm') return;
    if ((raw.value < '0' || raw.value > '9') && raw.value != ';') return;
  }
}

// Esc, Alt+letter, Alt+Fn, or the start of a sequence curses did not know. Curses has already
// waited its Esc delay, so whatever belongs to the Esc is waiting now.
int DecodeEscape() {
  RawKey next{};
  if (!NextRaw(next, 0)) return KeyEsc;
  if (next.isKey) {
    if (int f = FunctionKey(static_cast<int>(next.value)); f >= KeyF1 && f < KeyF1 + 12) {
      return KeyAltF1 + (f - KeyF1);
    }
    if (next.value == KEY_MOUSE || next.value == KEY_RESIZE) {
      Pushback().push_front(next);
      return KeyEsc;
    }
    return KeyOther;
  }
  const wint_t ch = next.value;
  if (ch == 27) {
    Pushback().push_front(next);
    return KeyEsc;
  }
  if (ch == '[' || ch == 'O') {
    RawKey after{};
    if (NextRaw(after, 0)) {
      Pushback().push_front(after);
      SwallowSequence(ch);
      return KeyOther;
    }
    if (ch == '[') return KeyOther;
  }
  if (ch >= 'a' && ch <= 'z') return KeyAltA + static_cast<int>(ch - 'a');
  if (ch >= 'A' && ch <= 'Z') return KeyAltA + static_cast<int>(ch - 'A');
  return KeyOther;
}

enum class MouseRead { Lost, Unused, Left };

MouseRead DecodeMouse(InputEvent& event) {
  MEVENT me{};
  if (getmouse(&me) != OK) return MouseRead::Lost;
  event.key = KeyMouse;
  event.mouse.col = me.x;
  event.mouse.row = me.y;
  event.mouse.leftPress = (me.bstate & BUTTON1_PRESSED) != 0;
  event.mouse.leftRelease = (me.bstate & BUTTON1_RELEASED) != 0;
  event.mouse.leftClick = (me.bstate & BUTTON1_CLICKED) != 0;
  event.mouse.leftDoubleClick = (me.bstate & BUTTON1_DOUBLE_CLICKED) != 0;
  const bool left = event.mouse.leftPress || event.mouse.leftRelease || event.mouse.leftClick ||
                    event.mouse.leftDoubleClick;
  return left ? MouseRead::Left : MouseRead::Unused;
}

// false: nothing for the caller (a resize, handled here).
bool Decode(const RawKey& raw, InputEvent& event) {
  event = InputEvent{};
  if (raw.isKey) {
    const int code = static_cast<int>(raw.value);
    if (code == KEY_RESIZE) {
      HandleResize();
      return false;
    }
    if (code == KEY_MOUSE) {
      const MouseRead read = DecodeMouse(event);
      // With mouse reporting off, curses still knows the report's prefix and leaves its
      // parameters behind.
      if (read == MouseRead::Lost) SwallowMouseParameters();
      if (read != MouseRead::Left) event = InputEvent{};
      return true;
    }
    event.key = CursesKey(code);
    return true;
  }
  event.key = raw.value == 27 ? DecodeEscape() : CharacterKey(raw.value);
  return true;
}

}  // namespace

// --- Session ------------------------------------------------------------------------------------

Session::Session() {
  if (term != nullptr) return;
  std::setlocale(LC_ALL, "");
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("usercredit: standard input and output must be a terminal\n", stderr);
    std::exit(1);
  }
  term = new Terminal;
  term->utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  term->outFd = STDOUT_FILENO;
  ttyFd = STDOUT_FILENO;
  haveShellModes = tcgetattr(STDIN_FILENO, &shellModes) == 0;
  stopFlag = 0;
  resizeFlag = 0;
  InstallSignals();

  term->screen = newterm(nullptr, stdout, stdin);
  if (term->screen == nullptr) {
    RestoreSignals();
    const char* name = std::getenv("TERM");
    std::fprintf(stderr, "usercredit: cannot use the terminal type '%s'\n", name ? name : "");
    delete term;
    term = nullptr;
    std::exit(1);
  }
  set_term(term->screen);
  char* cup = tigetstr(const_cast<char*>("cup"));
  if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
    // A terminal that cannot place the cursor (TERM=dumb) cannot show a screen of cells.
    endwin();
    RestoreSignals();
    const char* name = std::getenv("TERM");
    std::fprintf(stderr, "usercredit: the terminal type '%s' cannot place the cursor\n",
                 name ? name : "");
    std::exit(1);
  }
  cbreak();  // not raw(): Ctrl-C must stay a signal
  noecho();
  nonl();
  DisableFlowControl();
  term->input = newpad(1, 1);
  SetUpKeys();
  SetUpColours();
  SetUpGlyphs();
  PrepareResetBytes();
  curs_set(0);
  term->cursorVisible = false;
  Rebuild();
  Present();
}

Session::~Session() {
  if (term == nullptr) return;
  DropWindows();
  mousemask(0, nullptr);
  curs_set(1);
  endwin();
  // endwin() leaves the alternate screen and so shows whatever was there before the program
  // started; a normal exit leaves a blank screen with the cursor at the top-left instead.
  if (!term->clearBytes.empty()) {
    ssize_t ignored = write(term->outFd, term->clearBytes.data(), term->clearBytes.size());
    (void)ignored;
  }
  if (term->input != nullptr) delwin(term->input);
  // No delscreen(): the panel library keeps a block for stdscr that only a leak-checking build
  // of ncurses ever frees, and delscreen() would drop the last pointer to it. The screen stays
  // allocated (and reachable) for the few moments the process has left.
  RestoreSignals();
  ttyFd = -1;
  resetLength = 0;
  delete term;
  term = nullptr;
  Pushback().clear();
}

bool StopRequested() { return stopFlag != 0; }

void EndOnStopRequest() {
  if (term != nullptr) {
    mousemask(0, nullptr);
    curs_set(1);
    endwin();
  }
  std::fflush(stdout);
  WriteStopReport();
  _exit(255);
}

void ServiceTerminal() {
  if (stopFlag != 0) EndOnStopRequest();
  if (term != nullptr && resizeFlag != 0) HandleResize();
}

// --- Grids and layers ---------------------------------------------------------------------------

Console& TheConsole() {
  static Console console(RawBase());
  return console;
}

CellGrid& BaseScreen() {
  TheConsole().settle();
  return RawBase();
}

CellGrid VisibleScreen() {
  BaseScreen();
  CellGrid screen(ScreenCols, ScreenRows);
  const std::size_t count = Layers().size();
  for (int y = 0; y < ScreenRows; ++y) {
    for (int x = 0; x < ScreenCols; ++x) screen.at(x, y) = CompositeCell(x, y, count);
  }
  return screen;
}

ModalLayer::ModalLayer(int col, int row, int cols, int rows, bool shadow)
    : impl_(std::make_unique<Impl>(col, row, cols, rows, shadow)) {
  Impl& layer = *impl_;
  const int right = col + std::max(cols, 0) - 1 + (shadow ? 2 : 0);
  const int bottom = row + std::max(rows, 0) - 1 + (shadow ? 1 : 0);
  const int x0 = std::max(col, 0);
  const int y0 = std::max(row, 0);
  const int x1 = std::min(right, ScreenCols - 1);
  const int y1 = std::min(bottom, ScreenRows - 1);
  if (cols > 0 && rows > 0 && x0 <= x1 && y0 <= y1) {
    layer.wcol = x0;
    layer.wrow = y0;
    layer.wcols = x1 - x0 + 1;
    layer.wrows = y1 - y0 + 1;
  }
  BaseScreen();
  layer.outer = CellGrid(layer.wcols, layer.wrows);
  const std::size_t below = Layers().size();
  const int boxRight = col + cols - 1;
  const int boxBottom = row + rows - 1;
  for (int y = 0; y < layer.wrows; ++y) {
    for (int x = 0; x < layer.wcols; ++x) {
      const int sx = layer.wcol + x;
      const int sy = layer.wrow + y;
      Cell cell = CompositeCell(sx, sy, below);
      // The DOS shadow: two columns to the right and one row below, offset by one row and two
      // columns, characters kept and dimmed to light grey on black.
      const bool rightStrip = sx > boxRight && sx <= boxRight + 2 && sy > row && sy <= boxBottom + 1;
      const bool bottomStrip = sy == boxBottom + 1 && sx >= col + 2 && sx <= boxRight;
      if (shadow && (rightStrip || bottomStrip)) cell.attr = 0x07;
      layer.outer.at(x, y) = cell;
    }
  }
  Layers().push_back(&layer);
  if (term != nullptr && !term->tooSmall) MakeLayerWindow(layer);
}

ModalLayer::~ModalLayer() {
  auto& layers = Layers();
  layers.erase(std::remove(layers.begin(), layers.end(), impl_.get()), layers.end());
  if (term == nullptr) return;
  const bool hadWindow = impl_->window != nullptr;
  DropLayerWindow(*impl_);
  if (hadWindow) {
    // Whatever the window covered is painted again from the windows beneath it.
    if (term->baseWindow != nullptr) touchwin(term->baseWindow);
    for (ModalLayer::Impl* layer : layers) {
      if (layer->window != nullptr) touchwin(layer->window);
    }
  }
}

CellGrid& ModalLayer::grid() { return impl_->grid; }

// --- Showing ------------------------------------------------------------------------------------

void Present() {
  if (term == nullptr) return;
  if (resizeFlag != 0) {
    HandleResize();  // ends in a Present of its own
    return;
  }
  clock_gettime(CLOCK_MONOTONIC, &term->lastPresent);
  if (term->tooSmall || term->baseWindow == nullptr) return;
  RenderBase();
  for (ModalLayer::Impl* layer : Layers()) RenderLayer(*layer);
  update_panels();
  if (cursorPlace.shown && cursorPlace.col >= 0 && cursorPlace.col < ScreenCols &&
      cursorPlace.row >= 0 && cursorPlace.row < ScreenRows) {
    SetCursorVisible(true);
    setsyx(cursorPlace.row, cursorPlace.col);
  } else {
    SetCursorVisible(false);
  }
  doupdate();
}

void PresentSoon() {
  if (term == nullptr) return;
  if (resizeFlag != 0 || MsSince(term->lastPresent) >= PresentIntervalMs) Present();
}

void HideCursor() { cursorPlace.shown = false; }

void ShowCursorAt(int col, int row) { cursorPlace = {true, col, row}; }

CursorPlace CurrentCursor() { return cursorPlace; }

void RestoreCursor(const CursorPlace& place) { cursorPlace = place; }

ColourMode CurrentColourMode() { return term != nullptr ? term->mode : ColourMode::Colour16; }

// --- Input --------------------------------------------------------------------------------------

void QueueInput(const InputEvent& event) { Queue().push_back(event); }

void SetInputSource(std::function<InputEvent()> source) { InputSourceSlot() = std::move(source); }

InputEvent ReadInput() {
  if (auto& source = InputSourceSlot(); source) return source();
  auto& queue = Queue();
  if (!queue.empty()) {
    InputEvent event = queue.front();
    queue.pop_front();
    return event;
  }
  if (term == nullptr) {
    std::fputs("screen::ReadInput: no terminal and no queued input\n", stderr);
    std::abort();
  }
  Present();
  for (;;) {
    ServiceTerminal();
    RawKey raw{};
    if (!NextRaw(raw, InputPollMs)) continue;
    InputEvent event;
    if (!Decode(raw, event)) continue;
    // While the terminal is too small nothing of the screen is visible, so nothing typed
    // can be meant for it.
    if (term->tooSmall) continue;
    return event;
  }
}

void MouseCursor(bool on) {
  if (term == nullptr) return;
  mousemask(on ? MouseEvents : 0, nullptr);
}

void ErrorBeep() {
  if (term != nullptr) beep();
}

void ShortBeep() {
  if (term != nullptr) beep();
}

}  // namespace screen
