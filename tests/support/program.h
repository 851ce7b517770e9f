// usercredit as the tests and the benchmark drive it: its texts they wait for, and starting it
// on a BBS up to the main menu.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/terminal.h"

namespace test_support {

inline constexpr std::string_view ExitProgramText = "Exit Program";
inline constexpr std::string_view AddPromptTitle = "ADD TO ALL USERS CREDIT";
inline constexpr std::string_view ScanningText = "Scanning user file ...";
inline constexpr std::string_view PressKeyText = "Press a key to continue";

// What row 24 says while pick 1-7 is highlighted (6, the gap before Exit, says nothing).
constexpr std::string_view PickHint(int pick) {
  switch (pick) {
    case 1: return "Provides information about the program";
    case 2: return "Takes any zero credit or negative credit to 0.01";
    case 3: return "Adds specified amount to all users credit";
    case 4: return "Takes away specified amount from all users credit";
    case 5: return "Reduces any user over a limit to that credit limit";
    case 7: return "Ends this program";
    default: return "";
  }
}

// usercredit with RA set to ra, in the harness's default 80x25 xterm-256color terminal.
Options ProgramOptions(const std::string& ra);

// Starts the program and waits until the main menu is up (pick 1's hint on row 24) and drawn
// in full.
WaitResult StartOnMenu(Terminal& t, const Options& options, int timeout_ms = 2 * DefaultTimeoutMs);

}  // namespace test_support
