// The display over ncursesw: the session, colour pairs, painting the grids, presenting them,
// the cursor, and the ways out.
//
// The cell grids are the truth: BaseScreen() and every ModalLayer's grid (layers.cpp). Curses
// windows are only where those grids get painted: one 80 x 25 base window under a panel at the
// terminal's top-left, and one window and panel per open modal layer covering its box and
// shadow. A resize throws every window away and builds them again from the grids, because
// ncurses' own resizing shrinks windows that no longer fit and loses what was in them.
#include "screen/curses_include.h"
#include "screen/curses_display.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "screen/cp437.h"
#include "screen/stop_report.h"
#include "screen/kit.h"
#include "screen/layers.h"
#include "screen/plain_text.h"
#include "screen/signals.h"
#include "screen/stop_watchdog.h"
#include "screen/terminal.h"
#include "screen/tty_input.h"
#include "screen/write_all.h"

namespace screen {

// A layer's paint target: its window and panel, and what was last painted into it.
struct LayerWindow {
  WINDOW* window = nullptr;
  PANEL* panel = nullptr;
  CellGrid shown{0, 0};
  bool shownValid = false;
};

namespace {

// The session's end, restoring the terminal: its destructor, and a way out from a key wait.
void EndSession();

// Suggested wherever the terminal type will not do: what most terminal emulators are.
constexpr const char* SuggestedTerm = "TERM=xterm-256color";
constexpr long PresentIntervalMs = 30;
// Pressed and released as well as clicked: what the kit's mouse reporting asks ncurses to
// switch on (the clicks themselves are made by the decoder).
constexpr mmask_t MouseEvents =
    BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED;
// Bracketed paste: while the program runs, the terminal marks pasted text, so a paste cannot
// choose a pick or answer a box. Terminals that do not know the mode ignore the request.
constexpr const char* PasteModeOn = "\033[?2004h";
constexpr const char* PasteModeOff = "\033[?2004l";

struct Display {
  SCREEN* screen = nullptr;
  int outFd = -1;
  // A pad that only holds the keypad mode: ncurses sends the terminal's keypad-transmit
  // sequence for it, and takes it back at endwin(). Nothing is ever read through it.
  WINDOW* keypadHolder = nullptr;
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
  std::string showCursorBytes;
};

Display* term = nullptr;

CursorPlace cursorPlace;

long MsSince(const timespec& then) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - then.tv_sec) * 1000L + (now.tv_nsec - then.tv_nsec) / 1000000L;
}

// Straight to the terminal, past ncurses' output (putp() would go through stdio's buffer and
// arrive at exit). For modes whose order against the screen's bytes does not matter, and for
// capabilities that AppendTerminfo has already put through tputs().
void WriteToTerminal(std::string_view bytes) { WriteAll(term->outFd, bytes.data(), bytes.size()); }

// Where AppendTerminfo's tputs() puts its bytes: tputs() hands them to a callback that takes
// no argument of ours.
std::string* tputsTarget = nullptr;

extern "C" int AppendTputsByte(int byte) {
  if (tputsTarget != nullptr) tputsTarget->push_back(static_cast<char>(byte));
  return byte;
}

// A capability as the terminal must get it: through tputs(), which turns its padding
// ("$<50>" in vt100's clear) into pad characters or nothing at all. Written raw, the padding
// shows on the screen as text. Kept as bytes because the ways out write them past ncurses,
// some of them from a signal handler or the watchdog.
void AppendTerminfo(std::string& out, const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
  tputsTarget = &out;
  tputs(value, 1, AppendTputsByte);
  tputsTarget = nullptr;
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
  for (const ModalLayer::Impl* layer : OpenLayers()) {
    if (layer->window != nullptr) mark(layer->window->shown);
  }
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
  LayerWindow* target = layer.window;
  if (target == nullptr) return;
  for (int y = 0; y < layer.wrows; ++y) {
    for (int x = 0; x < layer.wcols; ++x) {
      const Cell cell = layer.cellAt(layer.wcol + x, layer.wrow + y);
      Cell& shown = target->shown.at(x, y);
      if (target->shownValid && shown == cell) continue;
      DrawCell(target->window, y, x, cell);
      shown = cell;
    }
  }
  target->shownValid = true;
}

