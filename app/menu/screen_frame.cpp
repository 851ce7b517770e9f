/*
 * Shades the whole screen first, then clears five rows into bars and writes the notice over row 1,
 * so order matters.
 */
#include "app/menu/screen_frame.h"

#include "screen/kit.h"

namespace app {

namespace {
constexpr const char* NoticeLine = " UserCredit - credit maintenance for RemoteAccess ";
}  // namespace

void DrawScreenFrame() {
  screen::FillScreen(FrameAttr, screen::glyph::LightShade);
  for (int row : {1, 2, 23, 24, 25}) screen::ClearRow(row, FrameAttr);
  screen::WriteCentred(1, NoticeAttr, NoticeLine);
}

}  // namespace app
