// The number prompt: a small dialog with a label, a five-cell number field and OK / Cancel.
//
// Look: black on cyan body; a single-line frame one column in from the window's sides, on
// its top and bottom rows, bright on the top and left and dark on the bottom and right so the
// window seems raised; the close mark at the left of the top edge and the title centred on
// it in white on red. The field is white on blue with middle dots for its empty cells and the
// pre-selected default white on green. Buttons are green with their hotkey letter in yellow,
// white when focused, and cast a half-block shadow onto the body.

#include "screen/prompt.h"
#include "screen/painter.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "screen/cp437.h"
#include "screen/kit.h"
#include "screen/terminal.h"

namespace screen {

namespace {

struct PromptColours {
  Attr body, brightFrame, darkFrame, title, closeMark, closeSquare, field, selected, button,
      focusedButton, hotkey, focusedHotkey, buttonShadow;
};

constexpr PromptColours ColourLook{0x30, 0x3F, 0x30, 0x4F, 0x3F, 0x3A, 0x1F,
                                   0x2F, 0x20, 0x2F, 0x2E, 0x2E, 0x30};
// Without colours the field is in reverse so its dots show where it is, the selection bright
// within it, the title in reverse, and the focused button in reverse.
constexpr PromptColours MonoLook{0x07, 0x0F, 0x07, 0x70, 0x0F, 0x0F, 0x70,
                                 0x0F, 0x07, 0x70, 0x0F, 0x70, 0x07};


// Columns from the window's left edge to the label: the edge, the frame and two blanks; and
// from the field's end to the right edge: three blanks, the frame and the edge.
constexpr int LabelInset = 4;
constexpr int FieldTrail = 5;
constexpr int WindowRows = 7;
constexpr int ButtonWidth = 10;
constexpr int ButtonGap = 2;
// Both buttons with their shadows and the gap between them.
constexpr int ButtonBlock = 2 * (ButtonWidth + 1) + ButtonGap;
// The close mark sits on the top edge three columns in: edge, corner, one line.
constexpr int CloseInset = 3;
// The title keeps clear of the close mark by this much on each side.
constexpr int TitleClearance = 8;

constexpr const char* OkText = "OK";
constexpr const char* CancelText = "Cancel";

int Len(std::string_view s) { return static_cast<int>(s.size()); }

}  // namespace

PromptLayout ComputePromptLayout(int col, int row, std::string_view label, std::string_view title,
                                 int fieldWidth) {
  PromptLayout l;
  l.label = std::string(label);
  l.title = std::string(title);
  l.fieldWidth = std::max(fieldWidth, 1);
  const int width = std::max({LabelInset + Len(label) + 1 + l.fieldWidth + FieldTrail,
                              ButtonBlock + 4, Len(title) + 2 * TitleClearance});
  l.left = col;
  l.top = row;
  l.right = col + width - 1;
  l.bottom = row + WindowRows - 1;
  l.labelCol = col + LabelInset;
  l.fieldCol = l.labelCol + Len(label) + 1;
  l.fieldRow = row + 2;
  l.closeCol = col + CloseInset;
  l.titleCol = col + (width - Len(title)) / 2;
  l.buttonRow = row + 4;
  l.buttonWidth = ButtonWidth;
  l.okCol = col + (width - ButtonBlock) / 2;
  l.cancelCol = l.okCol + ButtonWidth + 1 + ButtonGap;
  return l;
}

bool PromptFits(const PromptLayout& l) {
  return l.left >= 1 && l.top >= 1 && l.right <= ScreenCols && l.bottom <= ScreenRows;
}

PromptDialog::PromptDialog(const PromptLayout& layout, std::int32_t def, std::int32_t min,
                           std::int32_t max)
    : layout_(layout), min_(min), max_(max),
      field_(layout.fieldWidth, std::to_string(def), true) {}

PromptReaction PromptDialog::submit() {
  const Validation v = ValidateNumber(field_.text(), min_, max_);
  PromptReaction r;
  if (v.kind == Validation::Accepted) {
    r.kind = PromptReaction::Accept;
    r.value = v.value;
    return r;
  }
  // After the message the operator corrects the text where it stands.
  focus_ = PromptFocus::Field;
  field_.unselect();
  r.kind = PromptReaction::ValidationError;
  r.message = v.message;
  return r;
}

PromptReaction PromptDialog::cancel() const {
  PromptReaction r;
  r.kind = PromptReaction::Cancel;
  return r;
}

void PromptDialog::moveFocus(int by) {
  const int next = (static_cast<int>(focus_) + by + 3) % 3;
  focus_ = static_cast<PromptFocus>(next);
  // Leaving the field ends the pre-selection: coming back should not lose the text to the
  // first key.
  if (focus_ != PromptFocus::Field) field_.unselect();
}

PromptReaction PromptDialog::key(int key) {
  constexpr int AltO = KeyAlt('o');
  constexpr int AltC = KeyAlt('c');
  constexpr int AltF3 = KeyAltF1 + 2;
  switch (key) {
    case KeyEsc:
    case AltC:
    case AltF3:
      return cancel();
    case AltO:
      return submit();
    case KeyTab:
    case KeyDown:
      moveFocus(1);
      return {};
    case KeyShiftTab:
    case KeyUp:
      moveFocus(-1);
      return {};
    case KeyEnter:
      return focus_ == PromptFocus::Cancel ? cancel() : submit();
    default:
      break;
  }
  if (focus_ != PromptFocus::Field) {
    switch (key) {
      case ' ':
        return focus_ == PromptFocus::Cancel ? cancel() : submit();
      case KeyRight:
        moveFocus(1);
        return {};
      case KeyLeft:
        moveFocus(-1);
        return {};
      default:
        return {};
    }
  }
  PromptReaction r;
  switch (field_.key(key)) {
    case FieldResult::Edited:
    case FieldResult::NotHandled: break;
    case FieldResult::Refused: r.kind = PromptReaction::ErrorBeep; break;
    case FieldResult::Full: r.kind = PromptReaction::FieldFull; break;
    case FieldResult::NoRoom: r.kind = PromptReaction::ShortBeep; break;
  }
  return r;
}

PromptReaction PromptDialog::mouse(const MouseInfo& m) {
  const int col = m.col + 1;
  const int row = m.row + 1;
  // A button acts when the click completes on it: a quick click arrives as one event, a slow
  // one as a press and a release.
  const bool completes = m.leftClick || m.leftRelease || m.leftDoubleClick;
  const bool touches = completes || m.leftPress;
  if (!touches) return {};
  const auto on = [&](int from, int width, int onRow) {
    return row == onRow && col >= from && col < from + width;
  };
  if (on(layout_.closeCol, 3, layout_.top)) return completes ? cancel() : PromptReaction{};
  if (on(layout_.okCol, layout_.buttonWidth, layout_.buttonRow)) {
    focus_ = PromptFocus::Ok;
    field_.unselect();
    return completes ? submit() : PromptReaction{};
  }
  if (on(layout_.cancelCol, layout_.buttonWidth, layout_.buttonRow)) {
    focus_ = PromptFocus::Cancel;
    field_.unselect();
    return completes ? cancel() : PromptReaction{};
  }
  if (on(layout_.fieldCol, layout_.fieldWidth, layout_.fieldRow)) {
    focus_ = PromptFocus::Field;
    // A click puts the cursor where it lands, or after the text when it lands past it.
    field_.moveTo(col - layout_.fieldCol);
  }
  return {};
}

namespace {

void DrawButton(Painter& p, const PromptColours& look, int col, int row, int width,
                std::string_view text, bool focused) {
  const Attr face = focused ? look.focusedButton : look.button;
  p.run(col, row, width, ' ', face);
  const int start = col + (width - Len(text)) / 2;
  p.text(start, row, text, face);
  // The first letter is the Alt hotkey.
  p.set(start, row, static_cast<std::uint8_t>(text[0]), focused ? look.focusedHotkey : look.hotkey);
  p.set(col + width, row, glyph::LowerHalfBlock, look.buttonShadow);
  p.run(col + 1, row + 1, width, glyph::UpperHalfBlock, look.buttonShadow);
}

}  // namespace

void DrawPrompt(CellGrid& grid, const PromptLayout& l, const PromptDialog& dialog,
                ColourMode mode) {
  const PromptColours& look = mode == ColourMode::Mono ? MonoLook : ColourLook;
  Painter p{grid, l.left, l.top};
  const int width = l.width();
  for (int row = l.top; row <= l.bottom; ++row) p.run(l.left, row, width, ' ', look.body);

  const int frameLeft = l.left + 1;
  const int frameRight = l.right - 1;
  p.set(frameLeft, l.top, glyph::TopLeftCorner, look.brightFrame);
  p.run(frameLeft + 1, l.top, frameRight - frameLeft - 1, glyph::HorizontalLine, look.brightFrame);
  p.set(frameRight, l.top, glyph::TopRightCorner, look.brightFrame);
  for (int row = l.top + 1; row < l.bottom; ++row) {
    p.set(frameLeft, row, glyph::VerticalLine, look.brightFrame);
    p.set(frameRight, row, glyph::VerticalLine, look.darkFrame);
  }
  p.set(frameLeft, l.bottom, glyph::BottomLeftCorner, look.darkFrame);
  p.run(frameLeft + 1, l.bottom, frameRight - frameLeft - 1, glyph::HorizontalLine, look.darkFrame);
  p.set(frameRight, l.bottom, glyph::BottomRightCorner, look.darkFrame);

  p.set(l.closeCol, l.top, '[', look.closeMark);
  p.set(l.closeCol + 1, l.top, glyph::SmallSquare, look.closeSquare);
  p.set(l.closeCol + 2, l.top, ']', look.closeMark);
  if (!l.title.empty()) {
    p.set(l.titleCol - 1, l.top, ' ', look.brightFrame);
    p.text(l.titleCol, l.top, l.title, look.title);
    p.set(l.titleCol + Len(l.title), l.top, ' ', look.brightFrame);
  }

  p.text(l.labelCol, l.fieldRow, l.label, look.body);
  const NumberField& field = dialog.field();
  const std::string& text = field.text();
  for (int i = 0; i < l.fieldWidth; ++i) {
    if (i < Len(text))
      p.set(l.fieldCol + i, l.fieldRow,
            static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]),
            field.selected() ? look.selected : look.field);
    else
      p.set(l.fieldCol + i, l.fieldRow, glyph::MiddleDot, look.field);
  }

  DrawButton(p, look, l.okCol, l.buttonRow, l.buttonWidth, OkText,
             dialog.focus() == PromptFocus::Ok);
  DrawButton(p, look, l.cancelCol, l.buttonRow, l.buttonWidth, CancelText,
             dialog.focus() == PromptFocus::Cancel);
}

