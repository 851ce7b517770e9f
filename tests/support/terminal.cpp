/*
 * Runs a program on a pseudo-terminal and feeds its output to a libvterm emulator, so that a test
 * can read the screen as a user sees it. Output passes through ReadOnce and SplitPrivateModes into
 * the emulator, whose cells CellAt reads back; input gathers in pending_ and leaves through
 * FlushPending. No thread works in the background: the screen moves on only while a call such as
 * Pump, Send or a wait is reading. Start comes first, and rows and columns count from 1 where
 * libvterm's count from 0.
 */
#include "tests/support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative timeout as no limit. Less than a whole millisecond left
// also counts as 0.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Each branch adds one more continuation byte of six bits. U+2500, a box-drawing line, takes the
// third: 0xE0 | 2, 0x80 | 0x14 and 0x80 | 0, which is E2 94 80.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

ExitStatus DecodeWaitStatus(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

// The child starts with default signal handling and nothing blocked, whatever the test
// runner set up for itself.
void ResetSignalsInChild() {
  // exec puts caught signals back to their default but keeps ignored ones ignored, and it keeps
  // the blocked mask, so both are reset by hand.
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGWINCH, SIGTSTP,
                  SIGTTIN, SIGTTOU, SIGALRM}) {
    signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Later layers win: the defaults, then a few variables of the test process, then options.env.
// Nothing else of the test's own environment reaches the program, and an entry without a value is
// left out of the result.
std::vector<std::string> ChildEnvironment(const Options& options) {
  std::map<std::string, std::optional<std::string>> env = {
      {"TERM", "xterm-256color"},
      {"LANG", "C.UTF-8"},
      {"LC_ALL", "C.UTF-8"},
  };
  // PATH and HOME so the program behaves as in a login shell (HOME and XDG_STATE_HOME are the
  // test process's scratch folders, so undo journals stay there); the sanitizer settings so
  // a sanitizer build reports the way the test run asked.
  for (const char* name :
       {"PATH", "HOME", "XDG_STATE_HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  if (!env.count("PATH")) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. exec
// finds the end of the list by the closing null.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// `user` is the Terminal that Start gave to vterm_screen_set_callbacks.
int OnScreenTermProp(VTermProp prop, VTermValue* value, void* user) {
  static_cast<Terminal*>(user)->OnTermProp(prop, value);
  return 1;
}

int OnScreenBell(void* user) {
  static_cast<Terminal*>(user)->OnBell();
  return 1;
}

// libvterm has moved the cells already when it calls this.
int OnScreenMoveRect(VTermRect dest, VTermRect, void* user) {
  static_cast<Terminal*>(user)->OnMoveRect(dest.start_row, dest.end_row);
  return 1;
}

int OnScreenMoveCursor(VTermPos pos, VTermPos oldpos, int, void* user) {
  static_cast<Terminal*>(user)->OnCursorMove(pos.row, oldpos.row);
  return 1;
}

// The entries are matched by position, so they must keep the order of libvterm's struct.
const VTermScreenCallbacks ScreenCallbacks = {
    nullptr,             // damage
    OnScreenMoveRect,    // moverect
    OnScreenMoveCursor,  // movecursor
    OnScreenTermProp,  // settermprop
    OnScreenBell,      // bell
    nullptr,           // resize
    nullptr,           // sb_pushline
    nullptr,           // sb_popline
};

// The default is asked about first, because libvterm marks it with a flag beside the colour's
// type, and such a colour can still look indexed or RGB.
int ColourIndex(const VTermColor& colour, bool is_default) {
  if (is_default) return DefaultColour;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return RgbColour;
}

// A negative value is DosAttr's answer for a colour that has no DOS number.
std::string Hex2(int value) {
  if (value < 0) return "??";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", value & 0xFF);
  return buf;
}

std::string Describe(const Cell& cell) {
  std::ostringstream out;
  out << "'" << cell.Utf8() << "' " << Hex2(DosAttr(cell)) << " (fg " << cell.fg << " bg "
      << cell.bg << (cell.bold ? " bold" : "") << (cell.reverse ? " reverse" : "")
      << (cell.underline ? " underline" : "") << (cell.blink ? " blink" : "") << ")";
  return out.str();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string Cell::Utf8() const {
  std::string out;
  if (chars.empty()) {
    out = " ";
  } else {
    for (char32_t c : chars) AppendUtf8(out, c);
  }
  return out;
}

// ANSI has red in bit 0 and blue in bit 2, DOS the other way round, and bit 3 is brightness in
// both. ANSI 12, bright blue, gives Table[4] | 8 = 1 | 8 = 9.
int AnsiToDos(int ansi) {
  static constexpr int Table[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (ansi < 0 || ansi > 15) return -1;
  return Table[ansi & 7] | (ansi & 8);
}

int DosToAnsi(int dos) {
  // The swap of red/blue and brown/cyan is its own inverse.
  return AnsiToDos(dos);
}

// Default colours count as light grey on black, 0x07. Bold brown on blue, fg 3 and bg 4, becomes 6
// + 8 = 14 on 1, so 0x1E. Reverse comes after bold, so the brightness moves to the background with
// the colour: 0xE1.
int DosAttr(const Cell& cell) {
  int fg = cell.fg == DefaultColour ? 7 : AnsiToDos(cell.fg);
  int bg = cell.bg == DefaultColour ? 0 : AnsiToDos(cell.bg);
  if (fg < 0 || bg < 0) return -1;
  if (cell.bold && fg < 8) fg += 8;
  if (cell.reverse) std::swap(fg, bg);
  return (bg << 4) | fg;
}

// Equal snapshots give an empty string, so a test can compare with "". Differences beyond
// max_lines are still counted for the closing line.
std::string DiffSnapshots(const Snapshot& before, const Snapshot& after, int max_lines) {
  std::ostringstream out;
  if (before.rows != after.rows || before.cols != after.cols) {
    out << "size " << before.cols << "x" << before.rows << " became " << after.cols << "x"
        << after.rows << "\n";
    // With different sizes a cell has no sure counterpart, so the sizes are the whole answer.
    return out.str();
  }
  int shown = 0;
  int total = 0;
  for (int row = 1; row <= before.rows; ++row) {
    for (int col = 1; col <= before.cols; ++col) {
      const Cell& a = before.At(row, col);
      const Cell& b = after.At(row, col);
      if (a == b) continue;
      ++total;
      if (shown < max_lines) {
        ++shown;
        out << "row " << row << " col " << col << ": " << Describe(a) << " -> " << Describe(b)
            << "\n";
      }
    }
  }
  if (total > shown) out << "... " << (total - shown) << " more differing cells\n";
  return out.str();
}

std::string ExitStatus::ToString() const {
  if (exited) return "exit code " + std::to_string(code);
  if (signal) return std::string("signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return "unknown status";
}

// Fixed xterm sequences in the normal cursor-key mode. Press goes through libvterm instead and
// follows the mode the program has set: Up is ESC [ A here, but ESC O A in application mode.
std::string KeyBytes(Key key) {
  switch (key) {
    case Key::Up: return "\033[A";
    case Key::Down: return "\033[B";
    case Key::Right: return "\033[C";
    case Key::Left: return "\033[D";
    case Key::Home: return "\033[H";
    case Key::End: return "\033[F";
    case Key::PgUp: return "\033[5~";
    case Key::PgDn: return "\033[6~";
    case Key::Ins: return "\033[2~";
    case Key::Del: return "\033[3~";
    case Key::Tab: return "\t";
    case Key::BackTab: return "\033[Z";
    case Key::Enter: return "\r";
    case Key::Esc: return "\033";
    case Key::Backspace: return "\x7f";
    case Key::Space: return " ";
    case Key::F1: return "\033OP";
    case Key::F2: return "\033OQ";
    case Key::F3: return "\033OR";
    case Key::F4: return "\033OS";
    case Key::F5: return "\033[15~";
    case Key::F6: return "\033[17~";
    case Key::F7: return "\033[18~";
    case Key::F8: return "\033[19~";
    case Key::F9: return "\033[20~";
    case Key::F10: return "\033[21~";
    case Key::F11: return "\033[23~";
    case Key::F12: return "\033[24~";
  }
  return "";
}

// Indexed by the enum's value, so the names must stay in the order in which Key declares its keys.
std::string KeyName(Key key) {
  static const char* const Names[] = {
      "Up",  "Down",    "Left",  "Right", "Home",      "End",   "PgUp", "PgDn", "Ins", "Del",
      "Tab", "BackTab", "Enter", "Esc",   "Backspace", "Space", "F1",   "F2",   "F3",  "F4",
      "F5",  "F6",      "F7",    "F8",    "F9",        "F10",   "F11",  "F12"};
  return Names[static_cast<int>(key)];
}

// ---------------------------------------------------------------------------------------------

Terminal::Terminal() = default;

// The child is ended and reaped before its terminal closes, so no zombie is left. The screen
// belongs to vt_ and is freed with it.
Terminal::~Terminal() {
  Kill();
  if (master_ >= 0) close(master_);
  if (vt_) vterm_free(vt_);
}

// An object runs one program. Once the emulator exists another Start is refused, even when forkpty
// failed; an empty argv is turned down before anything is made.
bool Terminal::Start(const Options& options) {
  if (pid_ > 0 || vt_) {
    error_ = "Start called twice";
    return false;
  }
  if (options.argv.empty()) {
    error_ = "no program given";
    return false;
  }
  rows_ = options.rows;
  cols_ = options.cols;

  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, options.utf8 ? 1 : 0);
  // Answers to the program's queries go through this callback to pending_.
  vterm_output_set_callback(vt_, &Terminal::OnOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &ScreenCallbacks, this);
  // Without this libvterm's screen keeps no alternate buffer for a program that switches to one.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  // Built before the fork, so that the child only has to point exec at them. The copies give exec
  // the writable strings it takes.
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(env);

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  pid_t pid = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid < 0) {
    error_ = std::string("forkpty: ") + std::strerror(errno);
    master_ = -1;
    return false;
  }
  if (pid == 0) {
    ResetSignalsInChild();
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      // stderr is the pty by now, so the message shows up on the emulated screen and in Dump().
      std::fprintf(stderr, "e2e: chdir %s: %s\n", options.cwd.c_str(), std::strerror(errno));
      _exit(127);
    }
    execvpe(argv[0], argv.data(), envp.data());
    std::fprintf(stderr, "e2e: exec %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  pid_ = pid;
  if (const char* name = ptsname(master_)) slave_name_ = name;
  // Programs started later by the test must not inherit the master, which would keep this terminal
  // open after it is closed here.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // ReadOnce reads until EAGAIN and would hang on a blocking descriptor.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  last_output_ = last_input_ = Clock::now();
  return true;
}

void Terminal::OnOutput(const char* bytes, std::size_t len, void* user) {
  // libvterm calls this from inside vterm_input_write (answers to queries) or from the
  // keyboard and mouse encoders; queue the bytes and write them once libvterm has returned.
  static_cast<Terminal*>(user)->pending_.append(bytes, len);
}

// Writes as much as the pty takes. On EAGAIN the rest stays in pending_ for a later call; another
// error drops it, as nobody is left to read it.
void Terminal::FlushPending() {
  while (!pending_.empty() && master_ >= 0) {
    ssize_t n = write(master_, pending_.data(), pending_.size());
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) pending_.clear();  // child gone
      break;
    }
  }
}

// With empty bytes it still sends what libvterm's encoders have just put in pending_, which is how
// Press and the mouse calls use it.
void Terminal::Send(std::string_view bytes) {
  last_input_ = Clock::now();
  pending_.append(bytes);
  FlushPending();
  // A full pty input queue: let the program read (and write) until the rest fits.
  auto deadline = Clock::now() + std::chrono::milliseconds(test_support::ScaledMs(DefaultTimeoutMs));
  while (!pending_.empty() && !eof_ && Clock::now() < deadline) {
    ReadOnce(10);
    FlushPending();
  }
}

// libvterm encodes the key, so the bytes fit the keyboard modes the program has switched on.
void Terminal::Press(Key key, int times) {
  for (int i = 0; i < times; ++i) {
    if (!vt_) return;
    VTermModifier mod = VTERM_MOD_NONE;
    switch (key) {
      case Key::Up: vterm_keyboard_key(vt_, VTERM_KEY_UP, mod); break;
      case Key::Down: vterm_keyboard_key(vt_, VTERM_KEY_DOWN, mod); break;
      case Key::Left: vterm_keyboard_key(vt_, VTERM_KEY_LEFT, mod); break;
      case Key::Right: vterm_keyboard_key(vt_, VTERM_KEY_RIGHT, mod); break;
      case Key::Home: vterm_keyboard_key(vt_, VTERM_KEY_HOME, mod); break;
      case Key::End: vterm_keyboard_key(vt_, VTERM_KEY_END, mod); break;
      case Key::PgUp: vterm_keyboard_key(vt_, VTERM_KEY_PAGEUP, mod); break;
      case Key::PgDn: vterm_keyboard_key(vt_, VTERM_KEY_PAGEDOWN, mod); break;
      case Key::Ins: vterm_keyboard_key(vt_, VTERM_KEY_INS, mod); break;
      case Key::Del: vterm_keyboard_key(vt_, VTERM_KEY_DEL, mod); break;
      case Key::Tab: vterm_keyboard_key(vt_, VTERM_KEY_TAB, mod); break;
      case Key::BackTab: vterm_keyboard_key(vt_, VTERM_KEY_TAB, VTERM_MOD_SHIFT); break;
      case Key::Enter: vterm_keyboard_key(vt_, VTERM_KEY_ENTER, mod); break;
      case Key::Esc: vterm_keyboard_key(vt_, VTERM_KEY_ESCAPE, mod); break;
      case Key::Backspace: vterm_keyboard_key(vt_, VTERM_KEY_BACKSPACE, mod); break;
      case Key::Space: vterm_keyboard_unichar(vt_, ' ', mod); break;
      default: {
        // Needs F1 to F12 to stand next to each other in Key: F5 is four after F1, so n is 5.
        int n = static_cast<int>(key) - static_cast<int>(Key::F1) + 1;
        vterm_keyboard_key(vt_, static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)), mod);
        break;
      }
    }
    Send({});
    // A lone Esc is only a key once the program's Esc delay (25 ms) has passed without another
    // byte; that delay starts when the program reads the Esc, however late that is.
    if (key == Key::Esc) {
      WaitInputRead();
      Pump(test_support::ScaledMs(100));
    } else {
      // One pass without waiting, to take in output that is already there.
      Pump(0);
    }
  }
}

// Both bytes go out together, so that the program does not take the ESC for a lone Esc key.
void Terminal::PressAlt(char letter) { Send(std::string("\033") + letter); }

// Keeps the low five bits, so the letter's case does not matter: 'c' (0x63) and 'C' (0x43) both
// give 3.
void Terminal::PressCtrl(char letter) {
  char c = static_cast<char>(letter & 0x1F);
  Send(std::string_view(&c, 1));
}

void Terminal::MousePress(int col, int row) {
  // libvterm 0.1.4 encodes a button even with mouse reporting off; a real terminal sends
  // nothing then.
  if (!vt_ || mouse_mode_ == VTERM_PROP_MOUSE_NONE) return;
  // The button report carries the position of the last move, so the move comes first.
  vterm_mouse_move(vt_, row - 1, col - 1, VTERM_MOD_NONE);
  vterm_mouse_button(vt_, 1, true, VTERM_MOD_NONE);
  Send({});
}

void Terminal::MouseRelease(int col, int row) {
  // libvterm 0.1.4 encodes a button even with mouse reporting off; a real terminal sends
  // nothing then.
  if (!vt_ || mouse_mode_ == VTERM_PROP_MOUSE_NONE) return;
  vterm_mouse_move(vt_, row - 1, col - 1, VTERM_MOD_NONE);
  vterm_mouse_button(vt_, 1, false, VTERM_MOD_NONE);
  Send({});
}

void Terminal::MouseClick(int col, int row) {
  MousePress(col, row);
  MouseRelease(col, row);
}

// No wait between the clicks, so that they fall within the program's double-click time.
void Terminal::MouseDoubleClick(int col, int row) {
  MouseClick(col, row);
  MouseClick(col, row);
}

void Terminal::Resize(int cols, int rows) {
  if (!vt_) return;
  // The emulator first, so that whatever the program draws after SIGWINCH lands on a
  // screen of the new size.
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  // Setting the size on the master is what makes the kernel send SIGWINCH to the program.
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
}

// ---------------------------------------------------------------------------------------------

// libvterm 0.1.4 acts only on the first mode of a private mode set or reset: of
// "ESC [ ? 1006 ; 1000 h", which ncurses sends to start SGR mouse reporting, it takes the
// encoding and drops the reporting itself. xterm takes every mode, so such a sequence is
// handed to libvterm as one sequence per mode. A sequence cut off at the end of a read is
// kept back until the rest arrives.
std::string Terminal::SplitPrivateModes(std::string_view chunk) {
  // What the last read left over goes in front. If a read ends in "ESC [ ? 10" and the next begins
  // with "00h", the second call sees the whole "ESC [ ? 1000 h".
  std::string data = carry_;
  data.append(chunk);
  carry_.clear();
  std::string out;
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t esc = data.find('\033', i);
    if (esc == std::string::npos) {
      out.append(data, i, std::string::npos);
      break;
    }
    out.append(data, i, esc - i);
    std::size_t p = esc + 1;
    // Not a CSI sequence: only the ESC is passed on, and the scan resumes at the byte after it,
    // which may itself be an ESC that starts a sequence.
    if (p < data.size() && data[p] != '[') {
      if (data[p] == 'c') cursor_visible_ = true;  // a full reset shows the cursor
      out += '\033';
      i = p;
      continue;
    }
    // A CSI without '?' needs no splitting. Its opening goes out here and the rest is copied as
    // plain text in the next round.
    if (p + 1 < data.size() && data[p + 1] != '?') {
      out += "\033[";
      i = p + 1;
      continue;
    }
    // If the data ended after ESC or ESC [, this steps past the end, and the size check below then
    // keeps the sequence back from its ESC.
    p += 2;
    std::size_t params = p;
    while (p < data.size() && ((data[p] >= '0' && data[p] <= '9') || data[p] == ';')) ++p;
    if (p >= data.size()) {
      carry_ = data.substr(esc);
      break;
    }
    std::string_view modes(data.data() + params, p - params);
    char final = data[p];
    // For "1006;1000" with 'h' the loop emits ESC [ ? 1006 h and then ESC [ ? 1000 h. Empty
    // parameters are dropped.
    if ((final == 'h' || final == 'l') && modes.find(';') != std::string_view::npos) {
      std::size_t start = 0;
      for (;;) {
        std::size_t end = modes.find(';', start);
        std::string_view mode =
            modes.substr(start, end == std::string_view::npos ? modes.npos : end - start);
        if (!mode.empty()) {
          out.append("\033[?").append(mode).append(1, final);
          TrackMode(mode, final);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
    } else {
      // A single mode, or another final byte, passes through unchanged.
      out.append(data, esc, p + 1 - esc);
      TrackMode(modes, final);
    }
    i = p + 1;
  }
  return out;
}

// Cursor visibility is followed here in the byte stream; OnTermProp leaves libvterm's own report
// of it alone.
void Terminal::TrackMode(std::string_view mode, char final) {
  if (mode == "25" && (final == 'h' || final == 'l')) cursor_visible_ = final == 'h';
}

// False means that there is no terminal or that the program's side has closed. A wait that brings
// nothing still returns true.
bool Terminal::ReadOnce(int wait_ms) {
  if (master_ < 0 || eof_) return false;
  // While paused, output is left in the pty, as with a terminal nobody reads, but input still goes
  // out. poll without descriptors is just a sleep.
  if (paused_) {
    FlushPending();
    poll(nullptr, 0, wait_ms);
    return true;
  }
  pollfd pfd{master_, POLLIN, 0};
  int ready = poll(&pfd, 1, wait_ms);
  if (ready <= 0) return true;
  char buf[8192];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      // output_ keeps the bytes as the program wrote them; only the emulator gets the split form.
      output_.append(buf, static_cast<std::size_t>(n));
      std::string fed = SplitPrivateModes(std::string_view(buf, static_cast<std::size_t>(n)));
      vterm_input_write(vt_, fed.data(), fed.size());
      last_output_ = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // EOF or EIO: every slave end is closed, the child has gone.
    if (!carry_.empty()) vterm_input_write(vt_, carry_.data(), carry_.size());
    carry_.clear();
    eof_ = true;
    break;
  }
  // Looks after every batch, so that a watched text is noted even when a later read overwrites it.
  if (!watched_.empty()) {
    for (int row = 1; row <= rows_; ++row) LookAtRow(row);
  }
  // Answers that libvterm queued while it parsed the batch go out now.
  FlushPending();
  return !eof_;
}

// Runs at least one pass, even for 0 ms. The time is taken as given, so callers scale it
// themselves.
void Terminal::Pump(int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  do {
    if (eof_) {
      Reap(false);
      // ReadOnce returns at once after the end, so a short sleep keeps the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, MsLeft(deadline))));
    } else {
      ReadOnce(MsLeft(deadline));
    }
  } while (MsLeft(deadline) > 0);
}

// Once a status is stored waitpid is not called again: the pid is released by then and may belong
// to another process.
void Terminal::Reap(bool block) {
  if (pid_ <= 0 || status_) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = DecodeWaitStatus(status);
}

// Looks for an exit first, so that a program that has already ended keeps its own status. A child
// not yet reaped still holds its pid, so the signal cannot reach another process.
void Terminal::Kill() {
  if (pid_ <= 0) return;
  Reap(false);
  if (!status_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
}

// Running() reaps first, so a program that has ended gives false instead of a signal sent to a
// freed pid.
bool Terminal::Signal(int sig) {
  if (!Running()) return false;
  return kill(pid_, sig) == 0;
}

// On Linux the master reports the settings of the program's side, so this shows what the program
// has set without opening that side.
std::optional<termios> Terminal::Modes() const {
  termios modes{};
  if (master_ < 0 || tcgetattr(master_, &modes) != 0) return std::nullopt;
  return modes;
}

// The system's own settings for a new pty, something to hold Modes() against with DiffModes.
std::optional<termios> FreshPtyModes() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::nullopt;
  termios modes{};
  const bool ok = tcgetattr(slave, &modes) == 0;
  close(slave);
  close(master);
  if (!ok) return std::nullopt;
  return modes;
}

// Empty when the flags and control characters agree. Flags are shown in octal with the changed
// bits taken by XOR: 0105 against 0101 differs in 04.
std::string DiffModes(const termios& a, const termios& b) {
  std::string out;
  auto flags = [&](const char* name, tcflag_t x, tcflag_t y) {
    if (x == y) return;
    char line[96];
    std::snprintf(line, sizeof line, "%s: %#o, now %#o (bits %#o differ)\n", name,
                  static_cast<unsigned>(x), static_cast<unsigned>(y),
                  static_cast<unsigned>(x ^ y));
    out += line;
  };
  flags("c_iflag", a.c_iflag, b.c_iflag);
  flags("c_oflag", a.c_oflag, b.c_oflag);
  flags("c_cflag", a.c_cflag, b.c_cflag);
  flags("c_lflag", a.c_lflag, b.c_lflag);
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] == b.c_cc[i]) continue;
    out += "c_cc[" + std::to_string(i) + "]: " + std::to_string(a.c_cc[i]) + ", now " +
           std::to_string(b.c_cc[i]) + "\n";
  }
  return out;
}

