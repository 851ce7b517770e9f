// The main menu: its settings, the hint line under it, the about box and the loop that
// dispatches picks.
#pragma once

#include <cstdint>

#include "screen/kit.h"

namespace app {

// Filled once at start-up and never changed afterwards.
extern screen::MenuRecord MainMenu;

inline constexpr std::int16_t PickAbout = 1;
inline constexpr std::int16_t PickFixZero = 2;
inline constexpr std::int16_t PickAdd = 3;
inline constexpr std::int16_t PickSubtract = 4;
inline constexpr std::int16_t PickLimit = 5;
inline constexpr std::int16_t PickExit = 7;

void SetUpMainMenu();

// The menu's pick hook: repaints row 24 with the highlighted pick's hint. Never sets code.
void ShowMenuHint(int pick, int& code);

// The hint for a pick, empty when it has none.
const char* MenuHint(int pick);

void ShowAbout();

// Runs the menu until Exit Program is chosen.
void RunMainMenu();

}  // namespace app