PromptAnswer PromptNumber(int col, int row, std::string_view label, std::string_view title,
                          std::int32_t def, std::int32_t min, std::int32_t max) {
  const PromptLayout layout =
      ComputePromptLayout(col, row, label, title, NumberFieldWidth(min, max, def));
  // A window that does not fit on the screen cannot be shown; neither can one the memory
  // for its layer cannot be found. Either way there is no amount, which the caller must not
  // mistake for an answer.
  if (!PromptFits(layout)) return {};
  std::unique_ptr<ModalLayer> layer;
  try {
    layer = std::make_unique<ModalLayer>(layout.left - 1, layout.top - 1, layout.width(),
                                         layout.height(), false);
  } catch (const std::bad_alloc&) {
    return {};
  }

  const CursorPlace savedCursor = CurrentCursor();
  const ColourMode mode = CurrentColourMode();
  PromptDialog dialog(layout, def, min, max);
  std::optional<PromptAnswer> result;
  while (!result) {
    DrawPrompt(layer->grid(), layout, dialog, mode);
    if (dialog.focus() == PromptFocus::Field)
      ShowCursorAt(dialog.cursorCol0(), dialog.cursorRow0());
    else
      HideCursor();
    const InputEvent event = ReadInput(Pasted::Deliver);
    // Pasted characters go into the field as if typed, through the same filter; anything else
    // pasted (a line break, a tab), or pasted while a button has the focus, does nothing.
    if (event.pasted &&
        (dialog.focus() != PromptFocus::Field || event.key < ' ' || event.key > 255)) {
      continue;
    }
    const PromptReaction reaction =
        event.key == KeyMouse ? dialog.mouse(event.mouse) : dialog.key(event.key);
    switch (reaction.kind) {
      case PromptReaction::None: break;
      case PromptReaction::ErrorBeep: ErrorBeep(); break;
      case PromptReaction::ShortBeep: ShortBeep(); break;
      case PromptReaction::FieldFull:
        ShortBeep();
        HideCursor();
        MessageBox(FieldFullTitle, FieldFullText);
        break;
      case PromptReaction::ValidationError:
        ErrorBeep();
        HideCursor();
        MessageBox(ValidationErrorTitle, reaction.message);
        break;
      case PromptReaction::Accept:
        result = PromptAnswer{PromptAnswer::Outcome::Accepted, reaction.value};
        break;
      case PromptReaction::Cancel:
        result = PromptAnswer{PromptAnswer::Outcome::Cancelled, 0};
        break;
    }
  }
  layer.reset();
  RestoreCursor(savedCursor);
  return *result;
}

}  // namespace screen