bool Terminal::Running() {
  Reap(false);
  return pid_ > 0 && !status_;
}

WaitResult Terminal::WaitUntil(const std::function<bool()>& condition,
                                             const std::string& what, int timeout_ms) {
  // Scaled here, so callers pass the time of an unloaded machine and must not scale it first.
  timeout_ms = test_support::ScaledMs(timeout_ms);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Asked before the deadline is looked at, so even a timeout of 0 checks once.
    if (condition()) return {};
    if (MsLeft(deadline) == 0) break;
    if (eof_) {
      // Nothing more can arrive; the condition cannot change any more.
      Reap(false);
      // Reaping may have changed what the condition asks about, such as whether the program still
      // runs.
      if (condition()) return {};
      break;
    }
    // Short slices, because a condition can come true without new output, as in WaitInputRead.
    ReadOnce(std::min(20, MsLeft(deadline)));
  }
  return {false, "timed out after " + std::to_string(timeout_ms) + " ms waiting for " + what +
                    "\n" + Dump()};
}

WaitResult Terminal::WaitForRow(int row, std::string_view text, int timeout_ms) {
  std::string wanted(text);
  // Trailing blanks are kept, so that a wanted text ending in spaces can match.
  return WaitUntil([&] { return Row(row, true).find(wanted) != std::string::npos; },
                   "row " + std::to_string(row) + " to contain \"" + wanted + "\"", timeout_ms);
}

