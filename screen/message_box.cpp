// MessageBox: a modal, centred box with one "OK" button.
//
// Look (a DOS dialog): light grey body with black text (0x70), a double-line frame and the
// title in bright white on grey (0x7F), highlighted text in blue on grey (0x71), the button in
// bright white on green (0x2F) with a half-block shadow in black on grey, and the box's own
// shadow. On a monochrome display: normal body 0x07, bright frame, title and highlight 0x0F,
// the button in reverse 0x70.
//
// Layout, top to bottom: frame with the title, a blank row, the text lines, a blank row, the
// button row, the button's shadow row, frame. Lines start four columns inside the box's left
// edge; "^" lines are centred between the frame's sides.
#include <algorithm>
#include <string>
#include <vector>

#include "screen/cp437.h"
#include "screen/kit.h"
#include "screen/terminal.h"

namespace screen {

namespace {

struct BoxColours {
  Attr body, frame, title, highlight, button, buttonShadow;
};

constexpr BoxColours ColourLook{0x70, 0x7F, 0x7F, 0x71, 0x2F, 0x70};
constexpr BoxColours MonoLook{0x07, 0x0F, 0x0F, 0x0F, 0x70, 0x07};

constexpr std::string_view ButtonText = "  OK  ";
constexpr int TextIndent = 4;
constexpr int MaxBoxCols = ScreenCols - 2;  // room for the shadow
constexpr int MaxLines = ScreenRows - 1 - 6;

struct Line {
  std::string text;  // without mark-up
  std::vector<bool> highlighted;
  bool centred = false;
};

std::vector<Line> ParseMarkup(std::string_view markup) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = markup.find('|', start);
    std::string_view raw = markup.substr(start, bar == std::string_view::npos ? markup.npos : bar - start);
    Line line;
    if (!raw.empty() && raw.front() == '^') {
      line.centred = true;
      raw.remove_prefix(1);
    }
    // The highlight toggles within a line and starts afresh on each: a stray "~" cannot
    // colour the rest of the box.
    bool highlight = false;
    for (char c : raw) {
      if (c == '~') {
        highlight = !highlight;
        continue;
      }
      line.text += c;
      line.highlighted.push_back(highlight);
    }
    lines.push_back(std::move(line));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return lines;
}

}  // namespace

void MessageBox(std::string_view title, std::string_view text) {
  const BoxColours& look = CurrentColourMode() == ColourMode::Mono ? MonoLook : ColourLook;
  std::vector<Line> lines = ParseMarkup(text);
  if (lines.size() > static_cast<std::size_t>(MaxLines)) lines.resize(MaxLines);

  int inner = static_cast<int>(ButtonText.size()) + 2;
  inner = std::max(inner, static_cast<int>(title.size()) + 4 - 2 * TextIndent);
  for (const Line& line : lines) inner = std::max(inner, static_cast<int>(line.text.size()));
  const int cols = std::min(inner + 2 * TextIndent, MaxBoxCols);
  const int rows = static_cast<int>(lines.size()) + 6;
  const int left = (ScreenCols - cols) / 2;
  const int top = (ScreenRows - rows) / 2;

  ModalLayer layer(left, top, cols, rows, true);
  CellGrid& grid = layer.grid();
  grid.fill(0, 0, cols, rows, Cell{' ', look.body});
  for (int x = 1; x < cols - 1; ++x) {
    grid.at(x, 0) = {glyph::DoubleHorizontal, look.frame};
    grid.at(x, rows - 1) = {glyph::DoubleHorizontal, look.frame};
  }
  for (int y = 1; y < rows - 1; ++y) {
    grid.at(0, y) = {glyph::DoubleVertical, look.frame};
    grid.at(cols - 1, y) = {glyph::DoubleVertical, look.frame};
  }
  grid.at(0, 0) = {glyph::DoubleTopLeft, look.frame};
  grid.at(cols - 1, 0) = {glyph::DoubleTopRight, look.frame};
  grid.at(0, rows - 1) = {glyph::DoubleBottomLeft, look.frame};
  grid.at(cols - 1, rows - 1) = {glyph::DoubleBottomRight, look.frame};

  const std::string_view shownTitle = title.substr(0, std::max(cols - 2, 0));
  grid.put((cols - static_cast<int>(shownTitle.size())) / 2, 0, shownTitle, look.title);

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const int y = 2 + static_cast<int>(i);
    const int room = cols - 2;
    const int length = std::min(static_cast<int>(line.text.size()), cols - 1 - TextIndent);
    const int x = line.centred ? 1 + std::max(room - length, 0) / 2 : TextIndent;
    for (int k = 0; k < length && x + k < cols - 1; ++k) {
      grid.at(x + k, y) = {static_cast<std::uint8_t>(line.text[k]),
                           line.highlighted[k] ? look.highlight : look.body};
    }
  }

  const int buttonRow = rows - 3;
  const int buttonCol = (cols - static_cast<int>(ButtonText.size())) / 2;
  const int buttonCols = static_cast<int>(ButtonText.size());
  grid.put(buttonCol, buttonRow, ButtonText, look.button);
  grid.at(buttonCol + buttonCols, buttonRow) = {glyph::LowerHalfBlock, look.buttonShadow};
  for (int x = buttonCol + 1; x <= buttonCol + buttonCols; ++x) {
    grid.at(x, buttonRow + 1) = {glyph::UpperHalfBlock, look.buttonShadow};
  }

  const CursorPlace cursor = CurrentCursor();
  HideCursor();
  const int screenButtonCol = left + buttonCol;
  const int screenButtonRow = top + buttonRow;
  for (;;) {
    const InputEvent event = ReadInput();
    if (event.key == KeyEnter || event.key == KeyEsc || event.key == KeyAltA + ('o' - 'a')) break;
    if (event.key == KeyMouse && (event.mouse.leftRelease || event.mouse.leftClick) &&
        event.mouse.row == screenButtonRow && event.mouse.col >= screenButtonCol &&
        event.mouse.col < screenButtonCol + buttonCols) {
      break;
    }
  }
  RestoreCursor(cursor);
}

}  // namespace screen
