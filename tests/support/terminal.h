// A terminal for tests and the benchmark: runs a program in a pseudo-terminal and reads what
// a user would see through libvterm, a real terminal emulator, colours included. Free of any
// test framework; tests/e2e/harness.h turns its wait results into gtest assertions.
//
// Everything is 1-based (row 1 col 1 is the top-left cell), as the program itself counts.
// Every wait has a deadline, and the child is killed when the Terminal goes away, so a test
// that meets a hung program fails instead of hanging.
//
// Deadlines and quiet spells are written at the speed of an unloaded machine; every wait
// stretches them by test_support::TimeScale() (USERCREDIT_TEST_TIMEOUT_SCALE, and longer in a
// sanitizer build), so a slow machine is met by setting a variable, not by editing tests.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include "tests/support/deadlines.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace test_support {

// What a wait allows for one step of the program (before scaling): long enough for a busy
// two-core machine, short enough that a hung program fails a test quickly.
inline constexpr int DefaultTimeoutMs = 5000;
// What making a fixture (a sample BBS, a large user file) may take before scaling. Fixtures
// are made before a test's first wait, so their time never counts against one.
inline constexpr int FixtureTimeoutMs = 120000;

// Colour of a cell: a palette index 0-255, or one of these.
inline constexpr int DefaultColour = -1;  // the terminal's default foreground/background
inline constexpr int RgbColour = -2;      // a direct colour, which no DOS attribute maps to

struct Cell {
  // The cell's character and any combining marks: a blank (written or erased) is U" ", the
  // right half of a wide character is empty with width 0.
  std::u32string chars = U" ";
  int width = 1;
  int fg = DefaultColour;
  int bg = DefaultColour;
  bool bold = false;
  bool reverse = false;
  bool underline = false;
  bool blink = false;

  char32_t ch() const { return chars.empty() ? U' ' : chars[0]; }
  std::string Utf8() const;
  bool operator==(const Cell&) const = default;
};

// The DOS attribute byte (background high nibble, foreground low nibble) that a cell shows
// in the usual 16-colour case: palette index -> DOS colour (red and blue swap places, as do
// yellow/brown and cyan), +8 bright; bold on a dark foreground counts as bright; a default
// foreground is light grey (7), a default background black (0); reverse swaps the two after
// bold has brightened the foreground. -1 when a colour is RGB or beyond index 15.
int DosAttr(const Cell& cell);
// ANSI palette index 0-15 -> DOS colour 0-15, and back.
int AnsiToDos(int ansi);
int DosToAnsi(int dos);

// A whole screen of cells, for comparing the screen before and after something.
struct Snapshot {
  int rows = 0;
  int cols = 0;
  std::vector<Cell> cells;  // row-major
  const Cell& At(int row, int col) const {
    return cells[static_cast<std::size_t>((row - 1) * cols + (col - 1))];
  }
};
// Empty when equal; otherwise the first few differing cells, one per line.
std::string DiffSnapshots(const Snapshot& before, const Snapshot& after, int max_lines = 20);

// What a wait came to: ok, or why not, with the screen as it stood.
struct WaitResult {
  bool ok = true;
  std::string message;
  explicit operator bool() const { return ok; }
};

struct ExitStatus {
  bool exited = false;  // true: exit code in code; false: killed by signal
  int code = -1;
  int signal = 0;
  std::string ToString() const;
};

enum class Key {
  Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
  Tab, BackTab, Enter, Esc, Backspace, Space,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};
// What xterm sends for the key in its normal (not application) cursor and keypad modes.
std::string KeyBytes(Key key);
std::string KeyName(Key key);

struct Options {
  std::vector<std::string> argv;
  int cols = 80;
  int rows = 25;
  std::string cwd;  // empty: the test's own working directory
  // Environment on top of the defaults TERM=xterm-256color, LANG=LC_ALL=C.UTF-8 and the
  // caller's PATH, HOME and XDG_STATE_HOME; nothing else of the caller's environment reaches
  // the child.
  // A nullopt value removes a default.
  std::map<std::string, std::optional<std::string>> env;
  // Whether libvterm decodes the program's output as UTF-8 (turn off for a non-UTF-8 locale).
  bool utf8 = true;