WaitResult Terminal::WaitForText(std::string_view text, int timeout_ms) {
  std::string wanted(text);
  return WaitUntil([&] { return ScreenContains(wanted); },
                   "the screen to contain \"" + wanted + "\"", timeout_ms);
}

// A program that has closed its terminal counts as stable at once, as it can write no more.
WaitResult Terminal::WaitStable(int quiet_ms, int timeout_ms) {
  quiet_ms = test_support::ScaledMs(quiet_ms);
  timeout_ms = test_support::ScaledMs(timeout_ms);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Quiet counts from the last output or the last input, whichever is later: right after a
    // key the program may not have answered yet.
    auto since = std::max(last_output_, last_input_);
    auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    if (quiet.count() >= quiet_ms || eof_) return {};
    if (MsLeft(deadline) == 0) break;
    // Waits only for the missing part: with 100 ms wanted and 60 ms already quiet, at most 40 ms.
    // New output starts the count again.
    ReadOnce(std::min(static_cast<int>(quiet_ms - quiet.count()), MsLeft(deadline)));
  }
  return {false, "output did not pause for " + std::to_string(quiet_ms) + " ms within " +
                    std::to_string(timeout_ms) + " ms\n" + Dump()};
}

// An empty queue means that the program has taken the bytes, not that it has acted on them.
WaitResult Terminal::WaitInputRead(int timeout_ms) {
  auto unread = [this]() -> int {
    if (slave_name_.empty() || eof_) return 0;
    // Opened for a moment only: a descriptor kept open would hide the program's end, which
    // shows as EIO once every descriptor of its side is closed.
    int fd = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;  // the program's side is gone
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
    close(fd);
    return queued;
  };
  return WaitUntil([&] { return unread() == 0; }, "the program to read its input", timeout_ms);
}

