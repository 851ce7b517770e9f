// The number prompt's one-line field editor and its validation. Pure: no terminal.
//
// The curses form library is not used for this field. Its pad character must be plain ASCII,
// so it cannot show the empty cells as middle dots (and drawing the dots into the field makes
// them part of the text); it never calls a field type's character check, so it cannot refuse
// a character with a beep as it is typed; and field_buffer is stale until validation, so the
// prompt could not read what is shown. What remains of the field is a few lines of editing,
// kept here where tests can reach every key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace screen {

// What a key did to the field, so the caller can sound or show what goes with it.
enum class FieldResult {
  Edited,      // text, cursor, mode or selection changed (or a key that moves nothing)
  Refused,     // a character the field does not take: error beep
  Full,        // insert mode and no room: short beep and the " Field Full " message
  NoRoom,      // overtype at the end of a full field: short beep
  NotHandled,  // not an editing key (Tab, Enter, Esc, ...): the prompt's business
};

class NumberField {
 public:
  // The text starts pre-selected when `selected`: the first character typed replaces it.
  NumberField(int width, std::string text, bool selected);

  FieldResult key(int key);

  const std::string& text() const { return text_; }
  int width() const { return width_; }
  int cursor() const { return cursor_; }  // 0..text().size(): where the next character goes
  bool selected() const { return selected_; }
  bool overtype() const { return overtype_; }
  void unselect() { selected_ = false; }
  // Ends the selection and puts the cursor at `position`, kept within the text.
  void moveTo(int position);

  // Whether the field takes this character at all.
  static bool Accepts(int ch);

 private:
  FieldResult type(char ch);

  int width_;
  std::string text_;
  int cursor_;
  bool selected_;
  bool overtype_ = false;
};

// The width the prompt gives its field: the longest of the minimum, the maximum and the
// default written in decimal, so every value the prompt can start with or accept fits.
int NumberFieldWidth(std::int32_t min, std::int32_t max, std::int32_t def);

struct Validation {
  enum Kind { Accepted, Invalid, OutOfRange } kind = Accepted;
  std::int32_t value = 0;  // when Accepted
  std::string message;     // the message box text otherwise
};

// An empty field is 0. Otherwise the text must be a whole number in decimal (an optional
// minus sign, then digits) within min..max.
Validation ValidateNumber(const std::string& text, std::int32_t min, std::int32_t max);

inline constexpr const char* ValidationErrorTitle = " Validation Error ";
inline constexpr const char* FieldFullTitle = " Field Full ";
inline constexpr const char* FieldFullText =
    "The field is full. Press Ins to change to overtype|mode or delete some characters.";

// The number prompt's own check of a typed number, for a face that takes the number as text:
// the value when the text is a whole decimal number (an optional minus sign, then digits)
// within min..max. An empty text is 0, as in the prompt's field.
struct NumberCheck {
  enum Kind { Accepted, NotWhole, OutOfRange } kind = Accepted;
  std::int32_t value = 0;  // when Accepted
};
NumberCheck CheckNumber(std::string_view text, std::int32_t min, std::int32_t max);

}  // namespace screen
