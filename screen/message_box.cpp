// MessageBox: a modal, centred box with one "OK" button. The layout and the drawing are pure
// (message_box.h); MessageBox shows them on a modal layer and waits for the button.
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
#include "screen/message_box.h"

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

}  // namespace

std::vector<MessageLine> ParseMessageMarkup(std::string_view markup) {
  std::vector<MessageLine> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = markup.find('|', start);
    std::string_view raw = markup.substr(start, bar == std::string_view::npos ? markup.npos : bar - start);
    MessageLine line;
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

bool MessageBoxLayout::onButton(int screenCol, int screenRow) const {
  const int col = left + buttonCol;
  return screenRow == top + buttonRow && screenCol >= col && screenCol < col + buttonCols;
}

MessageBoxLayout ComputeMessageBoxLayout(std::string_view title, std::string_view markup) {
  MessageBoxLayout layout;
  layout.lines = ParseMessageMarkup(markup);
  if (layout.lines.size() > static_cast<std::size_t>(MaxLines)) layout.lines.resize(MaxLines);

  int inner = static_cast<int>(ButtonText.size()) + 2;
  inner = std::max(inner, static_cast<int>(title.size()) + 4 - 2 * TextIndent);
  for (const MessageLine& line : layout.lines) {
    inner = std::max(inner, static_cast<int>(line.text.size()));
  }
  const int cols = std::min(inner + 2 * TextIndent, MaxBoxCols);
  const int rows = static_cast<int>(layout.lines.size()) + 6;
  layout.cols = cols;
  layout.rows = rows;
  layout.left = (ScreenCols - cols) / 2;
  layout.top = (ScreenRows - rows) / 2;

  layout.title = std::string(title.substr(0, static_cast<std::size_t>(std::max(cols - 2, 0))));
  layout.titleCol = (cols - static_cast<int>(layout.title.size())) / 2;

  const int room = cols - 2;  // between the frame's sides
  for (const MessageLine& line : layout.lines) {
    const int length = std::min(static_cast<int>(line.text.size()), cols - 1 - TextIndent);
    const int x = line.centred ? 1 + std::max(room - length, 0) / 2 : TextIndent;
    layout.lineCols.push_back(x);
    layout.lineLengths.push_back(std::max(std::min(length, cols - 1 - x), 0));
  }

  layout.buttonRow = rows - 3;
  layout.buttonCols = static_cast<int>(ButtonText.size());
  layout.buttonCol = (cols - layout.buttonCols) / 2;
  return layout;
}

void DrawMessageBox(CellGrid& grid, const MessageBoxLayout& layout, ColourMode mode) {
  const BoxColours& look = mode == ColourMode::Mono ? MonoLook : ColourLook;
  const int cols = layout.cols;
  const int rows = layout.rows;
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

  grid.put(layout.titleCol, 0, layout.title, look.title);

  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const MessageLine& line = layout.lines[i];
    const int y = 2 + static_cast<int>(i);
    const int x = layout.lineCols[i];
    for (int k = 0; k < layout.lineLengths[i]; ++k) {
      const auto at = static_cast<std::size_t>(k);
      grid.at(x + k, y) = {static_cast<std::uint8_t>(line.text[at]),
                           line.highlighted[at] ? look.highlight : look.body};
    }
  }

  const int buttonCol = layout.buttonCol;
  const int buttonRow = layout.buttonRow;
  const int buttonCols = layout.buttonCols;
  grid.put(buttonCol, buttonRow, ButtonText, look.button);
  grid.at(buttonCol + buttonCols, buttonRow) = {glyph::LowerHalfBlock, look.buttonShadow};
  for (int x = buttonCol + 1; x <= buttonCol + buttonCols; ++x) {
    grid.at(x, buttonRow + 1) = {glyph::UpperHalfBlock, look.buttonShadow};
  }
}

void MessageBox(std::string_view title, std::string_view text) {
  const MessageBoxLayout layout = ComputeMessageBoxLayout(title, text);
  ModalLayer layer(layout.left, layout.top, layout.cols, layout.rows, true);
  DrawMessageBox(layer.grid(), layout, CurrentColourMode());

  const CursorPlace cursor = CurrentCursor();
  HideCursor();
  for (;;) {
    const InputEvent event = ReadInput();
    if (event.key == KeyEnter || event.key == KeyEsc || event.key == KeyAlt('o')) break;
    if (event.key == KeyMouse && (event.mouse.leftRelease || event.mouse.leftClick) &&
        layout.onButton(event.mouse.col, event.mouse.row)) {
      break;
    }
  }
  RestoreCursor(cursor);
}

}  // namespace screen