// Gives no value if the program is still running at the deadline, and leaves it running; ending it
// is up to Kill.
std::optional<ExitStatus> Terminal::WaitExit(int timeout_ms) {
  timeout_ms = test_support::ScaledMs(timeout_ms);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Reap(false);
    // Done once the child has been reaped and its last output read; if something else
    // still holds the slave end open, the reaped status alone has to do at the deadline.
    if (status_ && (eof_ || paused_)) return status_;
    if (MsLeft(deadline) == 0) return status_;
    if (eof_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, MsLeft(deadline))));
    } else {
      ReadOnce(std::min(20, MsLeft(deadline)));
    }
  }
}

// ---------------------------------------------------------------------------------------------

Cell Terminal::CellAt(int row, int col) const {
  Cell cell;
  // A place off the screen, or a call before Start, gives a default Cell.
  if (!screen_ || row < 1 || row > rows_ || col < 1 || col > cols_) return cell;
  VTermScreenCell vc;
  std::memset(&vc, 0, sizeof vc);
  VTermPos pos{row - 1, col - 1};
  vterm_screen_get_cell(screen_, pos, &vc);
  cell.chars.clear();
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; ++i) {
    if (vc.chars[i] == static_cast<uint32_t>(-1)) break;  // right half of a wide character
    cell.chars += static_cast<char32_t>(vc.chars[i]);
  }
  cell.width = vc.width;
  // An erased cell and a written blank look the same.
  if (cell.chars.empty() && vc.chars[0] != static_cast<uint32_t>(-1)) cell.chars.push_back(U' ');
  // Width 0 marks the right half of a wide character, which Text skips so that the character is
  // not counted twice.
  if (vc.chars[0] == static_cast<uint32_t>(-1)) cell.width = 0;
  cell.fg = ColourIndex(vc.fg, VTERM_COLOR_IS_DEFAULT_FG(&vc.fg));
  cell.bg = ColourIndex(vc.bg, VTERM_COLOR_IS_DEFAULT_BG(&vc.bg));
  cell.bold = vc.attrs.bold;
  cell.reverse = vc.attrs.reverse;
  cell.underline = vc.attrs.underline != 0;
  cell.blink = vc.attrs.blink;
  return cell;
}

