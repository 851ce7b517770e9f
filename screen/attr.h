// The DOS attribute byte: background colour in the high four bits, foreground in the low
// four. Depends on nothing, so every header of the kit can name it.
#pragma once

#include <cstdint>

namespace screen {

using Attr = std::uint8_t;
// Given to FillScreen, ClearRow or WriteCentred: write characters only, keep each cell's
// attribute.
inline constexpr Attr KeepAttr = 0;

}  // namespace screen
