/*
 * Checks how long text is broken into "|"-separated lines within a width, and how mark-up
 * characters inside it are replaced.
 */
#include "app/text/message_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::size_t LongestLine(const std::string& text) {
  std::size_t longest = 0, current = 0;
  for (char c : text) {
    // A "|" restarts the count and is not itself counted, so only a line's own characters weigh
    // against the width.
    current = (c == '|') ? 0 : current + 1;
    longest = std::max(longest, current);
  }
  return longest;
}

// A separator stays at the end of its line: at width 12, "/home/user/" takes 11, and "dos/" would
// make 15.
TEST(MessageBoxLines, WrapsAtBlanksThenAtSeparatorsThenAnywhere) {
  const struct {
    const char* text;
    std::size_t width;
    const char* lines;
  } cases[] = {
      {"short", 10, "short"},
      {"one two three four", 9, "one two|three|four"},
      {"/home/user/dos/RA/MSGBASE", 12, "/home/user/|dos/RA/|MSGBASE"},
      {"C:\\RA\\MSGBASE\\USERS.BBS", 10, "C:\\RA\\|MSGBASE\\|USERS.BBS"},
      {"abcdefghijkl", 5, "abcde|fghij|kl"},
      {"no \"X\" in /a/b   or any", 12, "no \"X\" in|/a/b   or|any"},
  };
  for (const auto& c : cases) {
    const std::string out = app::MessageBoxLines(c.text, c.width);
    EXPECT_EQ(out, c.lines) << c.text << " at width " << c.width;
    EXPECT_LE(LongestLine(out), c.width) << c.text;
  }
}

TEST(MessageBoxLines, MarkUpInAFileNameCannotChangeTheBox) {
  EXPECT_EQ(app::MessageBoxLines("/srv/a|b/~x"), "/srv/a?b/?x");
  EXPECT_EQ(app::MessageBoxLines("^caret", 60), "?caret");
  // The caret becomes "?" where wrapping puts it first on a line; inside a line, as in "a^b", it
  // stays.
  EXPECT_EQ(app::MessageBoxLines("abc ^def", 4), "abc|?def");
  EXPECT_EQ(app::MessageBoxLines("a^b"), "a^b");
}

}  // namespace