std::string Terminal::Row(int row, bool keep_trailing) const {
  std::string out = Text(row, 1, cols_);
  if (!keep_trailing) {
    std::size_t end = out.find_last_not_of(' ');
    out.erase(end == std::string::npos ? 0 : end + 1);
  }
  return out;
}

// len counts columns, not characters: a wide character uses two of them and appears once. Columns
// past the right edge are left out.
std::string Terminal::Text(int row, int col, int len) const {
  std::string out;
  for (int c = col; c < col + len && c <= cols_; ++c) {
    Cell cell = CellAt(row, c);
    if (cell.width == 0) continue;  // right half of a wide character
    out += cell.Utf8();
  }
  return out;
}

// Tries each column instead of searching the bytes, since a byte offset is not a column. In a row
// "│ab", "ab" starts at byte 3 but in column 2. Returns 0 when the text is not there.
int Terminal::ColumnOf(int row, std::string_view text) const {
  std::string wanted(text);
  for (int col = 1; col <= cols_; ++col) {
    if (Text(row, col, cols_ - col + 1).rfind(wanted, 0) == 0) return col;
  }
  return 0;
}

// Rows are searched one at a time, so a text that wraps onto the next row is not found.
bool Terminal::ScreenContains(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row) {
    if (Row(row, true).find(text) != std::string::npos) return true;
  }
  return false;
}

