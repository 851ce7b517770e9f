/*
 * Edits a short line of number text one key at a time, and judges the finished text against a
 * range. key() handles the editing keys itself and passes characters that Accepts allows on to
 * type(). Both keep the cursor between 0 and the text's length, and the text within width_. While
 * selected_ is set, the whole text counts as marked, so typing or deleting replaces all of it.
 */
#include "screen/number_field.h"

#include <algorithm>

#include "screen/input_event.h"

namespace screen {

namespace {

// Some terminals send DEL (127) for the Backspace key; it means the same here.
constexpr int AsciiDel = 127;

int Length(const std::string& s) { return static_cast<int>(s.size()); }

}  // namespace

NumberField::NumberField(int width, std::string text, bool selected)
    : width_(std::max(width, 1)), text_(std::move(text)), selected_(selected) {
  if (Length(text_) > width_) text_.resize(static_cast<std::size_t>(width_));
  // An empty text cannot be selected.
  selected_ = selected_ && !text_.empty();
  cursor_ = Length(text_);
}

void NumberField::moveTo(int position) {
  selected_ = false;
  cursor_ = std::clamp(position, 0, Length(text_));
}

// Filters single characters, not their order: "5-" can be typed, and ValidateNumber then finds it
// Invalid.
bool NumberField::Accepts(int ch) {
  return (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == 'E' || ch == 'e';
}

FieldResult NumberField::type(char ch) {
  if (selected_) {
    text_.assign(1, ch);
    cursor_ = 1;
    selected_ = false;
    return FieldResult::Edited;
  }
  // Overtyping keeps the length, so it works in a full field: "123" with the cursor at 1 becomes
  // "193" on a 9.
  if (overtype_ && cursor_ < Length(text_)) {
    text_[static_cast<std::size_t>(cursor_++)] = ch;
    return FieldResult::Edited;
  }
  // Reached when the text would grow, which in overtype mode means the cursor is at its end.
  if (Length(text_) >= width_) return overtype_ ? FieldResult::NoRoom : FieldResult::Full;
  text_.insert(text_.begin() + cursor_++, ch);
  return FieldResult::Edited;
}

FieldResult NumberField::key(int key) {
  switch (key) {
    case KeyBackspace:
    case AsciiDel:
      if (selected_) {
        text_.clear();
        cursor_ = 0;
        selected_ = false;
      } else if (cursor_ > 0) {
        text_.erase(static_cast<std::size_t>(--cursor_), 1);
      }
      // Edited means the key was dealt with, even if nothing changed, as with Backspace at the
      // start.
      return FieldResult::Edited;
    case KeyDel:
      if (selected_) {
        text_.clear();
        cursor_ = 0;
        selected_ = false;
      } else if (cursor_ < Length(text_)) {
        text_.erase(static_cast<std::size_t>(cursor_), 1);
      }
      return FieldResult::Edited;
    case KeyCtrlE:
      text_.clear();
      cursor_ = 0;
      selected_ = false;
      return FieldResult::Edited;
    case KeyIns:
      overtype_ = !overtype_;
      return FieldResult::Edited;
    case KeyHome:
      selected_ = false;
      cursor_ = 0;
      return FieldResult::Edited;
    case KeyEnd:
      selected_ = false;
      cursor_ = Length(text_);
      return FieldResult::Edited;
    case KeyLeft:
      selected_ = false;
      cursor_ = std::max(cursor_ - 1, 0);
      return FieldResult::Edited;
    case KeyRight:
      selected_ = false;
      cursor_ = std::min(cursor_ + 1, Length(text_));
      return FieldResult::Edited;
    default:
      break;
  }
  if (key >= ' ' && key <= 255 && key != AsciiDel) {
    if (!Accepts(key)) return FieldResult::Refused;
    return type(static_cast<char>(key));
  }
  // Control codes and keys above 255 not handled above are left to the caller, unlike a Refused
  // character.
  return FieldResult::NotHandled;
}

int NumberFieldWidth(std::int32_t min, std::int32_t max, std::int32_t def) {
  // The minus sign counts: -50, 10 and 5 need 3 columns.
  return std::max({Length(std::to_string(min)), Length(std::to_string(max)),
                   Length(std::to_string(def))});
}

Validation ValidateNumber(const std::string& text, std::int32_t min, std::int32_t max) {
  Validation v;
  if (text.empty()) return v;  // accepted as 0
  std::size_t i = text[0] == '-' ? 1 : 0;
  const bool negative = i == 1;
  // A lone "-" has no digits.
  if (i == text.size()) {
    v.kind = Validation::Invalid;
  }
  // Accumulated with a ceiling, so a long run of digits cannot overflow before it is judged
  // out of range.
  constexpr std::int64_t Ceiling = std::int64_t{1} << 40;
  std::int64_t magnitude = 0;
  for (; i < text.size() && v.kind == Validation::Accepted; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      v.kind = Validation::Invalid;
      break;
    }
    // Ceiling lies beyond any 32-bit bound, so a capped number still fails the range test, and ten
    // times it still fits in 64 bits.
    magnitude = std::min(magnitude * 10 + (c - '0'), Ceiling);
  }
  if (v.kind == Validation::Invalid) {
    v.message = "Invalid number - make correction!";
    return v;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < min || value > max) {
    v.kind = Validation::OutOfRange;
    v.message = "Error value must be in the range " + std::to_string(min) + " to " +
                std::to_string(max);
    return v;
  }
  // Loses nothing, as the value lies between two 32-bit bounds.
  v.value = static_cast<std::int32_t>(value);
  return v;
}

}  // namespace screen
