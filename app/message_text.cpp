/*
 * Turns arbitrary text into something that can be shown, by two routes that share no state.
 * MessageBoxLines replaces mark-up characters, wraps at blanks or path separators and joins the
 * lines with "|". PlainLineText walks the bytes as UTF-8 and puts "?" for whatever is malformed or
 * a control.
 */
#include "app/message_text.h"

#include <vector>

namespace app {

namespace {

std::string Neutralised(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '|' || c == '~') c = '?';
  }
  return out;
}

// Where a line of at most width characters from `from` may end: after the last blank, else
// after the last path separator, else exactly at width.
std::size_t BreakPoint(std::string_view text, std::size_t from, std::size_t width) {
  // Needs more than width characters left, so text[limit] exists; a blank there lets a full line
  // stand: "abc def" at width 3 gives "abc".
  const std::size_t limit = from + width;
  for (std::size_t i = limit; i > from; --i) {
    if (text[i] == ' ') return i;
  }
  // The separator stays on the line it ends; one at from itself is passed over, so it never makes
  // a line alone.
  for (std::size_t i = limit; i > from + 1; --i) {
    if (text[i - 1] == '/' || text[i - 1] == '\\') return i;
  }
  return limit;
}

}  // namespace

std::string MessageBoxLines(std::string_view input, std::size_t width) {
  // With a width of 0 BreakPoint could return its own start and the loop would never advance.
  if (width == 0) width = 1;
  const std::string text = Neutralised(input);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos <= width) {
      lines.push_back(text.substr(pos));
      break;
    }
    const std::size_t end = BreakPoint(text, pos, width);
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Done after wrapping, which settles what character starts each line.
    if (!line.empty() && line.front() == '^') line.front() = '?';
    if (i > 0) out += '|';
    out += line;
  }
  return out;
}

}  // namespace app

namespace app {

std::string PlainLineText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range: E0 80 AF decodes to
    // 0x2F, below 0x800.
    if (valid && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp <= 0xDFFF))) {
      valid = false;
    }
    // C0 and C1 controls and DEL: a terminal acts on them.
    if (valid && (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))) valid = false;
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += '?';
      // Skips one byte only, so the next is judged afresh; C2 85 becomes two "?".
      ++i;
    }
  }
  return out;
}

}  // namespace app
