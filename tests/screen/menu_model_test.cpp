/*
 * Checks the menu's behaviour apart from any screen: which pick a key or mouse event leads to,
 * which labels the picks carry, and how RunMenu strings such steps together. Picks are numbered
 * from 1 and 0 means none, while the picks array is indexed from 0. The early tests call MenuKey,
 * MenuMouse and the lookup functions directly. The MenuRun tests feed RunMenu from a Script, whose
 * callbacks supply events and record each draw, while hooks log to variables at namespace scope
 * that the fixture resets before each test.
 */
#include "screen/menu_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "screen/kit.h"

namespace screen {
namespace {

// The main menu's shape: seven picks with a blank sixth, function-key labels, Esc that only
// moves the highlight.
MenuRecord SevenPicks() {
  MenuRecord menu;
  InitMenu(menu);
  const char* texts[] = {"About this program", "Fix Zero Credits", "Add Credits",
                         "Subtract Credits",   "Limit Credits",    "",
                         "Exit Program"};
  for (int i = 0; i < 7; ++i) menu.picks[i] = texts[i];
  menu.pickCount = 7;
  menu.labels = LabelStyle::FunctionKeys;
  menu.escEnds = false;
  return menu;
}

const char* KeyName(int key) {
  switch (key) {
    case KeyDown: return "Down";
    case KeyUp: return "Up";
    case KeyLeft: return "Left";
    case KeyRight: return "Right";
    case KeyHome: return "Home";
    case KeyEnd: return "End";
    case KeyPgUp: return "PgUp";
    case KeyPgDn: return "PgDn";
    case KeyEnter: return "Enter";
    case KeyEsc: return "Esc";
    case ' ': return "Space";
    default: break;
  }
  // Static so that the returned pointer stays valid after the return. The next call that gets this
  // far overwrites the text, so use the result before asking for another such name.
  static std::string other;
  // Takes the function keys to have consecutive codes: KeyF1 + 6 comes out as "F7".
  other = key >= KeyF1 && key < KeyF1 + 12 ? "F" + std::to_string(key - KeyF1 + 1)
                                            : "key " + std::to_string(key);
  return other.c_str();
}

struct KeyCase {
  int from;
  int key;
  int highlight;
  bool chosen;
};

TEST(MenuKeys, MoveChooseAndIgnoreOnTheMainMenuShape) {
  const MenuRecord menu = SevenPicks();
  // With function-key labels the digits choose too, so '3' and F3 both take pick 3. Keys that name
  // the blank pick (F6, '6') or lie past the last one (F8, '8') leave the highlight alone, as
  // letters do. Space, Right and Down all step forward here because there is one pick to a line.
  const KeyCase cases[] = {
      {1, KeyDown, 2, false},       {5, KeyDown, 7, false},   // skips the blank pick
      {7, KeyDown, 1, false},       {7, KeyUp, 5, false},     // wraps; skips going up
      {1, KeyUp, 7, false},         {5, KeyRight, 7, false},  {7, KeyRight, 1, false},
      {7, KeyLeft, 5, false},       {1, KeyLeft, 7, false},   {5, ' ', 7, false},
      {7, ' ', 1, false},           {5, KeyHome, 1, false},   {2, KeyEnd, 7, false},
      {3, KeyEnter, 3, true},       {1, KeyF1 + 2, 3, true},  {1, KeyF1 + 6, 7, true},
      {7, KeyF1, 1, true},          {1, '3', 3, true},        {2, '7', 7, true},
      {3, '1', 1, true},            {2, KeyEsc, 7, false},    {7, KeyEsc, 7, false},
      {2, KeyF1 + 5, 2, false},     {2, '6', 2, false},       {2, KeyF1 + 7, 2, false},
      {2, '8', 2, false},           {2, '0', 2, false},       {2, 'a', 2, false},
      {2, 'F', 2, false},           {2, KeyPgUp, 2, false},   {2, KeyPgDn, 2, false},
      {2, KeyIns, 2, false},        {2, KeyTab, 2, false},    {2, KeyOther, 2, false},
      {2, KeyAltA, 2, false},
  };
  for (const KeyCase& c : cases) {
    const MenuStep step = MenuKey(menu, c.from, c.key);
    EXPECT_EQ(step.highlight, c.highlight) << KeyName(c.key) << " from pick " << c.from;
    EXPECT_EQ(step.chosen, c.chosen) << KeyName(c.key) << " from pick " << c.from;
    EXPECT_FALSE(step.ended) << KeyName(c.key) << " from pick " << c.from;
  }
}

TEST(MenuKeys, BlankPickIsNeverReachedFromAnyStart) {
  const MenuRecord menu = SevenPicks();
  for (int from : {1, 2, 3, 4, 5, 7}) {
    for (int key : std::initializer_list<int>{KeyDown, KeyUp, KeyLeft, KeyRight, int{' '}, KeyHome, KeyEnd, KeyEsc,
                    KeyF1 + 5, int{'6'}}) {
      EXPECT_NE(MenuKey(menu, from, key).highlight, 6) << KeyName(key) << " from pick " << from;
    }
  }
}

TEST(MenuKeys, EscEndsTheMenuWhenAskedTo) {
  MenuRecord menu = SevenPicks();
  menu.escEnds = true;
  const MenuStep step = MenuKey(menu, 3, KeyEsc);
  EXPECT_TRUE(step.ended);
  EXPECT_FALSE(step.chosen);
}

// Picks 2 to 5 remain selectable. Down from 5 has to pass 6, 7 and, after wrapping, 1 before it
// settles on 2; Up from 2 makes the same trip backwards. Esc goes to the last selectable pick, 5,
// and not to the last slot.
TEST(MenuKeys, HomeAndEndSkipBlankPicksAtTheEnds) {
  MenuRecord menu = SevenPicks();
  menu.picks[0] = "";
  menu.picks[6] = "";
  EXPECT_EQ(MenuKey(menu, 4, KeyHome).highlight, 2);
  EXPECT_EQ(MenuKey(menu, 2, KeyEnd).highlight, 5);
  EXPECT_EQ(MenuKey(menu, 5, KeyDown).highlight, 2);
  EXPECT_EQ(MenuKey(menu, 2, KeyUp).highlight, 5);
  EXPECT_EQ(MenuKey(menu, 3, KeyEsc).highlight, 5);
  EXPECT_FALSE(MenuKey(menu, 3, KeyF1).chosen) << "F1 must not choose a blank pick";
  EXPECT_FALSE(MenuKey(menu, 3, '7').chosen) << "7 must not choose a blank pick";
}

// Picks 1 and 3 are blank, so the search for another pick goes all the way round and must stop
// where it began instead of looping on.
TEST(MenuKeys, OnlySelectablePickStaysPut) {
  MenuRecord menu;
  InitMenu(menu);
  menu.picks[1] = "Only";
  menu.pickCount = 3;
  for (int key : std::initializer_list<int>{KeyDown, KeyUp, KeyHome, KeyEnd, int{' '}})
    EXPECT_EQ(MenuKey(menu, 2, key).highlight, 2) << KeyName(key);
}

// A start that is out of range or blank falls back to the first selectable pick, not the nearest:
// 6 gives 1, not 7. With nothing selectable the answer is 0.
TEST(MenuPicks, InitialHighlight) {
  const MenuRecord menu = SevenPicks();
  const struct {
    int in, out;
  } cases[] = {{1, 1}, {3, 3}, {7, 7}, {0, 1}, {-4, 1}, {8, 1}, {31, 1}, {6, 1}, {32767, 1}};
  for (const auto& c : cases) EXPECT_EQ(InitialPick(menu, c.in), c.out) << "pick in " << c.in;

  MenuRecord firstBlank = SevenPicks();
  firstBlank.picks[0] = "";
  EXPECT_EQ(InitialPick(firstBlank, 0), 2);
  EXPECT_EQ(InitialPick(firstBlank, 1), 2);

  MenuRecord none;
  InitMenu(none);
  none.pickCount = 3;
  EXPECT_EQ(InitialPick(none, 1), 0);
}

// The count comes from the record and may not fit the array, so PickCount limits it to the range 0
// to MaxPicks before the picks are searched.
TEST(MenuPicks, CountOutsideTheRecordIsClamped) {
  MenuRecord menu = SevenPicks();
  menu.pickCount = 1000;
  EXPECT_EQ(PickCount(menu), MaxPicks);
  EXPECT_EQ(LastPick(menu), 7) << "picks 8-30 are empty";
  menu.pickCount = -3;
  EXPECT_EQ(PickCount(menu), 0);
  EXPECT_EQ(FirstPick(menu), 0);
}

TEST(MenuLabels, EachStyleLabelsAndChoosesByPosition) {
  MenuRecord menu = SevenPicks();
  EXPECT_EQ(PickLabel(menu, 1), "F1");
  EXPECT_EQ(PickLabel(menu, 6), "") << "a blank pick has no label";
  EXPECT_EQ(PickLabel(menu, 7), "F7");

  menu.labels = LabelStyle::Digits;
  EXPECT_EQ(PickLabel(menu, 7), "7");
  EXPECT_EQ(PickForKey(menu, '4'), 4);
  EXPECT_EQ(PickForKey(menu, KeyF1 + 3), 0) << "digit labels do not take function keys";

  // Letters follow position and ignore case, and a blank pick still uses up its letter: F belongs
  // to the sixth, so "Exit Program" is G.
  menu.labels = LabelStyle::Letters;
  EXPECT_EQ(PickLabel(menu, 3), "C");
  EXPECT_EQ(PickForKey(menu, 'c'), 3);
  EXPECT_EQ(PickForKey(menu, 'G'), 7);
  EXPECT_EQ(PickForKey(menu, 'F'), 0) << "F labels the blank pick";
  EXPECT_EQ(PickForKey(menu, '3'), 0);

  // Here the letter comes from the text itself, so "Exit Program" answers to E and "Limit Credits"
  // to L, wherever they stand in the menu.
  menu.labels = LabelStyle::FirstCapital;
  EXPECT_EQ(PickLabel(menu, 1), "A");
  EXPECT_EQ(PickLabel(menu, 4), "S");
  EXPECT_EQ(PickForKey(menu, 'e'), 7);
  EXPECT_EQ(PickForKey(menu, 'L'), 5);
  EXPECT_EQ(PickForKey(menu, 'x'), 0);

  menu.labels = LabelStyle::None;
  EXPECT_EQ(PickLabel(menu, 1), "");
  EXPECT_EQ(PickForKey(menu, '1'), 0);
  EXPECT_EQ(PickForKey(menu, KeyF1), 0);
}

// Down and Up move by a whole line, three picks, and wrap within the column: 4 goes down to 1.
// Left and Right move by one and cross line ends: 3 goes right to 4.
TEST(MenuKeys, SeveralPicksPerLineMoveByLineAndByPick) {
  MenuRecord menu;
  InitMenu(menu);
  for (int i = 0; i < 6; ++i) menu.picks[i] = "Pick " + std::to_string(i + 1);
  menu.pickCount = 6;
  menu.picksPerLine = 3;  // 1 2 3 / 4 5 6
  const KeyCase cases[] = {
      {1, KeyDown, 4, false}, {4, KeyDown, 1, false}, {2, KeyUp, 5, false},
      {6, KeyUp, 3, false},   {3, KeyRight, 4, false}, {4, KeyLeft, 3, false},
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(MenuKey(menu, c.from, c.key).highlight, c.highlight)
        << KeyName(c.key) << " from pick " << c.from;
}

// MenuMouse takes the current highlight, then the pick under the pointer, with 0 for none. A press
// or single click moves the highlight, a double click moves and chooses, and a release does
// nothing.
TEST(MenuMouse, PressMovesDoubleClickChoosesOutsideIgnored) {
  MouseInfo press;
  press.leftPress = true;
  MouseInfo click;
  click.leftClick = true;
  MouseInfo doubleClick;
  doubleClick.leftDoubleClick = true;
  MouseInfo release;
  release.leftRelease = true;

  EXPECT_EQ(MenuMouse(1, 4, press).highlight, 4);
  EXPECT_FALSE(MenuMouse(1, 4, press).chosen);
  EXPECT_EQ(MenuMouse(1, 4, click).highlight, 4);
  EXPECT_FALSE(MenuMouse(1, 4, click).chosen);
  EXPECT_EQ(MenuMouse(1, 2, doubleClick).highlight, 2);
  EXPECT_TRUE(MenuMouse(1, 2, doubleClick).chosen);
  EXPECT_EQ(MenuMouse(3, 0, press).highlight, 3) << "a press beside the picks";
  EXPECT_FALSE(MenuMouse(3, 0, doubleClick).chosen) << "a double click beside the picks";
  EXPECT_EQ(MenuMouse(3, 5, release).highlight, 3) << "a lone release";
}

// Scripted events for RunMenu, and a record of what it drew and told the hook.
struct Script {
  std::deque<InputEvent> events;
  int reads = 0;
  std::vector<int> drawn;
  int pickUnderPointer = 0;

  // The callbacks hold a pointer to this Script, so it must outlive the MenuIo and stay where it
  // is. In return, changes to events or pickUnderPointer made after this call still take effect.
  MenuIo io() {
    MenuIo io;
    io.read = [this] {
      ++reads;
      // ADD_FAILURE records the failure without stopping the test, so an event is still needed.
      // Enter chooses the current pick, which lets RunMenu finish instead of reading on without
      // end.
      if (events.empty()) {
        ADD_FAILURE() << "the menu read past the end of the script";
        return InputEvent{KeyEnter, {}};
      }
      InputEvent e = events.front();
      events.pop_front();
      return e;
    };
    io.draw = [this](int highlight) { drawn.push_back(highlight); };
    io.pickAt = [this](const MouseInfo&) { return pickUnderPointer; };
    return io;
  }
};

InputEvent Key(int key) { return InputEvent{key, {}}; }

std::vector<int> hookCalls;
// Zero matches no pick, since they count from 1, so by default the hook records and never sets the
// code.
int hookStopsAt = 0;
int hookCode = 0;

void RecordingHook(int pick, int& code) {
  hookCalls.push_back(pick);
  if (pick == hookStopsAt) code = hookCode;
}

std::vector<int> keyHookCalls;
void StopOnX(int key, int& code) {
  keyHookCalls.push_back(key);
  if (key == 'x') code = 99;
}

class MenuRun : public ::testing::Test {
 protected:
  void SetUp() override {
    hookCalls.clear();
    keyHookCalls.clear();
    hookStopsAt = 0;
    hookCode = 0;
    menu = SevenPicks();
    menu.pickHook = RecordingHook;
  }
  MenuRecord menu;
  Script script;
};

// The hook runs once on opening and once after each of the seven events, even those that change
// nothing, such as F6, the second Esc and 'q'. Drawing happens on opening and then when the
// highlight moves, which gives four draws.
TEST_F(MenuRun, HookSeesEveryEventIncludingTheChoosingOne) {
  script.events = {Key(KeyDown), Key(KeyF1 + 5), Key(KeyEsc), Key(KeyEsc),
                   Key(KeyUp),   Key('q'),       Key(KeyEnter)};
  const MenuOutcome out = RunMenu(menu, 1, script.io());
  EXPECT_EQ(out.pick, 5);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(hookCalls, (std::vector<int>{1, 2, 2, 7, 7, 5, 5, 5}));
  EXPECT_EQ(script.drawn, (std::vector<int>{1, 2, 7, 5}));
  EXPECT_EQ(script.reads, 7);
}

TEST_F(MenuRun, DirectKeyChoosesAndHookGetsThatPick) {
  script.events = {Key(KeyF1 + 2)};
  const MenuOutcome out = RunMenu(menu, 7, script.io());
  EXPECT_EQ(out.pick, 3);
  EXPECT_EQ(hookCalls, (std::vector<int>{7, 3}));
  EXPECT_EQ(script.drawn.back(), 3) << "the menu is left showing the chosen pick";
}

TEST_F(MenuRun, OutOfRangeAndBlankStartsOpenOnPickOne) {
  for (int start : {0, 6, 8, -1}) {
    // SetUp runs once per test, not per pass of this loop, so the log is cleared here to make
    // front() the opening call of this run.
    hookCalls.clear();
    script.events = {Key(KeyEnter)};
    EXPECT_EQ(RunMenu(menu, start, script.io()).pick, 1) << "start " << start;
    EXPECT_EQ(hookCalls.front(), 1) << "start " << start;
  }
}

// Two Down keys bring the highlight to pick 3, where the hook sets 42, so the third key stays
// unread. The second run stops in the opening hook call, before any read.
TEST_F(MenuRun, HookThatSetsTheCodeEndsTheMenu) {
  hookStopsAt = 3;
  hookCode = 42;
  script.events = {Key(KeyDown), Key(KeyDown), Key(KeyDown)};
  const MenuOutcome out = RunMenu(menu, 1, script.io());
  EXPECT_EQ(out.pick, 3);
  EXPECT_EQ(out.code, 42);
  EXPECT_EQ(script.reads, 2) << "nothing is read after the hook ends the menu";

  hookCalls.clear();
  hookStopsAt = 1;
  script.reads = 0;
  const MenuOutcome first = RunMenu(menu, 1, script.io());
  EXPECT_EQ(first.code, 42) << "the hook's first call can end the menu too";
  EXPECT_EQ(script.reads, 0);
}

// The key hook runs before the key is acted on, so 'x' ends the menu without another call to the
// pick hook. The outcome still carries the highlighted pick, 4, set by the mouse press, along with
// the code.
TEST_F(MenuRun, KeyHookSeesKeysFirstAndCanEndTheMenu) {
  menu.keyHook = StopOnX;
  script.pickUnderPointer = 4;
  InputEvent mouse{KeyMouse, {}};
  mouse.mouse.leftPress = true;
  script.events = {Key(KeyDown), mouse, Key('x'), Key(KeyEnter)};
  const MenuOutcome out = RunMenu(menu, 1, script.io());
  EXPECT_EQ(out.code, 99);
  EXPECT_EQ(out.pick, 4);
  EXPECT_EQ(keyHookCalls, (std::vector<int>{KeyDown, 'x'})) << "mouse events are not keys";
  EXPECT_EQ(hookCalls, (std::vector<int>{1, 2, 4})) << "the ending key is not acted on";
}

TEST_F(MenuRun, MouseMovesAndChoosesAndHookFollowsEveryEvent) {
  InputEvent press{KeyMouse, {}};
  press.mouse.leftPress = true;
  InputEvent doubleClick{KeyMouse, {}};
  doubleClick.mouse.leftDoubleClick = true;

  script.pickUnderPointer = 4;
  script.events = {press};
  menu.keyHook = nullptr;
  MenuIo io = script.io();
  int step = 0;
  // The pointer is over pick 4, then over nothing, then double-clicks on pick 2.
  io.pickAt = [&step](const MouseInfo&) {
    const int under[] = {4, 0, 2};
    return under[step++];
  };
  script.events = {press, press, doubleClick};
  const MenuOutcome out = RunMenu(menu, 1, io);
  EXPECT_EQ(out.pick, 2);
  EXPECT_EQ(hookCalls, (std::vector<int>{1, 4, 4, 2}));
}

// The highlight is on pick 2 when Esc arrives, yet the outcome is pick 0 with code 0. That tells
// it apart from an end set by a hook, which returns the highlighted pick and a code.
TEST_F(MenuRun, EscThatEndsReturnsNoPick) {
  menu.escEnds = true;
  script.events = {Key(KeyDown), Key(KeyEsc)};
  const MenuOutcome out = RunMenu(menu, 1, script.io());
  EXPECT_EQ(out.pick, 0);
  EXPECT_EQ(out.code, 0);
}

// Both picks are blank, so there is no highlight to open on. RunMenu has to return before its
// first read, since no key could ever choose anything.
TEST_F(MenuRun, MenuWithoutSelectablePicksReturnsAtOnce) {
  MenuRecord empty;
  InitMenu(empty);
  empty.pickCount = 2;
  empty.pickHook = RecordingHook;
  const MenuOutcome out = RunMenu(empty, 1, script.io());
  EXPECT_EQ(out.pick, 0);
  EXPECT_EQ(script.reads, 0);
  EXPECT_TRUE(hookCalls.empty()) << "no pick to tell the hook about";
}

}  // namespace
}  // namespace screen
