// The message box's mark-up, geometry and drawing. Pure: no terminal; MessageBox
// (message_box.cpp, declared in kit.h) puts the drawing on a modal layer and waits for OK.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screen/attributes.h"
#include "screen/cells.h"

namespace screen {

// One line of a box's text, its mark-up taken out.
struct MessageLine {
  std::string text;
  std::vector<bool> highlighted;  // one flag per byte of text
  bool centred = false;
};

// Mark-up: "|" separates lines, a "^" at the start of a line centres it, and "~" turns the
// highlight on and off within a line (each line starts without it). Every "|" makes a line,
// so "a||b" is three lines and an empty text one empty line.
std::vector<MessageLine> ParseMessageMarkup(std::string_view markup);

// Where everything goes. The box's position is 0-based on the screen; everything else is
// 0-based within the box, (0,0) its top-left corner.
struct MessageBoxLayout {
  int left = 0, top = 0;
  int cols = 0, rows = 0;
  std::vector<MessageLine> lines;  // as many as fit; each starts on row 2 + its index
  std::vector<int> lineCols;       // where each line's first character goes
  std::vector<int> lineLengths;    // how many of its characters are shown
  std::string title;               // as much as fits between the corners
  int titleCol = 0;
  int buttonCol = 0, buttonRow = 0, buttonCols = 0;
  // Whether a 0-based screen position is on the button.
  bool onButton(int screenCol, int screenRow) const;
};

// Top to bottom: the frame with the title, a blank row, the text lines, a blank row, the
// button row, the button's shadow row, the frame. The box is as wide as its widest line with
// four columns inside either edge (wider for a long title or the button, never wider than the
// screen less the shadow's two columns) and centred on the 80 x 25 screen; lines start four
// columns in from the left edge, centred ones between the frame's sides; lines past the
// screen's room are left out, and text past the right frame is cut.
MessageBoxLayout ComputeMessageBoxLayout(std::string_view title, std::string_view markup);

// Draws the whole box into grid, whose (0,0) is the box's top-left corner: grey with a
// double frame and a green "OK" button, or in the monochrome attributes on a monochrome
// display.
void DrawMessageBox(CellGrid& grid, const MessageBoxLayout& layout,
                    ColourMode mode = ColourMode::Colour16);

}  // namespace screen
