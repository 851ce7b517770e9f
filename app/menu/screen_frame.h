// The fixed screen behind the menu: shaded background, blue bars, the notice line.
#pragma once

namespace app {

// Background attribute of the frame and its bars: bright white on blue.
inline constexpr unsigned char FrameAttr = 0x1F;
// The notice line on row 1: light grey on blue.
inline constexpr unsigned char NoticeAttr = 0x17;

void DrawScreenFrame();

}  // namespace app