// Replaces the earlier list and forgets what was seen. A text already on the screen counts as seen
// at once.
void Terminal::Watch(const std::vector<std::string>& texts) {
  watched_ = texts;
  seen_.assign(texts.size(), false);
  for (int row = 1; row <= rows_; ++row) LookAtRow(row);
}

// Answers only for a text given to Watch, spelled the same; another gives false even if it is on
// the screen.
bool Terminal::Seen(std::string_view text) const {
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    if (watched_[i] == text) return seen_[i];
  }
  return false;
}

// A flag once set stays until the next Watch, so a text that has since vanished still counts.
void Terminal::LookAtRow(int row) {
  if (watched_.empty() || row < 1 || row > rows_) return;
  const std::string line = Row(row, true);
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    if (!seen_[i] && line.find(watched_[i]) != std::string::npos) seen_[i] = true;
  }
}

// Row by row from the top left: on 80 columns, row 2 column 1 is at index 80.
Snapshot Terminal::Snap() const {
  Snapshot snap;
  snap.rows = rows_;
  snap.cols = cols_;
  snap.cells.reserve(static_cast<std::size_t>(rows_ * cols_));
  for (int row = 1; row <= rows_; ++row) {
    for (int col = 1; col <= cols_; ++col) snap.cells.push_back(CellAt(row, col));
  }
  return snap;
}

