// The rules of well-formed UTF-8, in one place for every reader of it: the terminal's input,
// text from the environment, and lines checked before they reach a terminal. Depends on
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// One character of text, read at `at` (which is inside it): its code point, and how many
// bytes to step over. When the bytes there are no character, valid is false and length
// counts the lead byte and the continuation bytes that did follow it (only the lead when the
// text ends before the character would).
struct Decoded {
  char32_t cp = 0;
  std::size_t length = 1;
  bool valid = false;
};

constexpr Decoded DecodeAt(std::string_view text, std::size_t at) {
  Decoded out;
  const Lead lead = ReadLead(static_cast<std::uint8_t>(text[at]));
  if (lead.extra < 0) return out;  // a stray continuation byte or a lead UTF-8 never uses
  const auto extra = static_cast<std::size_t>(lead.extra);
  if (at + extra >= text.size()) return out;
  out.cp = lead.bits;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<std::uint8_t>(text[at + k]);
    if (!IsContinuation(next)) return out;
    out.cp = Continue(out.cp, next);
    out.length = k + 1;
  }
  out.valid = IsCharacter(out.cp, lead.extra);
  return out;
}

}  // namespace screen::utf8
