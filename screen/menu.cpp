// The pick menu: layout, drawing and DisplayMenu.
//
// The rows are drawn here into the cell grid rather than through the curses menu library.
// That library would hold nothing this menu needs that menu_model.cpp does not already do in
// a few lines, and everything it does hold needs correcting: it does not skip non-selectable
// items in its navigation requests, it colours whole rows and repaints them on every driver
// call (so the label colour would have to be laid on again after each key), it cannot show
// the monochrome end marks, and its mouse handling reports a double click as an unknown
// command and loops on a click fed back to it from outside the menu. Its window would also be
// a second copy of the screen next to the cell grid, which is what every other part of the kit
// treats as the truth. So the menu is a navigation model plus a drawing of cells.

#include "screen/menu.h"
#include "screen/painter.h"

#include <algorithm>
#include <memory>

#include "screen/cp437.h"
#include "screen/kit.h"
#include "screen/menu_model.h"
#include "screen/terminal.h"

namespace screen {

namespace {

constexpr Attr ShadowAttr = 0x07;

int TextLength(const std::string& text) {
  return static_cast<int>(std::min<std::size_t>(text.size(), MaxPickLength));
}

int HeadingRowCount(const MenuRecord& menu) {
  if (!menu.heading2.empty()) return 2;
  return menu.heading1.empty() ? 0 : 1;
}

}  // namespace

MenuLayout ComputeMenuLayout(const MenuRecord& menu) {
  MenuLayout layout;
  const int count = PickCount(menu);
  layout.picksPerLine = std::clamp(menu.picksPerLine, 1, MaxPicks);
  for (int p = 1; p <= count; ++p) {
    layout.textWidth = std::max(layout.textWidth, TextLength(menu.picks[p - 1]));
    layout.labelWidth = std::max(layout.labelWidth, static_cast<int>(PickLabel(menu, p).size()));
  }
  // blank, label, blank, text, blank; without labels just the text between two blanks.
  layout.columnWidth = 1 + layout.labelWidth + (layout.labelWidth > 0 ? 1 : 0) +
                       layout.textWidth + 1;
  const int lines = (count + layout.picksPerLine - 1) / layout.picksPerLine;
  const int margin = std::max(menu.margin, 0);

  // The box has one edge column on its left and then the margin, so its picks start
  // margin + 1 columns in and end margin columns before its right edge. Headings are centred
  // over the same span as the picks and keep a blank at each end.
  const int headingWidth =
      std::max(TextLength(menu.heading1), TextLength(menu.heading2));
  const int inner = std::max(2 * margin + layout.picksPerLine * layout.columnWidth,
                             headingWidth > 0 ? headingWidth + 2 : 0);
  const int width = 1 + inner;

  // Top row (the bar, or a blank), headings, their rule and a blank, the picks, a blank.
  const int headings = HeadingRowCount(menu);
  const bool rule = menu.headingRule && headings > 0;
  const int height = 1 + headings + (rule ? 1 : 0) + (headings > 0 ? 1 : 0) + lines + 1;

  // Centring takes the shadow as part of the menu, so box and shadow together sit in the
  // middle of the screen.
  const int shadowCols = menu.shadow ? 2 : 0;
  const int shadowRows = menu.shadow ? 1 : 0;
  layout.left = menu.left > 0 ? menu.left : std::max(1, (ScreenCols - width - shadowCols) / 2 + 1);
  layout.top = menu.top > 0 ? menu.top : std::max(1, (ScreenRows - height - shadowRows) / 2 + 1);
  layout.right = layout.left + width - 1;
  layout.bottom = layout.top + height - 1;

  int row = layout.top + 1;
  for (int h = 0; h < headings; ++h) layout.headingRows[h] = row++;
  if (rule) layout.ruleRow = row++;
  if (headings > 0) ++row;  // the blank under the headings
  layout.firstPickRow = row;
  layout.firstPickCol = layout.left + 1 + margin +
                        (inner - 2 * margin - layout.picksPerLine * layout.columnWidth) / 2;
  return layout;
}

PickPlace PickPosition(const MenuLayout& layout, int pick) {
  if (pick < 1) return {};
  const int index = pick - 1;
  return {layout.firstPickCol + (index % layout.picksPerLine) * layout.columnWidth,
          layout.firstPickRow + index / layout.picksPerLine};
}

int PickAtPosition(const MenuRecord& menu, const MenuLayout& layout, int col0, int row0) {
  const int col = col0 + 1;
  const int row = row0 + 1;
  for (int p = 1; p <= PickCount(menu); ++p) {
    if (!Selectable(menu, p)) continue;
    const PickPlace place = PickPosition(layout, p);
    if (row != place.row) continue;
    // A pick's live span reaches left to the box edge for the first column of picks, and to
    // the end of its text column; the trailing blank of the bar belongs to no pick.
    const bool firstColumn = place.col == layout.firstPickCol;
    const int from = firstColumn ? layout.left : place.col;
    const int to = place.col + layout.columnWidth - 2;
    if (col >= from && col <= to) return p;
  }
  return 0;
}

MenuColours EffectiveMenuColours(const MenuRecord& menu, ColourMode mode) {
  if (mode != ColourMode::Mono) return menu.colours;
  MenuColours mono;
  mono.box = 0x07;
  mono.frame = 0x07;
  mono.text = 0x0F;
  mono.highlight = 0x0F;
  mono.highlightLabel = 0x0F;
  return mono;
}

namespace {

void DrawPick(Painter& paint, const MenuRecord& menu, const MenuLayout& layout, int pick,
              bool highlighted, const MenuColours& colours, bool mono) {
  const PickPlace place = PickPosition(layout, pick);
  if (!Selectable(menu, pick)) {
    paint.run(place.col, place.row, layout.columnWidth, ' ', colours.box);
    return;
  }
  const Attr labelAttr = highlighted ? colours.highlightLabel : colours.box;
  const Attr textAttr = highlighted ? colours.highlight : colours.text;
  int col = place.col;
  paint.set(col++, place.row, ' ', labelAttr);
  if (layout.labelWidth > 0) {
    std::string label = PickLabel(menu, pick);
    label.resize(static_cast<std::size_t>(layout.labelWidth), ' ');
    paint.text(col, place.row, label, labelAttr);
    col += layout.labelWidth;
    paint.set(col++, place.row, ' ', textAttr);
  }
  std::string text = menu.picks[pick - 1].substr(0, MaxPickLength);
  text.resize(static_cast<std::size_t>(layout.textWidth), ' ');
  paint.text(col, place.row, text, textAttr);
  col += layout.textWidth;
  paint.set(col, place.row, ' ', textAttr);
  if (highlighted && mono) {
    // Without colours the bar is marked by pointers at its two ends.
    paint.set(place.col, place.row, glyph::RightTriangle, labelAttr);
    paint.set(col, place.row, glyph::LeftTriangle, textAttr);
  }
}

}  // namespace

void DrawMenuPicks(CellGrid& grid, const MenuRecord& menu, const MenuLayout& layout,
                   int highlight, ColourMode mode, int originCol, int originRow) {
  Painter paint{grid, originCol, originRow};
  const MenuColours colours = EffectiveMenuColours(menu, mode);
  for (int p = 1; p <= PickCount(menu); ++p)
    DrawPick(paint, menu, layout, p, p == highlight, colours, mode == ColourMode::Mono);
}

void DrawMenu(CellGrid& grid, const MenuRecord& menu, const MenuLayout& layout, int highlight,
              ColourMode mode, int originCol, int originRow, bool drawShadow) {
  Painter paint{grid, originCol, originRow};
  const MenuColours colours = EffectiveMenuColours(menu, mode);
  const int width = layout.right - layout.left + 1;
  for (int row = layout.top; row <= layout.bottom; ++row)
    paint.run(layout.left, row, width, ' ', colours.box);
  if (menu.topBar)
    paint.run(layout.left, layout.top, width, glyph::UpperHalfBlock, colours.frame);

  // Centred over the span after the left edge column, the same span the picks are centred in.
  const std::string* headings[2] = {&menu.heading1, &menu.heading2};
  for (int h = 0; h < 2; ++h) {
    if (layout.headingRows[h] == 0) continue;
    const std::string text = headings[h]->substr(0, MaxPickLength);
    const int inner = width - 1;
    const int col = layout.left + 1 + (inner - static_cast<int>(text.size())) / 2;
    paint.text(col, layout.headingRows[h], text, colours.text);
  }
  if (layout.ruleRow != 0)
    paint.run(layout.left, layout.ruleRow, width, glyph::HorizontalLine, colours.frame);

  DrawMenuPicks(grid, menu, layout, highlight, mode, originCol, originRow);

  if (menu.shadow && drawShadow) {
    for (int row = layout.top + 1; row <= layout.bottom + 1; ++row) {
      paint.setAttr(layout.right + 1, row, ShadowAttr);
      paint.setAttr(layout.right + 2, row, ShadowAttr);
    }
    for (int col = layout.left + 2; col <= layout.right; ++col) paint.setAttr(col, layout.bottom + 1, ShadowAttr);
  }
}

void InitMenu(MenuRecord& menu) {
  // The defaults: no headings or picks, one pick per line, no labels, centred, plain box, the
  // blue colour scheme, a margin of 5, Esc ends the menu, no hooks.
  menu = MenuRecord{};
}

void DisplayMenu(MenuRecord& menu, bool popup, std::int16_t& pick, int& code) {
  const MenuLayout layout = ComputeMenuLayout(menu);
  const ColourMode mode = CurrentColourMode();

  // A pop-up lives on its own layer and goes away when the menu returns; otherwise the menu is
  // drawn onto the screen and stays there under whatever the chosen action draws.
  std::unique_ptr<ModalLayer> layer;
  if (popup)
    layer = std::make_unique<ModalLayer>(layout.left - 1, layout.top - 1,
                                         layout.right - layout.left + 1,
                                         layout.bottom - layout.top + 1, menu.shadow);

  // The cursor stays hidden while the menu waits; a hook that shows it gets it hidden again
  // before the next read.
  HideCursor();
  bool drawn = false;
  MenuIo io;
  io.read = [] {
    HideCursor();
    return ReadInput();
  };
  io.draw = [&](int highlight) {
    CellGrid& grid = layer ? layer->grid() : BaseScreen();
    const int originCol = layer ? layout.left : 1;
    const int originRow = layer ? layout.top : 1;
    if (!drawn)
      DrawMenu(grid, menu, layout, highlight, mode, originCol, originRow, layer == nullptr);
    else
      DrawMenuPicks(grid, menu, layout, highlight, mode, originCol, originRow);
    drawn = true;
  };
  io.pickAt = [&](const MouseInfo& mouse) {
    return PickAtPosition(menu, layout, mouse.col, mouse.row);
  };

  const MenuOutcome outcome = RunMenu(menu, pick, io);
  pick = static_cast<std::int16_t>(outcome.pick);
  code = outcome.code;
}

}  // namespace screen
