#include "screen/attributes.h"

namespace screen {

namespace {

// DOS numbers its colours blue-green-red (bit 0 blue), ANSI red-green-blue (bit 0 red).
constexpr int DosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

TermStyle MapAttribute(Attr attr, ColourMode mode) {
  TermStyle style;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x0F;  // bit 7 is a bright background, never blink
  switch (mode) {
    case ColourMode::Colour16:
      style.fg = DosToAnsi[fg & 7] + (fg & 8);
      style.bg = DosToAnsi[bg & 7] + (bg & 8);
      break;
    case ColourMode::Colour8:
      style.fg = DosToAnsi[fg & 7];
      style.bg = DosToAnsi[bg & 7];
      style.bold = (fg & 8) != 0;
      break;
    case ColourMode::Mono:
      // The monochrome adapter knew three looks: reverse for a light-grey background with a
      // black foreground, nothing at all for black on black, and normal text; the intensity
      // bit brightens any of them.
      style.bold = (attr & 0x08) != 0;
      if ((attr & 0x77) == 0x70) {
        style.reverse = true;
      } else if ((attr & 0x77) == 0) {
        style.invisible = true;
        style.bold = false;
      }
      return style;
  }
  // A foreground in its own background colour shows nothing but the background, so it is drawn
  // as a blank over that background in a pair the screen likely has already (light grey on
  // black, black on the rest). That saves pairs where they are scarce: an 8-colour terminal
  // has 63 besides the terminal's default pair 0, one short of the 64 combinations.
  if (style.fg == style.bg && !style.bold) {
    style.fg = style.bg == 0 ? 7 : 0;
    style.invisible = true;
  }
  return style;
}

ColourMode ChooseColourMode(int colours, const char* noColor) {
  if (noColor != nullptr && noColor[0] != '\0') return ColourMode::Mono;
  if (colours >= 16) return ColourMode::Colour16;
  if (colours >= 8) return ColourMode::Colour8;
  return ColourMode::Mono;
}

}  // namespace screen
