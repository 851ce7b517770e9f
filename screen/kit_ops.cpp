// The kit's plain screen writes, key wait and console calls.
#include <time.h>

#include <algorithm>

#include "screen/kit.h"
#include "screen/terminal.h"

namespace screen {

void FillScreen(Attr attr, std::uint8_t ch) {
  CellGrid& grid = BaseScreen();
  for (int row = 0; row < grid.rows(); ++row) {
    for (int col = 0; col < grid.cols(); ++col) {
      Cell& cell = grid.at(col, row);
      cell.ch = ch;
      if (attr != KeepAttr) cell.attr = attr;
    }
  }
}

void ClearRow(int row, Attr attr) {
  if (row < 1 || row > ScreenRows) return;
  BaseScreen().put(0, row - 1, std::string(ScreenCols, ' '), attr);
}

void WriteCentred(int row, Attr attr, std::string_view text) {
  if (row < 1 || row > ScreenRows) return;
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), 1000));
  const int col = length >= ScreenCols - 1 ? 1 : (ScreenCols - length) / 2 + 1;
  BaseScreen().put(col - 1, row - 1, text.substr(0, ScreenCols), attr);
}

// The console attribute is fixed at 0x07, light grey on black. A DOS console took the attribute
// found at the cursor when the program started; a Unix terminal has no way to ask for the
// colours of a cell, and light grey on black is what that attribute was on a freshly booted
// DOS machine.
//
// Console output does not present by itself: PresentSoon() shows it at most every few tens of
// milliseconds, so a pass that lists thousands of records costs what its file does.
void OutputWindow(int x1, int y1, int x2, int y2) { TheConsole().setWindow(x1, y1, x2, y2); }

void ClearOutputWindow() {
  TheConsole().clear();
  PresentSoon();
}

void Write(std::string_view text) {
  TheConsole().write(text);
  PresentSoon();
}

void WriteLine(std::string_view text) {
  Console& console = TheConsole();
  console.write(text);
  console.lineBreak();
  PresentSoon();
}

void WriteLineHeld(std::string_view text) {
  Console& console = TheConsole();
  console.write(text);
  console.lineBreak();
}

// Type-ahead is the caller's to drop (DiscardTypeAhead) before it draws what the wait is for:
// dropped here, a key pressed just after that text was shown could be lost.
int GetKey() {
  for (;;) {
    InputEvent event = ReadInput();
    if (event.key >= 13 && event.key <= 255) return event.key;
  }
}

void Flush() { Present(); }

// Keys typed during a pause stay queued for whatever reads next, as on DOS (only a key wait
// discards them); only stop requests and resizes are acted on meanwhile.
void Pause(int milliseconds) {
  Present();
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    ServiceTerminal();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    const long long left = milliseconds - elapsed;
    if (left <= 0) return;
    const long long step = std::min(left, 10LL);
    timespec nap{0, static_cast<long>(step * 1000000LL)};
    nanosleep(&nap, nullptr);
  }
}

}  // namespace screen
