// The pick menu's navigation, apart from any drawing or terminal: which pick a key or a mouse
// event highlights or chooses, and the loop that calls the hooks. Pure: tests drive it with
// scripted events.
#pragma once

#include <functional>
#include <string>

#include "screen/input_event.h"
#include "screen/menu_record.h"

namespace screen {

// Picks are numbered from 1. An empty pick text is a blank row: never highlighted, chosen,
// passed to a hook or returned. Every function here returns 0 for "no pick".

// pickCount limited to 0..MaxPicks, so a bad record cannot index past the picks.
int PickCount(const MenuRecord& menu);
bool Selectable(const MenuRecord& menu, int pick);
int FirstPick(const MenuRecord& menu);
int LastPick(const MenuRecord& menu);
// The highlight a menu opens with: the pick asked for if it can be highlighted, else 1, else
// the first selectable pick.
int InitialPick(const MenuRecord& menu, int pick);
// One step forward or back in pick order, wrapping, skipping empty picks.
int NextPick(const MenuRecord& menu, int pick);
int PrevPick(const MenuRecord& menu, int pick);
// One line down or up when picks lie several to a line (the same column, wrapping); with one
// pick per line the same as NextPick and PrevPick.
int PickBelow(const MenuRecord& menu, int pick);
int PickAbove(const MenuRecord& menu, int pick);

// The label shown before a pick ("F3", "3", "C"), empty for none. Labels go by position, so
// the pick after an empty one keeps its number: pick 7 is F7 even when pick 6 is blank.
std::string PickLabel(const MenuRecord& menu, int pick);
// The pick that a key chooses at once through its label, or 0: with function-key labels
// both Fn and the digit n choose pick n; with digit labels the digit; with letter or
// first-capital labels the letter, in either case.
int PickForKey(const MenuRecord& menu, int key);

struct MenuStep {
  int highlight = 0;
  bool chosen = false;  // the highlighted pick is the menu's answer
  bool ended = false;   // the menu ends without a pick (Esc when escEnds)
};

MenuStep MenuKey(const MenuRecord& menu, int highlight, int key);
// pickUnderPointer: the selectable pick whose row the pointer is on, or 0.
MenuStep MenuMouse(int highlight, int pickUnderPointer, const MouseInfo& mouse);

struct MenuOutcome {
  int pick = 0;  // the chosen pick; 0 when the menu ended without one
  int code = 0;  // the code a hook set, 0 otherwise
};

struct MenuIo {
  std::function<InputEvent()> read;
  // Draws the menu with this pick highlighted.
  std::function<void(int highlight)> draw;
  // The selectable pick under a mouse position, or 0.
  std::function<int(const MouseInfo&)> pickAt;
};

// Draws, calls the pick hook, and then for every event read: the key hook (keys only), the
// step, a redraw and the pick hook again — also after the event that chooses, so the hook has
// always seen the pick that is returned. A hook that sets the code ends the menu with the
// pick then highlighted. A menu without a selectable pick is drawn and returns 0 at once.
MenuOutcome RunMenu(const MenuRecord& menu, int initialPick, const MenuIo& io);

}  // namespace screen
