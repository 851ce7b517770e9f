// The rules of well-formed UTF-8, in one place for every reader of it: the terminal's input,
// text from the environment, and lines checked before they reach a terminal. Depends on
// nothing.
#pragma once

#include <cstdint>

namespace screen::utf8 {

// What the first byte of a sequence says: how many continuation bytes follow it and the bits
// of the code point it carries. extra is -1 for a byte that starts no sequence (a
// continuation byte, or 0xC0, 0xC1 and 0xF5 up, which UTF-8 never uses).
struct Lead {
  int extra = -1;
  char32_t bits = 0;
};

constexpr Lead ReadLead(std::uint8_t lead) {
  if (lead < 0x80) return {0, lead};
  if (lead >= 0xC2 && lead <= 0xDF) return {1, static_cast<char32_t>(lead & 0x1F)};
  if (lead >= 0xE0 && lead <= 0xEF) return {2, static_cast<char32_t>(lead & 0x0F)};
  if (lead >= 0xF0 && lead <= 0xF4) return {3, static_cast<char32_t>(lead & 0x07)};
  return {};
}

constexpr bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Adds a continuation byte's six bits to a code point being read.
constexpr char32_t Continue(char32_t cp, std::uint8_t byte) {
  return (cp << 6) | static_cast<char32_t>(byte & 0x3F);
}

// Whether the code point read from a lead byte and `extra` continuation bytes is a
// character: not an overlong form, not a surrogate, not past U+10FFFF. (Two-byte overlong
// forms start with 0xC0 or 0xC1, which ReadLead already refuses.)
constexpr bool IsCharacter(char32_t cp, int extra) {
  if (extra == 2 && cp < 0x800) return false;
  if (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
  return cp < 0xD800 || cp > 0xDFFF;
}

}  // namespace screen::utf8
