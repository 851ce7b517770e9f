// Inside the terminal layer: the open modal layers over the base screen, and the seam to the
// display that paints them. No curses here; the display keeps its windows behind LayerWindow.
#pragma once

#include <vector>

#include "screen/cells.h"
#include "screen/terminal.h"

namespace screen {

// What the display paints a layer into (curses_display.cpp); null while none is made.
struct LayerWindow;

struct ModalLayer::Impl {
  int col, row, cols, rows;  // the box, 0-based
  bool shadow;
  int wcol = 0, wrow = 0, wcols = 0, wrows = 0;  // its window: box and shadow, on the screen
  CellGrid grid;
  CellGrid outer;  // window-sized: what lies beneath (shadow cells in 0x07), by window position
  LayerWindow* window = nullptr;

  Impl(int c, int r, int w, int h, bool s);

  bool inWindow(int x, int y) const {
    return x >= wcol && y >= wrow && x < wcol + wcols && y < wrow + wrows;
  }
  // What the layer shows at a screen position inside its window.
  Cell cellAt(int x, int y) const {
    if (x >= col && y >= row && x < col + cols && y < row + rows) return grid.at(x - col, y - row);
    return outer.at(x - wcol, y - wrow);
  }
};

// The open layers, bottom first.
const std::vector<ModalLayer::Impl*>& OpenLayers();

// The display's side of the seam: a layer that opens gets a window when a session runs and
// the terminal is large enough; one that closes (already out of OpenLayers) loses it, and
// whatever it covered is painted again from the windows beneath.
void OpenLayerWindow(ModalLayer::Impl& layer);
void CloseLayerWindow(ModalLayer::Impl& layer);

}  // namespace screen