// {0, 0}, which is no place on the screen, says that there is no emulator yet.
std::pair<int, int> Terminal::Cursor() const {
  if (!vt_) return {0, 0};
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

void Terminal::OnTermProp(int prop, const void* value) {
  const auto* v = static_cast<const VTermValue*>(value);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: break;  // see CursorVisible()
    case VTERM_PROP_ALTSCREEN: alt_screen_ = v->boolean; break;
    // MousePress and MouseRelease send nothing until the program has switched this on.
    case VTERM_PROP_MOUSE: mouse_mode_ = v->number; break;
    default: break;
  }
}

std::string Terminal::Dump() const {
  std::ostringstream out;
  out << "---- screen " << cols_ << "x" << rows_ << ", cursor row " << Cursor().first << " col "
      << Cursor().second << (cursor_visible_ ? " (shown)" : " (hidden)")
      << (alt_screen_ ? ", alternate screen" : "") << ", ";
  if (status_) {
    out << "program ended: " << status_->ToString();
  } else {
    out << (pid_ > 0 ? "program running" : "no program");
  }
  out << "\n";
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d|", row);
    out << label << Row(row, true) << "|\n";
  }
  out << "---- attributes (columns:DOS attribute; b = bold, r = reverse)\n";
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d:", row);
    out << label;
    int start = 1;
    std::string run;
    // Goes one column past the edge, where `here` stays empty and so differs from the last run,
    // which is then written. Ten cells of 1E and seventy of 07 give " 1-10:1E 11-80:07".
    for (int col = 1; col <= cols_ + 1; ++col) {
      std::string here;
      if (col <= cols_) {
        Cell cell = CellAt(row, col);
        here = Hex2(DosAttr(cell)) + (cell.bold ? "b" : "") + (cell.reverse ? "r" : "");
      }
      if (col == 1) {
        run = here;
      } else if (here != run) {
        out << " " << start << "-" << (col - 1) << ":" << run;
        start = col;
        run = here;
      }
    }
    out << "\n";
  }
  return out.str();
}