  Options& Set(const std::string& name, const std::string& value) {
    env[name] = value;
    return *this;
  }
  Options& Unset(const std::string& name) {
    env[name] = std::nullopt;
    return *this;
  }
};

class Terminal {
 public:
  Terminal();
  ~Terminal();  // kills and reaps the child if it still runs
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Starts the program; false (with Error()) when the pty or the exec failed. A program that
  // cannot be executed exits with code 127.
  bool Start(const Options& options);
  const std::string& Error() const { return error_; }

  // --- input ---
  void Send(std::string_view bytes);
  // Sends the key as xterm would in the program's current modes (libvterm's own keyboard
  // encoder, so application cursor mode gives ESC O A for Up), then lets output flow.
  // After Esc the harness waits until the program has read it and then for longer than the
  // program's Esc delay, so that the next byte is not taken as part of an escape sequence.
  void Press(Key key, int times = 1);
  void PressAlt(char letter);   // ESC + letter in one write
  void PressCtrl(char letter);  // Ctrl+letter, e.g. PressCtrl('c') sends 0x03
  void Type(std::string_view text) { Send(text); }

  // Left mouse button at a 1-based column and row, encoded by libvterm as the program's
  // mouse mode asks (X10 or SGR 1006); nothing is sent while the program has no mouse mode on.
  void MousePress(int col, int row);
  void MouseRelease(int col, int row);
  void MouseClick(int col, int row);        // press and release
  void MouseDoubleClick(int col, int row);  // two clicks in quick succession
  int MouseMode() const { return mouse_mode_; }  // VTERM_PROP_MOUSE_*: 0 = off

  // Sets the pty size (the kernel sends SIGWINCH to the program) and the emulator's size.
  void Resize(int cols, int rows);

  // --- waiting; every wait feeds libvterm while it waits and gives up at its deadline ---
  // Reads whatever output arrives during ms milliseconds (not scaled: this is time that must
  // pass, not a deadline).
  void Pump(int ms);
  WaitResult WaitUntil(const std::function<bool()>& condition,
                                     const std::string& what, int timeout_ms = DefaultTimeoutMs);
  WaitResult WaitForRow(int row, std::string_view text,
                                      int timeout_ms = DefaultTimeoutMs);
  WaitResult WaitForText(std::string_view text, int timeout_ms = DefaultTimeoutMs);
  // No output for quiet_ms (scaled) in a row, counted from the later of the last output and
  // the last input sent.
  WaitResult WaitStable(int quiet_ms = 150, int timeout_ms = DefaultTimeoutMs);
  // The program has read every byte sent to it so far: its side of the terminal holds no
  // unread input. Whatever it does with the input may still be under way.
  WaitResult WaitInputRead(int timeout_ms = DefaultTimeoutMs);
  // The child's exit, once it has exited and its last output has been read; nullopt when it
  // still runs at the deadline.
  std::optional<ExitStatus> WaitExit(int timeout_ms = DefaultTimeoutMs);
  bool Running();
  // Sends a signal to the program; false when it has already ended.
  bool Signal(int sig);
  pid_t Pid() const { return pid_; }  // -1 before Start

  // Stops reading the program's output, as a stalled connection does: once the
  // pseudo-terminal's buffer is full, the program's writes to it block. Waits keep their
  // deadlines but read nothing, and WaitExit returns as soon as the child is reaped.
  // ResumeReading reads on from where reading stopped.
  void PauseReading() { paused_ = true; }
  void ResumeReading() { paused_ = false; }

  // The pseudo-terminal's modes as the program sees them (tcgetattr on the master reports
  // the slave's), also after the program has ended; nullopt before Start.
  std::optional<termios> Modes() const;

