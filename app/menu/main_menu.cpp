/*
 * Fills one menu record at start-up, then loops showing it and running the action for the pick
 * that comes back. SetUpMainMenu must run before RunMainMenu: it initialises the record and
 * installs ShowMenuHint as the hook that repaints the hint row. Picks count from 1 but the array
 * from 0, so slot 6 holds PickExit, which is 7.
 */
#include "app/menu/main_menu.h"

#include "app/menu/credit_operations.h"
#include "app/menu/screen_frame.h"

namespace app {

screen::MenuRecord MainMenu;

namespace {
constexpr int HintRow = 24;
}

void SetUpMainMenu() {
  screen::InitMenu(MainMenu);
  MainMenu.heading1 = "RemoteAccess UserCredit Utility";
  MainMenu.heading2 = "TALLIVOX Version 1.0";
  MainMenu.picks[0] = "About this program";
  MainMenu.picks[1] = "Fix Zero Credits";
  MainMenu.picks[2] = "Add Credits";
  MainMenu.picks[3] = "Subtract Credits";
  MainMenu.picks[4] = "Limit Credits";
  // A blank line that still takes number 6; removing it would shift Exit Program away from
  // PickExit.
  MainMenu.picks[5] = "";
  MainMenu.picks[6] = "Exit Program";
  MainMenu.pickCount = 7;
  MainMenu.picksPerLine = 1;
  MainMenu.labels = screen::LabelStyle::FunctionKeys;
  MainMenu.topBar = true;
  MainMenu.headingRule = true;
  MainMenu.shadow = true;
  MainMenu.escEnds = false;
  MainMenu.pickHook = ShowMenuHint;
}

const char* MenuHint(int pick) {
  switch (pick) {
    case PickAbout: return "Provides information about the program";
    case PickFixZero: return "Takes any zero credit or negative credit to 0.01";
    case PickAdd: return "Adds specified amount to all users credit";
    case PickSubtract: return "Takes away specified amount from all users credit";
    case PickLimit: return "Reduces any user over a limit to that credit limit";
    case PickExit: return "Ends this program";
    default: return "";
  }
}

void ShowMenuHint(int pick, int& /*code*/) {
  screen::ClearRow(HintRow, FrameAttr);
  const char* hint = MenuHint(pick);
  // The row is already cleared, so a pick without a hint, such as 6, leaves it blank.
  if (*hint != '\0') screen::WriteCentred(HintRow, screen::KeepAttr, hint);
}

void ShowAbout() {
  screen::MessageBox(" Tallivox ",
                     "^UserCredit 1.0 - credit maintenance for RemoteAccess||"
                     "^Support BBS|"
                     "Tallivox Support Board|"
                     "+1 555 0100");
}

void RunMainMenu() {
  // Declared outside the loop, so the menu gets the last choice back after an action.
  std::int16_t pick = 1;
  for (;;) {
    int code = 0;
    screen::DisplayMenu(MainMenu, false, pick, code);
    switch (pick) {
      case PickAbout: ShowAbout(); break;
      case PickFixZero: FixZeroCredits(); break;
      case PickAdd: AddCredits(); break;
      case PickSubtract: SubtractCredits(); break;
      case PickLimit: LimitCredits(); break;
      case PickExit: return;
      default: break;
    }
  }
}

}  // namespace app