// ---------------------------------------------------------------------------------------------

std::optional<ExitStatus> RunToCompletion(const std::vector<std::string>& argv, int timeout_ms,
                                          std::string* output) {
  // No value means that the program could not be started or watched, or did not finish in time. A
  // failed exec is an exit with 127 instead, its reason in the output.
  if (argv.empty()) return std::nullopt;
  timeout_ms = test_support::ScaledMs(timeout_ms);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> args = argv;
  std::vector<char*> cargv = CStrings(args);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ResetSignalsInChild();
    int null = open("/dev/null", O_RDONLY);
    // A program that asks for input gets the end of file instead of waiting on the test's own
    // stdin.
    if (null >= 0) dup2(null, 0);
    // Both streams share one pipe, which keeps their writes in order. The dup2 copies lose
    // O_CLOEXEC and so survive the exec.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    execvp(cargv[0], cargv.data());
    std::fprintf(stderr, "exec %s: %s\n", cargv[0], std::strerror(errno));
    _exit(127);
  }
  // Without this the parent's own copy would keep the pipe from reaching its end.
  close(fds[1]);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string captured;
  bool open_end = true;
  while (open_end && MsLeft(deadline) > 0) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (poll(&pfd, 1, std::min(50, MsLeft(deadline))) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      captured.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      open_end = false;
    }
  }
  close(fds[0]);
  // Handed over before the wait, so the caller gets the output so far even on a timeout.
  if (output) *output = captured;
  int status = 0;
  // The end of the output is not yet the end of the program, which may have closed its streams
  // early. The wait uses what is left of the same deadline, then kills and reaps the child.
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return DecodeWaitStatus(status);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (MsLeft(deadline) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace test_support
