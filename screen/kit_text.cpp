// The kit's pure text services for faces other than the screen: no curses here.
#include <string>

#include "screen/cp437.h"
#include "screen/kit.h"
#include "screen/number_field.h"

namespace screen {

std::string Utf8FromCp437(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char byte : cp437) {
    const char32_t cp = Cp437ToUnicode(static_cast<std::uint8_t>(byte));
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Code page 437's glyphs all lie in the Basic Multilingual Plane.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

NumberCheck CheckNumber(std::string_view text, std::int32_t min, std::int32_t max) {
  const Validation v = ValidateNumber(std::string(text), min, max);
  switch (v.kind) {
    case Validation::Accepted: return {NumberCheck::Accepted, v.value};
    case Validation::Invalid: return {NumberCheck::NotWhole, 0};
    case Validation::OutOfRange: return {NumberCheck::OutOfRange, 0};
  }
  return {NumberCheck::NotWhole, 0};
}

}  // namespace screen
