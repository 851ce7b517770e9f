// Plain text made ready for screen::MessageBox: its mark-up characters neutralised and the
// text broken into lines that fit a box on the 80-column screen. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// A width that leaves the box, its four-column inner margins and its shadow on the screen.
inline constexpr std::size_t MessageLineWidth = 60;

// Replaces the mark-up characters "|" and "~" (and a "^" that would start a line) with '?',
// so a file name can never change the layout or colours of a box, then wraps at blanks, or
// after a '/' or '\' inside a long path, or anywhere in a longer word. The result is lines
// joined with "|", for use as (part of) a MessageBox text.
std::string MessageBoxLines(std::string_view text, std::size_t width = MessageLineWidth);

}  // namespace app

namespace app {

// Text for a terminal line outside the screen (standard error or output): valid UTF-8 stays
// as it is, while control characters and bytes that are not UTF-8 (code page 437 from a data
// file) become '?', so a file name can never reach the terminal as a control code. The kit's
// one filter for outside text (screen/plain_text.h), which the screen's own messages use too.
std::string PlainLineText(std::string_view text);

}  // namespace app
