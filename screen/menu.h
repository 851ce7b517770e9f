// The pick menu's geometry and drawing into a cell grid. Pure: no terminal, so the exact cells
// can be checked in tests; DisplayMenu (menu.cpp) adds the input loop.
#pragma once

#include "screen/attributes.h"
#include "screen/cells.h"
#include "screen/menu_record.h"

namespace screen {

// 1-based screen columns and rows, inclusive, as the kit's public calls count.
struct MenuLayout {
  int left = 0, top = 0, right = 0, bottom = 0;  // the box, without its shadow
  int headingRows[2] = {0, 0};                    // 0 when that heading has no row
  int ruleRow = 0;                                // 0 without a heading rule
  int firstPickRow = 0;                           // row of the first line of picks
  int columnWidth = 0;   // one pick's cell: blank, label, blank, text padded, blank
  int labelWidth = 0;    // widest label, 0 when the picks carry none
  int textWidth = 0;     // widest pick text
  int firstPickCol = 0;  // where the first column of picks starts
  int picksPerLine = 1;
};

MenuLayout ComputeMenuLayout(const MenuRecord& menu);

// The screen position where a pick's cell starts (its highlight bar runs columnWidth cells
// from there), or {0, 0} for a pick outside the menu.
struct PickPlace {
  int col = 0, row = 0;
};
PickPlace PickPosition(const MenuLayout& layout, int pick);

// The selectable pick that a left click at this 0-based screen position lands on, or 0. A
// pick's row is live from the box's left edge to the end of its text column.
int PickAtPosition(const MenuRecord& menu, const MenuLayout& layout, int col0, int row0);

// The colours the menu is drawn in: the record's own on a colour screen, the monochrome
// scheme (bright for texts and the highlight, normal for the rest) on a monochrome one.
MenuColours EffectiveMenuColours(const MenuRecord& menu, ColourMode mode);

// Draws box, headings, picks and shadow into grid, whose (0,0) is screen column 1, row 1 less
// `origin` (so a pop-up's own grid can be drawn into with origin at the box's corner).
// highlight 0 draws no highlight bar.
void DrawMenu(CellGrid& grid, const MenuRecord& menu, const MenuLayout& layout, int highlight,
              ColourMode mode, int originCol = 1, int originRow = 1, bool drawShadow = true);
// Redraws only the picks (the highlight moved): the rest of the box is left as it is.
void DrawMenuPicks(CellGrid& grid, const MenuRecord& menu, const MenuLayout& layout,
                   int highlight, ColourMode mode, int originCol = 1, int originRow = 1);

}  // namespace screen
