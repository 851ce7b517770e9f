// The kit's pure text services for other faces than the screen.
#include <string>

#include <gtest/gtest.h>

#include "screen/number_field.h"

namespace {

TEST(CheckNumber, TheNumberPromptsOwnRules) {
  // An empty text is accepted as 0, while a lone "-" is not a number at all; "-5" is whole and
  // fails only on range.
  const struct {
    const char* text;
    screen::NumberCheck::Kind kind;
    std::int32_t value;
  } cases[] = {
      {"250", screen::NumberCheck::Accepted, 250},
      {"0", screen::NumberCheck::Accepted, 0},
      {"", screen::NumberCheck::Accepted, 0},
      {"99999", screen::NumberCheck::Accepted, 99999},
      {"100000", screen::NumberCheck::OutOfRange, 0},
      {"-5", screen::NumberCheck::OutOfRange, 0},
      {"1.5", screen::NumberCheck::NotWhole, 0},
      {"1E3", screen::NumberCheck::NotWhole, 0},
      {"-", screen::NumberCheck::NotWhole, 0},
  };
  for (const auto& c : cases) {
    // Both limits are inclusive: 0 and 99999 pass, 100000 does not.
    const screen::NumberCheck check = screen::CheckNumber(c.text, 0, 99999);
    EXPECT_EQ(check.kind, c.kind) << c.text;
    // Checked for refused texts too, whose value must be 0.
    EXPECT_EQ(check.value, c.value) << c.text;
  }
}

}  // namespace
