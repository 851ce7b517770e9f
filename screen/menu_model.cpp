/*
 * Decides which pick of a menu is highlighted or chosen, and runs the input loop. RunMenu reads an
 * event through the caller's MenuIo, has MenuKey or MenuMouse turn it into a MenuStep, then
 * redraws and calls the hooks as that step requires. The highlight lives in RunMenu alone and is
 * handed to each step. Key moves go through Selectable, so they never land on a blank row.
 */
#include "screen/menu_model.h"

#include <algorithm>
#include <cctype>

namespace screen {

int PickCount(const MenuRecord& menu) { return std::clamp(menu.pickCount, 0, MaxPicks); }

bool Selectable(const MenuRecord& menu, int pick) {
  // The range test must come first: it keeps pick - 1 inside the array and makes 0, "no pick",
  // come out false.
  return pick >= 1 && pick <= PickCount(menu) &&
         !menu.picks[static_cast<std::size_t>(pick - 1)].empty();
}

int FirstPick(const MenuRecord& menu) {
  for (int p = 1; p <= PickCount(menu); ++p)
    if (Selectable(menu, p)) return p;
  return 0;
}

int LastPick(const MenuRecord& menu) {
  for (int p = PickCount(menu); p >= 1; --p)
    if (Selectable(menu, p)) return p;
  return 0;
}

int InitialPick(const MenuRecord& menu, int pick) {
  if (Selectable(menu, pick)) return pick;
  if (Selectable(menu, 1)) return 1;
  return FirstPick(menu);
}

namespace {

// Steps through pick positions by `stride` (1 for pick order, picks per line for a column),
// wrapping within the same column, until a selectable pick turns up. 0 if none does.
int Step(const MenuRecord& menu, int pick, int stride, bool forward) {
  const int count = PickCount(menu);
  // Leaving here also keeps the clamp below valid, as its bounds would be 1 and 0.
  if (count == 0) return 0;
  int index = std::clamp(pick, 1, count) - 1;
  // count steps are enough to go right round and test the starting pick again, so a lone
  // selectable pick yields itself, not 0.
  for (int tries = 0; tries < count; ++tries) {
    if (forward) {
      index += stride;
      // The remainder is the column's top position: with 7 picks, 3 to a line, pick 6 is index 5,
      // steps to 8 and wraps to 2, pick 3.
      if (index >= count) index %= stride;
    } else {
      index -= stride;
      if (index < 0) {
        // The last position in this column.
        const int column = index + stride;
        // Adds the whole lines that fit below the top one: with 7 picks, 3 to a line, Up from pick
        // 2 gives 1 + (5 / 3) * 3 = 4, pick 5.
        index = column + ((count - 1 - column) / stride) * stride;
      }
    }
    if (Selectable(menu, index + 1)) return index + 1;
  }
  return 0;
}

// At least 1, because Step divides by it.
int PicksPerLine(const MenuRecord& menu) { return std::clamp(menu.picksPerLine, 1, MaxPicks); }

}  // namespace

int NextPick(const MenuRecord& menu, int pick) {
  const int next = Step(menu, pick, 1, true);
  return next != 0 ? next : pick;
}

int PrevPick(const MenuRecord& menu, int pick) {
  const int prev = Step(menu, pick, 1, false);
  return prev != 0 ? prev : pick;
}

int PickBelow(const MenuRecord& menu, int pick) {
  // A column holding no other selectable pick falls back to pick order, so Down always moves
  // when there is somewhere to go.
  const int below = Step(menu, pick, PicksPerLine(menu), true);
  return below != 0 && below != pick ? below : NextPick(menu, pick);
}

int PickAbove(const MenuRecord& menu, int pick) {
  const int above = Step(menu, pick, PicksPerLine(menu), false);
  // With 3 picks on one line, Up from pick 2 comes back to 2, so PrevPick moves to 1 instead.
  return above != 0 && above != pick ? above : PrevPick(menu, pick);
}

namespace {

char FirstCapital(const std::string& text) {
  for (char c : text)
    if (c >= 'A' && c <= 'Z') return c;
  return 0;
}

}  // namespace

std::string PickLabel(const MenuRecord& menu, int pick) {
  if (!Selectable(menu, pick)) return {};
  // The numbered styles can run out before the picks do: pick 10 has no digit, 13 no function key
  // and 27 no letter.
  switch (menu.labels) {
    case LabelStyle::None:
      return {};
    case LabelStyle::Digits:
      return pick <= 9 ? std::string(1, static_cast<char>('0' + pick)) : std::string();
    case LabelStyle::Letters:
      return pick <= 26 ? std::string(1, static_cast<char>('A' + pick - 1)) : std::string();
    case LabelStyle::FunctionKeys:
      return pick <= 12 ? "F" + std::to_string(pick) : std::string();
    case LabelStyle::FirstCapital: {
      const char c = FirstCapital(menu.picks[static_cast<std::size_t>(pick - 1)]);
      return c != 0 ? std::string(1, c) : std::string();
    }
  }
  return {};
}

int PickForKey(const MenuRecord& menu, int key) {
  int pick = 0;
  switch (menu.labels) {
    case LabelStyle::None:
      return 0;
    case LabelStyle::Digits:
    case LabelStyle::FunctionKeys:
      // A function-key label carries the pick's number, so its digit chooses it as well.
      if (key >= '1' && key <= '9') pick = key - '0';
      if (menu.labels == LabelStyle::FunctionKeys && key >= KeyF1 && key < KeyF1 + 12)
        pick = key - KeyF1 + 1;
      break;
    case LabelStyle::Letters:
      if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
      if (key >= 'A' && key <= 'Z') pick = key - 'A' + 1;
      break;
    case LabelStyle::FirstCapital:
      if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
      if (key < 'A' || key > 'Z') return 0;
      // Two picks may share a capital: the first one wins, as a reader scanning down would
      // expect.
      for (int p = 1; p <= PickCount(menu); ++p)
        if (Selectable(menu, p) && FirstCapital(menu.picks[static_cast<std::size_t>(p - 1)]) == key)
          return p;
      return 0;
  }
  // Turns away a label past the last pick or on a blank row, and a key that matched nothing, which
  // leaves pick at 0.
  return Selectable(menu, pick) ? pick : 0;
}

MenuStep MenuKey(const MenuRecord& menu, int highlight, int key) {
  MenuStep step{highlight, false, false};
  // Labels are tried before the movement keys, and a match chooses at once without Enter.
  if (const int direct = PickForKey(menu, key); direct != 0) {
    step.highlight = direct;
    step.chosen = true;
    return step;
  }
  switch (key) {
    case KeyDown: step.highlight = PickBelow(menu, highlight); break;
    case KeyUp: step.highlight = PickAbove(menu, highlight); break;
    case KeyRight:
    case ' ': step.highlight = NextPick(menu, highlight); break;
    case KeyLeft: step.highlight = PrevPick(menu, highlight); break;
    case KeyHome: step.highlight = FirstPick(menu); break;
    case KeyEnd: step.highlight = LastPick(menu); break;
    case KeyEnter: step.chosen = true; break;
    case KeyEsc:
      if (menu.escEnds)
        step.ended = true;
      else
        step.highlight = LastPick(menu);
      break;
    default: break;
  }
  return step;
}

MenuStep MenuMouse(int highlight, int pickUnderPointer, const MouseInfo& mouse) {
  MenuStep step{highlight, false, false};
  if (pickUnderPointer == 0) return step;
  if (mouse.leftDoubleClick) {
    step.highlight = pickUnderPointer;
    step.chosen = true;
  } else if (mouse.leftPress || mouse.leftClick) {
    // A click arrives instead of a press when the button went up quickly; it moves the
    // highlight all the same.
    step.highlight = pickUnderPointer;
  }
  return step;
}

MenuOutcome RunMenu(const MenuRecord& menu, int initialPick, const MenuIo& io) {
  int highlight = InitialPick(menu, initialPick);
  if (highlight == 0) {
    io.draw(0);
    return {};
  }
  io.draw(highlight);
  // Shared by both hooks. A non-zero value returns at once, so each hook call starts from 0.
  int code = 0;
  if (menu.pickHook != nullptr) menu.pickHook(highlight, code);
  if (code != 0) return {highlight, code};
  for (;;) {
    const InputEvent event = io.read();
    MenuStep step;
    if (event.key == KeyMouse) {
      step = MenuMouse(highlight, io.pickAt(event.mouse), event.mouse);
    } else {
      if (menu.keyHook != nullptr) {
        menu.keyHook(event.key, code);
        if (code != 0) return {highlight, code};
      }
      step = MenuKey(menu, highlight, event.key);
    }
    // Tested before the pick hook, so ending the menu does not call it again.
    if (step.ended) return {};
    if (step.highlight != highlight) {
      highlight = step.highlight;
      io.draw(highlight);
    }
    // Runs even when the highlight stayed put, and before the chosen test, so a code set here is
    // returned with the chosen pick.
    if (menu.pickHook != nullptr) menu.pickHook(highlight, code);
    if (code != 0) return {highlight, code};
    if (step.chosen) return {highlight, 0};
  }
}

}  // namespace screen
