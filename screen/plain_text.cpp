#include "screen/plain_text.h"

#include "screen/utf8.h"

namespace screen {

std::string PlainText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const utf8::Decoded ch = utf8::DecodeAt(text, i);
    const char32_t cp = ch.cp;
    // C0 and C1 controls and DEL: a terminal acts on them.
    const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
    if (ch.valid && !control) {
      out.append(text.substr(i, ch.length));
      i += ch.length;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

}  // namespace screen