void MakeLayerWindow(ModalLayer::Impl& layer) {
  if (layer.wcols <= 0 || layer.wrows <= 0) return;
  // Everything that may throw comes before newwin(), so a failed allocation leaks no window.
  auto target = std::make_unique<LayerWindow>();
  target->shown = CellGrid(layer.wcols, layer.wrows);
  target->shownValid = false;
  WINDOW* window = newwin(layer.wrows, layer.wcols, layer.wrow, layer.wcol);
  if (window == nullptr) return;
  target->window = window;
  target->panel = new_panel(window);
  layer.window = target.release();
}

void DropLayerWindow(ModalLayer::Impl& layer) {
  LayerWindow* target = layer.window;
  if (target == nullptr) return;
  if (target->panel != nullptr) del_panel(target->panel);
  if (target->window != nullptr) delwin(target->window);
  delete target;
  layer.window = nullptr;
}

void DropWindows() {
  const auto& layers = OpenLayers();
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

// The longest of wordings (longest first) that fits on one row of cols, or the last one
// wrapped at spaces over as many rows as it needs (cut where a row is narrower than a word).
std::vector<std::string> Fitted(const std::vector<std::string>& wordings, int cols) {
  for (const std::string& wording : wordings) {
    if (static_cast<int>(wording.size()) <= cols) return {wording};
  }
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  const std::string& words = wordings.back();
  while (at < words.size()) {
    const std::size_t space = words.find(' ', at);
    const std::string word = words.substr(at, space == std::string::npos ? space : space - at);
    at = space == std::string::npos ? words.size() : space + 1;
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > cols) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The too-small notice for a terminal of cols x rows: the size needed and the present one,
// then on a row of its own the way out (the keys ReadInput takes while the notice is up), each
// in the longest wording that fits on one row.
std::vector<std::string> TooSmallNotice(int cols, int rows) {
  const std::string needed = std::to_string(ScreenCols) + "x" + std::to_string(ScreenRows);
  const std::string now = std::to_string(cols) + "x" + std::to_string(rows);
  std::vector<std::string> lines = Fitted(
      {
          "usercredit needs a terminal of at least " + needed + "; this one is " + now,
          "usercredit needs at least " + needed + ", this is " + now,
          needed + " needed, " + now + " now",
      },
      cols);
  for (std::string& line : Fitted({"Press Esc or F7 to leave", "Esc or F7 leaves", "Esc: leave"},
                                  cols)) {
    lines.push_back(std::move(line));
  }
  return lines;
}

// Builds the windows again from the grids for the terminal's present size, or shows the
// too-small notice.
void Rebuild() {
  DropWindows();
  werase(stdscr);
  clearok(curscr, TRUE);
  term->tooSmall = LINES < ScreenRows || COLS < ScreenCols;
  if (term->tooSmall) {
    const std::vector<std::string> notice = TooSmallNotice(COLS, LINES);
    for (int row = 0; row < LINES && row < static_cast<int>(notice.size()); ++row) {
      mvwaddnstr(stdscr, row, 0, notice[static_cast<std::size_t>(row)].c_str(), COLS);
    }
    SetCursorVisible(false);
    wnoutrefresh(stdscr);
    doupdate();
    return;
  }
  term->baseWindow = newwin(ScreenRows, ScreenCols, 0, 0);
  term->basePanel = term->baseWindow != nullptr ? new_panel(term->baseWindow) : nullptr;
  term->baseShownValid = false;
  for (ModalLayer::Impl* layer : OpenLayers()) MakeLayerWindow(*layer);
}

void HandleResize() {
  signals::ClearResize();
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

// The bytes that put the terminal back: attributes off, cursor on, mouse reporting off,
// bracketed paste off, keypad mode off, primary screen.
void PrepareResetBytes() {
  std::string reset;
  AppendTerminfo(reset, "sgr0");
  AppendTerminfo(reset, "cnorm");
  // Whatever terminfo says: ncurses switches xterm's mouse reporting on for a type without
  // kmous too when its name contains "xterm", and a terminal that never heard of the modes
  // ignores their reset.
  reset += "\033[?1000l\033[?1002l\033[?1003l\033[?1006l";
  reset += PasteModeOff;
  AppendTerminfo(reset, "rmkx");
  AppendTerminfo(reset, "rmcup");
  // Some terminals (libvterm among them) keep the cursor's visibility with a saved cursor
  // position, and ncurses saves one while the cursor is hidden whenever it scrolls a region:
  // leaving the alternate screen can then hide the cursor again. Shown once more after it.
  AppendTerminfo(reset, "cnorm");
  signals::SetResetBytes(reset);

  term->clearBytes.clear();
  AppendTerminfo(term->clearBytes, "sgr0");
  AppendTerminfo(term->clearBytes, "clear");
  AppendTerminfo(term->clearBytes, "cnorm");
  AppendTerminfo(term->showCursorBytes, "cnorm");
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

// Input is decoded by the kit (key_decoder.cpp), not by curses. Curses still puts the
// terminal in keypad-transmit mode, as it did when it read the keys, so the terminal sends
// what it always sent; the decoder knows both forms of every key either way.
void SetUpInput() {
  term->keypadHolder = newpad(1, 1);
  if (term->keypadHolder != nullptr) keypad(term->keypadHolder, TRUE);
  // ESCDELAY read here rather than by curses, which takes a setting it cannot use for its
  // own default of a whole second.
  DecoderTiming timing;
  timing.escDelayMs = EscDelayMs(std::getenv("ESCDELAY"));
  set_escdelay(timing.escDelayMs);
  mousemask(0, nullptr);
  StartInput(STDIN_FILENO, timing, term->utf8);
  WriteToTerminal(PasteModeOn);
}

// Every way out: the terminal's paste mode back, mouse reporting off, the cursor shown, and
// endwin() for the rest of the shell's modes.
void LeaveTerminal() {
  WriteToTerminal(PasteModeOff);
  mousemask(0, nullptr);
  curs_set(1);
  endwin();
}

}  // namespace

void OpenLayerWindow(ModalLayer::Impl& layer) {
  if (term != nullptr && !term->tooSmall) MakeLayerWindow(layer);
}

void CloseLayerWindow(ModalLayer::Impl& layer) {
  if (term == nullptr) return;
  const bool hadWindow = layer.window != nullptr;
  DropLayerWindow(layer);
  if (hadWindow) {
    // Whatever the window covered is painted again from the windows beneath it.
    if (term->baseWindow != nullptr) touchwin(term->baseWindow);
    for (ModalLayer::Impl* other : OpenLayers()) {
      if (other->window != nullptr) touchwin(other->window->window);
    }
  }
}

bool SessionRunning() { return term != nullptr; }

bool ScreenTooSmall() { return term != nullptr && term->tooSmall; }

void LeaveFromTooSmallNotice() {
  EndSession();
  std::fflush(stdout);
  std::exit(0);
}

void RepaintScreen() {
  if (term == nullptr) return;
  term->baseShownValid = false;
  for (ModalLayer::Impl* layer : OpenLayers()) {
    if (layer->window != nullptr) layer->window->shownValid = false;
  }
  if (term->tooSmall) {
    Rebuild();
    return;
  }
  clearok(curscr, TRUE);
  Present();
}

// --- Session ------------------------------------------------------------------------------------

Session::Session() {
  if (term != nullptr) return;
  std::setlocale(LC_ALL, "");
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("usercredit: standard input and output must be a terminal\n", stderr);
    std::exit(1);
  }
  // Unset, ncurses would go on as the type "unknown" and then fail with a message that names
  // neither the variable nor a cure.
  const char* name = std::getenv("TERM");
  if (name == nullptr || name[0] == '\0') {
    std::fprintf(stderr,
                 "usercredit: TERM is not set; set it to your terminal's type, for example %s\n",
                 SuggestedTerm);
    std::exit(1);
  }
  term = new Display;
  term->utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  term->outFd = STDOUT_FILENO;
  signals::AttachTerminal(STDOUT_FILENO, STDIN_FILENO);
  signals::ClearFlags();
  signals::Install();

  term->screen = newterm(nullptr, stdout, stdin);
  if (term->screen == nullptr) {
    signals::Restore();
    signals::DetachTerminal();
    std::fprintf(stderr, "usercredit: the terminal type TERM=%s is not known here; try %s\n",
                 PlainText(name).c_str(), SuggestedTerm);
    delete term;
    term = nullptr;
    std::exit(1);
  }
  set_term(term->screen);
  char* cup = tigetstr(const_cast<char*>("cup"));
  if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
    // A terminal that cannot place the cursor (TERM=dumb) cannot show a screen of cells.
    endwin();
    signals::Restore();
    signals::DetachTerminal();
    std::fprintf(stderr, "usercredit: the terminal type TERM=%s cannot place the cursor; try %s\n",
                 PlainText(name).c_str(), SuggestedTerm);
    std::exit(1);
  }
  // The watchdog as soon as a crash or an emergency end can put the terminal back: every
  // write from here on (the keypad and paste modes, the first frame) may meet a terminal
  // that has stopped reading.
  PrepareResetBytes();
  StartStopWatchdog();
  cbreak();  // not raw(): Ctrl-C must stay a signal
  noecho();
  nonl();
  DisableFlowControl();
  SetUpInput();
  SetUpColours();
  SetUpGlyphs();
  curs_set(0);
  term->cursorVisible = false;
  Rebuild();
  Present();
}

Session::~Session() { EndSession(); }

namespace {

void EndSession() {
  if (term == nullptr) return;
  DropWindows();
  LeaveTerminal();
  // endwin() leaves the alternate screen and so shows whatever was there before the program
  // started; a normal exit leaves a blank screen with the cursor at the top-left instead.
  WriteToTerminal(term->clearBytes);
  if (term->keypadHolder != nullptr) delwin(term->keypadHolder);
  // No delscreen(): the panel library keeps a block for stdscr that only a leak-checking build
  // of ncurses ever frees, and delscreen() would drop the last pointer to it. The screen stays
  // allocated (and reachable) for the few moments the process has left.
  signals::Restore();
  // Only now: a stop request during the restore above may still need the watchdog, and it
  // uses the terminal that DetachTerminal forgets.
  StopStopWatchdog();
  signals::DetachTerminal();
  delete term;
  term = nullptr;
  StopInput();
}

}  // namespace

void EndOnStopRequest() {
  if (term != nullptr) {
    LeaveTerminal();
    // As in the reset bytes: the cursor shown again once the alternate screen is left.
    WriteToTerminal(term->showCursorBytes);
  }
  std::fflush(stdout);
  WriteStopReport();
  _exit(255);
}

void ServiceTerminal() {
  NoticeHangup();
  if (signals::StopRaised()) EndOnStopRequest();
  if (term != nullptr && signals::ResizePending()) HandleResize();
}

// --- Showing ------------------------------------------------------------------------------------

namespace {

// Tests without a terminal that watch each showing; they keep an interval of their own.
std::function<void()> presentObserver;
timespec observedPresent{};

}  // namespace

void SetPresentObserver(std::function<void()> observer) {
  presentObserver = std::move(observer);
  observedPresent = {};
}

void Present() {
  if (presentObserver) {
    clock_gettime(CLOCK_MONOTONIC, &observedPresent);
    presentObserver();
  }
  if (term == nullptr) return;
  if (signals::ResizePending()) {
    HandleResize();  // ends in a Present of its own
    return;
  }
  clock_gettime(CLOCK_MONOTONIC, &term->lastPresent);
  // A pass asks for the stop request between records; this is where it learns that the
  // terminal is gone.
  NoticeHangup();
  if (term->tooSmall || term->baseWindow == nullptr) return;
  RenderBase();
  for (ModalLayer::Impl* layer : OpenLayers()) RenderLayer(*layer);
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
  if (term == nullptr) {
    if (presentObserver && MsSince(observedPresent) >= PresentIntervalMs) Present();
    return;
  }
  if (signals::ResizePending() || MsSince(term->lastPresent) >= PresentIntervalMs) Present();
}

void HideCursor() { cursorPlace.shown = false; }

void ShowCursorAt(int col, int row) { cursorPlace = {true, col, row}; }

CursorPlace CurrentCursor() { return cursorPlace; }

void RestoreCursor(const CursorPlace& place) { cursorPlace = place; }

ColourMode CurrentColourMode() { return term != nullptr ? term->mode : ColourMode::Colour16; }

void MouseCursor(bool on) {
  if (term == nullptr) return;
  mousemask(on ? MouseEvents : 0, nullptr);
  SetMouseInput(on);
}

void ErrorBeep() {
  if (term != nullptr) beep();
}

void ShortBeep() {
  if (term != nullptr) beep();
}

}  // namespace screen
