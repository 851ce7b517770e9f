// Text from outside the program (a file name, an environment variable) made safe for a
// terminal line. Pure; no curses, so the core and the command line use it too.
#pragma once

#include <string>
#include <string_view>

namespace screen {

// Valid UTF-8 stays as it is, while control characters (C0, C1 and DEL) and bytes that are not
// UTF-8 (code page 437 from a data file) become '?', so outside text can never reach the
// terminal as a control code: no escape sequence that sets a window title or moves the cursor.
std::string PlainText(std::string_view text);

}  // namespace screen
