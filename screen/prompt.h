// The number prompt's geometry, drawing and key handling. Pure: no terminal; PromptNumber
// (prompt.cpp) puts them on a modal layer and feeds them input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/attributes.h"
#include "screen/cells.h"
#include "screen/input_event.h"
#include "screen/number_field.h"

namespace screen {

// 1-based screen columns and rows, inclusive.
struct PromptLayout {
  int left = 0, top = 0, right = 0, bottom = 0;
  int labelCol = 0, fieldCol = 0, fieldRow = 0, fieldWidth = 0;
  int closeCol = 0;  // the close mark "[■]" on the top edge starts here
  int titleCol = 0;  // where the title text starts
  int buttonRow = 0;
  int okCol = 0, cancelCol = 0, buttonWidth = 0;
  std::string label;
  std::string title;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// The window is seven rows from (col, row) and as wide as its label, a blank and the field
// with the frame and margins around them (wider only if the title or the buttons need it).
PromptLayout ComputePromptLayout(int col, int row, std::string_view label, std::string_view title,
                                 int fieldWidth);

// Whether the whole window lies on the 80 x 25 screen.
bool PromptFits(const PromptLayout& layout);

enum class PromptFocus { Field, Ok, Cancel };

// What the prompt has to do after an event; the caller sounds the beeps and shows the boxes.
struct PromptReaction {
  enum Kind {
    None,
    ErrorBeep,        // a refused character
    ShortBeep,        // no room to type in overtype mode
    FieldFull,        // short beep and the " Field Full " box
    ValidationError,  // error beep and the " Validation Error " box with `message`
    Accept,           // the prompt ends with `value`
    Cancel,           // the prompt ends without a value, unvalidated
  } kind = None;
  std::string message;
  std::int32_t value = 0;
};

class PromptDialog {
 public:
  PromptDialog(const PromptLayout& layout, std::int32_t def, std::int32_t min, std::int32_t max);

  PromptReaction key(int key);
  PromptReaction mouse(const MouseInfo& mouse);

  const NumberField& field() const { return field_; }
  PromptFocus focus() const { return focus_; }
  // The 0-based screen position of the edit cursor while the field has the focus.
  int cursorCol0() const { return layout_.fieldCol - 1 + field_.cursor(); }
  int cursorRow0() const { return layout_.fieldRow - 1; }

 private:
  PromptReaction submit();
  PromptReaction cancel() const;
  void moveFocus(int by);

  PromptLayout layout_;
  std::int32_t min_, max_;
  NumberField field_;
  PromptFocus focus_ = PromptFocus::Field;
};

// Draws the whole window into grid, whose (0,0) is the window's top-left corner.
// On a monochrome display the same layout is drawn in the monochrome attributes.
void DrawPrompt(CellGrid& grid, const PromptLayout& layout, const PromptDialog& dialog,
                ColourMode mode = ColourMode::Colour16);

}  // namespace screen
