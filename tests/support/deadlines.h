// The one place the tests' deadlines come from. Every wait is written at the speed of an
// unloaded machine and stretched by TimeScale(): the value of USERCREDIT_TEST_TIMEOUT_SCALE
// (a positive number; 1 when unset or not a number), times three in a sanitizer build, whose
// program runs several times slower. A loaded or slow machine sets the variable instead of
// editing a test.
#pragma once

#include <cstdlib>

namespace test_support {

#ifdef USERCREDIT_TEST_SANITIZED
inline constexpr double BuildSlowdown = 3.0;
#else
inline constexpr double BuildSlowdown = 1.0;
#endif

inline double TimeScale() {
  static const double scale = [] {
    const char* text = std::getenv("USERCREDIT_TEST_TIMEOUT_SCALE");
    char* end = nullptr;
    const double value = text != nullptr ? std::strtod(text, &end) : 0.0;
    const bool usable = text != nullptr && end != text && *end == '\0' && value > 0;
    return (usable ? value : 1.0) * BuildSlowdown;
  }();
  return scale;
}

// ms at this machine's speed.
inline int ScaledMs(int ms) { return static_cast<int>(ms * TimeScale() + 0.5); }

}  // namespace test_support
