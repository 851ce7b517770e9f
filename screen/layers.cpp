// The base screen, the console over it, and the modal layers: the cell grids that are the
// truth of what is shown. What the operator sees is composed from them alone, so it can be
// checked without a terminal; the display only paints it.
#include "screen/layers.h"

#include <algorithm>

#include "screen/kit.h"

namespace screen {

namespace {

CellGrid& RawBase() {
  static CellGrid grid(ScreenCols, ScreenRows);
  return grid;
}

std::vector<ModalLayer::Impl*>& Layers() {
  static std::vector<ModalLayer::Impl*> layers;
  return layers;
}

// What the operator sees at (x, y) below layer number `below` (all layers when it is the
// layer count).
Cell CompositeCell(int x, int y, std::size_t below) {
  const auto& layers = Layers();
  for (std::size_t i = below; i-- > 0;) {
    if (layers[i]->inWindow(x, y)) return layers[i]->cellAt(x, y);
  }
  return RawBase().at(x, y);
}

}  // namespace

ModalLayer::Impl::Impl(int c, int r, int w, int h, bool s)
    : col(c), row(r), cols(w), rows(h), shadow(s), grid(std::max(w, 0), std::max(h, 0), Cell{}),
      outer(0, 0) {}

const std::vector<ModalLayer::Impl*>& OpenLayers() { return Layers(); }

Console& TheConsole() {
  static Console console(RawBase());
  return console;
}

CellGrid& BaseScreen() {
  TheConsole().settle();
  return RawBase();
}

CellGrid VisibleScreen() {
  BaseScreen();
  CellGrid screen(ScreenCols, ScreenRows);
  const std::size_t count = Layers().size();
  for (int y = 0; y < ScreenRows; ++y) {
    for (int x = 0; x < ScreenCols; ++x) screen.at(x, y) = CompositeCell(x, y, count);
  }
  return screen;
}

ModalLayer::ModalLayer(int col, int row, int cols, int rows, bool shadow)
    : impl_(std::make_unique<Impl>(col, row, cols, rows, shadow)) {
  Impl& layer = *impl_;
  const int right = col + std::max(cols, 0) - 1 + (shadow ? 2 : 0);
  const int bottom = row + std::max(rows, 0) - 1 + (shadow ? 1 : 0);
  const int x0 = std::max(col, 0);
  const int y0 = std::max(row, 0);
  const int x1 = std::min(right, ScreenCols - 1);
  const int y1 = std::min(bottom, ScreenRows - 1);
  if (cols > 0 && rows > 0 && x0 <= x1 && y0 <= y1) {
    layer.wcol = x0;
    layer.wrow = y0;
    layer.wcols = x1 - x0 + 1;
    layer.wrows = y1 - y0 + 1;
  }
  BaseScreen();
  layer.outer = CellGrid(layer.wcols, layer.wrows);
  const std::size_t below = Layers().size();
  const int boxRight = col + cols - 1;
  const int boxBottom = row + rows - 1;
  for (int y = 0; y < layer.wrows; ++y) {
    for (int x = 0; x < layer.wcols; ++x) {
      const int sx = layer.wcol + x;
      const int sy = layer.wrow + y;
      Cell cell = CompositeCell(sx, sy, below);
      // The DOS shadow: two columns to the right and one row below, offset by one row and two
      // columns, characters kept and dimmed to light grey on black.
      const bool rightStrip =
          sx > boxRight && sx <= boxRight + 2 && sy > row && sy <= boxBottom + 1;
      const bool bottomStrip = sy == boxBottom + 1 && sx >= col + 2 && sx <= boxRight;
      if (shadow && (rightStrip || bottomStrip)) cell.attr = 0x07;
      layer.outer.at(x, y) = cell;
    }
  }
  // Listed only once its window exists: a throw before that leaves no pointer to a layer
  // that is never built. The room is made first, so the listing itself cannot throw.
  auto& layers = Layers();
  layers.reserve(layers.size() + 1);
  OpenLayerWindow(layer);
  layers.push_back(&layer);
}

ModalLayer::~ModalLayer() {
  auto& layers = Layers();
  layers.erase(std::remove(layers.begin(), layers.end(), impl_.get()), layers.end());
  CloseLayerWindow(*impl_);
}

CellGrid& ModalLayer::grid() { return impl_->grid; }

}  // namespace screen