  // --- reading the screen ---
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  // The row as UTF-8, one character per cell (blank cells as spaces), trailing blanks
  // trimmed unless keep_trailing.
  std::string Row(int row, bool keep_trailing = false) const;
  // len cells from col, blanks kept.
  std::string Text(int row, int col, int len) const;
  // 1-based column where text first starts in the row, 0 when it is not there.
  int ColumnOf(int row, std::string_view text) const;
  bool ScreenContains(std::string_view text) const;
  Cell CellAt(int row, int col) const;
  // Watches for texts as the screen changes, however the program's output is cut into writes
  // and frames: each row is looked at whenever the cursor leaves it, whenever it scrolls, and
  // at the end of every read, so a text counts as seen once it stood whole on one row.
  void Watch(const std::vector<std::string>& texts);
  bool Seen(std::string_view text) const;
  int Attr(int row, int col) const { return DosAttr(CellAt(row, col)); }
  Snapshot Snap() const;
  // Cursor position, 1-based: {row, col}.
  std::pair<int, int> Cursor() const;
  // As a real terminal has it: from the last show or hide (CSI ? 25 h / l) or reset (ESC c)
  // sent. libvterm 0.1.4 keeps visibility in the one slot it saves the cursor in for ESC 7
  // and for the alternate screen, so leaving that screen can bring back a visibility that a
  // save and restore around a scroll left there; xterm saves no visibility in either.
  bool CursorVisible() const { return cursor_visible_; }
  bool AltScreen() const { return alt_screen_; }
  int Bells() const { return bells_; }
  // Everything the program wrote, as bytes.
  const std::string& Output() const { return output_; }

  // The screen for a failure message: every row's text, then every row as runs of DOS
  // attributes ("1-22:1F 23-56:1E"), with the cursor position and exit state.
  std::string Dump() const;

 private:
  static void OnOutput(const char* bytes, std::size_t len, void* user);
  void FlushPending();
  // Reads once, waiting at most wait_ms; false when nothing more will come (EOF/EIO).
  bool ReadOnce(int wait_ms);
  std::string SplitPrivateModes(std::string_view chunk);
  void TrackMode(std::string_view mode, char final);
  void LookAtRow(int row);  // 1-based; records which watched texts it holds
  void Reap(bool block);
  void Kill();

 public:
  // libvterm screen callbacks (kept public so the C callback table can reach them).
  void OnTermProp(int prop, const void* value);
  void OnBell() { ++bells_; }
  void OnCursorMove(int row, int old_row) {
    if (row != old_row) LookAtRow(old_row + 1);
  }
  void OnMoveRect(int start_row, int end_row) {
    for (int row = start_row; row < end_row; ++row) LookAtRow(row + 1);
  }

 private:
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_ = 25;
  int cols_ = 80;
  int master_ = -1;
  pid_t pid_ = -1;
  bool eof_ = false;
  std::optional<ExitStatus> status_;
  std::string error_;
  std::string output_;
  std::string pending_;  // bytes for the program not yet written to the pty
  std::string carry_;    // the start of an escape sequence that a read cut off
  std::chrono::steady_clock::time_point last_output_;
  std::chrono::steady_clock::time_point last_input_;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int mouse_mode_ = 0;
  int bells_ = 0;
  bool paused_ = false;
  std::string slave_name_;  // the program's side of the terminal, to see its unread input
  std::vector<std::string> watched_;
  std::vector<bool> seen_;
};

// The modes a fresh pseudo-terminal starts in: those every program here is started with.
std::optional<termios> FreshPtyModes();
// Empty when a and b are equal in every flag and control character; otherwise what differs.
std::string DiffModes(const termios& a, const termios& b);

// Runs a program to completion without a terminal; its exit status, or nullopt when it did
// not end within the deadline (scaled; it is killed then). Its stdout and stderr go to output.
std::optional<ExitStatus> RunToCompletion(const std::vector<std::string>& argv,
                                          int timeout_ms = DefaultTimeoutMs,
                                          std::string* output = nullptr);

}  // namespace test_support
