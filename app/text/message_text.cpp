#include "app/text/message_text.h"

#include <vector>

#include "screen/plain_text.h"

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
  const std::size_t limit = from + width;
  for (std::size_t i = limit; i > from; --i) {
    if (text[i] == ' ') return i;
  }
  for (std::size_t i = limit; i > from + 1; --i) {
    if (text[i - 1] == '/' || text[i - 1] == '\\') return i;
  }
  return limit;
}

}  // namespace

std::string MessageBoxLines(std::string_view input, std::size_t width) {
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
    if (!line.empty() && line.front() == '^') line.front() = '?';
    if (i > 0) out += '|';
    out += line;
  }
  return out;
}

}  // namespace app

namespace app {

std::string PlainLineText(std::string_view text) { return screen::PlainText(text); }

}  // namespace app
