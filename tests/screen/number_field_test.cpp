/*
 * Checks how a number is typed and then judged, by feeding key codes to a NumberField one at a
 * time and comparing its text, cursor and reported result, and by passing finished strings to
 * ValidateNumber. The two stages apply different rules: the field admits characters such as '.'
 * and 'E', and the validator then rejects "1.5" or "1E3". NumberFieldWidth links them, giving the
 * number of cells that a range and its default need.
 */
#include "screen/number_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/terminal.h"

namespace screen {
namespace {

// A step of a script: a key, or a run of typed characters.
struct Typed {
  std::vector<int> keys;
  Typed(const char* text) {  // NOLINT: scripts read better with plain strings
    for (const char* c = text; *c != '\0'; ++c) keys.push_back(static_cast<unsigned char>(*c));
  }
  // Braces select the vector's list constructor: the result is one element equal to the key, not
  // that many zeros.
  Typed(int key) : keys{key} {}  // NOLINT
};

std::vector<FieldResult> Feed(NumberField& field, std::initializer_list<Typed> script) {
  std::vector<FieldResult> results;
  for (const Typed& t : script)
    for (int key : t.keys) results.push_back(field.key(key));
  return results;
}

struct EditCase {
  const char* what;
  const char* start;
  bool selected;
  // The backing array lives as long as the case because the struct is initialised as an aggregate.
  // A constructor taking the list would leave this member dangling after the initialiser ends.
  std::initializer_list<Typed> script;
  const char* text;
  int cursor;
};

// With "100" selected the cursor stands at 3; Left drops the selection and moves to 2, so '9'
// gives "1090" with the cursor at 3. In overtype, Ins, Home, Right and '9' on "123" replace the
// '2' and give "193".
TEST(NumberFieldEditing, KeysGiveTheTextAndCursor) {
  const EditCase cases[] = {
      {"typing replaces the pre-selected default", "100", true, {"2"}, "2", 1},
      {"and goes on after it", "100", true, {"250"}, "250", 3},
      {"Backspace clears a selection", "100", true, {KeyBackspace}, "", 0},
      {"Del clears a selection", "100", true, {KeyDel}, "", 0},
      {"End unselects and keeps the text", "100", true, {KeyEnd, "7"}, "1007", 4},
      {"Home unselects and goes to the start", "100", true, {KeyHome, "5"}, "5100", 1},
      {"Left unselects", "100", true, {KeyLeft, "9"}, "1090", 3},
      {"Right unselects", "100", true, {KeyRight, "9"}, "1009", 4},
      {"Ins keeps the selection", "100", true, {KeyIns, "3"}, "3", 1},
      {"insert in the middle", "123", false, {KeyHome, KeyRight, "9"}, "1923", 2},
      {"overtype in the middle", "123", false, {KeyIns, KeyHome, KeyRight, "9"}, "193", 2},
      {"overtype past the end appends", "12", false, {KeyIns, "34"}, "1234", 4},
      {"Ins twice is insert again", "123", false, {KeyIns, KeyIns, KeyHome, "9"}, "9123", 1},
      {"Backspace at the start does nothing", "12", false, {KeyHome, KeyBackspace}, "12", 0},
      {"Backspace deletes before the cursor", "123", false, {KeyLeft, KeyBackspace}, "13", 1},
      {"DEL byte is Backspace", "123", false, {127}, "12", 2},
      {"Del deletes at the cursor", "123", false, {KeyHome, KeyDel}, "23", 0},
      {"Del at the end does nothing", "123", false, {KeyDel}, "123", 3},
      {"Ctrl+E clears", "123", false, {KeyLeft, KeyCtrlE}, "", 0},
      {"Ctrl+E clears a selection", "100", true, {KeyCtrlE, "4"}, "4", 1},
      {"Left stops at the start", "12", false, {KeyLeft, KeyLeft, KeyLeft}, "12", 0},
      {"Right stops at the end", "12", false, {KeyHome, KeyRight, KeyRight, KeyRight}, "12", 2},
      {"all accepted characters", "", false, {"-1.E"}, "-1.E", 4},
      {"lower-case e", "", false, {"1e3"}, "1e3", 3},
      {"refused characters change nothing", "12", false, {"x+ ,/"}, "12", 2},
      {"a refused character keeps the selection", "100", true, {"a", "5"}, "5", 1},
      {"an empty default is not a selection", "", true, {"1", KeyHome, "2"}, "21", 1},
  };
  for (const EditCase& c : cases) {
    NumberField field(5, c.start, c.selected);
    Feed(field, c.script);
    EXPECT_EQ(field.text(), c.text) << c.what;
    EXPECT_EQ(field.cursor(), c.cursor) << c.what;
  }
}

TEST(NumberFieldEditing, WhatEachKindOfKeyReports) {
  NumberField field(5, "100", true);
  EXPECT_EQ(field.key('7'), FieldResult::Edited);
  // A character the field will not take is Refused, whereas a key it has no use for is NotHandled,
  // which lets the caller act on it.
  for (int refused : std::initializer_list<int>{'a', 'x', '+', ' ', '/', ':', 0xFA, 0x81})
    EXPECT_EQ(field.key(refused), FieldResult::Refused) << "char " << refused;
  for (int other : std::initializer_list<int>{KeyTab, int{KeyShiftTab}, int{KeyEnter}, int{KeyEsc}, int{KeyUp},
                    int{KeyDown}, KeyF1, KeyAltA, int{KeyPgUp}, int{KeyOther}, 1, 26})
    EXPECT_EQ(field.key(other), FieldResult::NotHandled) << "key " << other;
  EXPECT_EQ(field.text(), "7") << "keys that are not the field's change nothing";
}

TEST(NumberFieldEditing, FullFieldInInsertAndOvertype) {
  NumberField field(5, "", false);
  const std::vector<FieldResult> typed = Feed(field, {"12345"});
  EXPECT_EQ(typed, std::vector<FieldResult>(5, FieldResult::Edited));
  // Insert mode needs a free cell wherever the cursor is, so with five of five used it reports
  // Full at the end and at the start alike.
  EXPECT_EQ(field.key('6'), FieldResult::Full);
  EXPECT_EQ(field.text(), "12345");
  field.key(KeyHome);
  EXPECT_EQ(field.key('0'), FieldResult::Full) << "insert mode refuses anywhere in a full field";
  EXPECT_EQ(field.text(), "12345");

  field.key(KeyIns);
  EXPECT_EQ(field.key('9'), FieldResult::Edited) << "overtype replaces in a full field";
  EXPECT_EQ(field.text(), "92345");
  // Overtype needs a cell under the cursor instead: at position 0 there is one, but after End the
  // cursor is 5, past cells 0-4, and the result is NoRoom rather than Full.
  field.key(KeyEnd);
  EXPECT_EQ(field.key('8'), FieldResult::NoRoom) << "overtype past the last cell";
  EXPECT_EQ(field.text(), "92345");
  EXPECT_EQ(field.cursor(), 5);

  NumberField selectedFull(5, "99999", true);
  EXPECT_EQ(selectedFull.key('1'), FieldResult::Edited) << "a full selection is replaced";
  EXPECT_EQ(selectedFull.text(), "1");
}

TEST(NumberFieldEditing, DefaultLongerThanTheFieldIsCut) {
  NumberField field(3, "12345", true);
  EXPECT_EQ(field.text(), "123");
  EXPECT_EQ(field.cursor(), 3);
}

// The minus sign takes a cell, so -1000 needs 5 and INT32_MIN needs 11. The default counts even
// when it lies outside the range: 123456 asks for 6 cells although the maximum is 9.
TEST(NumberFieldWidth, LongestOfMinimumMaximumAndDefault) {
  EXPECT_EQ(NumberFieldWidth(0, 99999, 100), 5);
  EXPECT_EQ(NumberFieldWidth(0, 99999, 20000), 5);
  EXPECT_EQ(NumberFieldWidth(-1000, 50, 0), 5);
  EXPECT_EQ(NumberFieldWidth(0, 9, 123456), 6);
  EXPECT_EQ(NumberFieldWidth(INT32_MIN, INT32_MAX, 0), 11);
}

// Exponents and points are errors of form, so "1E3" is Invalid although 1000 would be in range.
// The twenty-digit text exceeds even 64 bits and still has to come out as OutOfRange instead of
// wrapping to some accepted value.
TEST(NumberValidation, Table) {
  const std::string range = "Error value must be in the range 0 to 99999";
  const std::string invalid = "Invalid number - make correction!";
  const struct {
    const char* text;
    Validation::Kind kind;
    std::int32_t value;
    std::string message;
  } cases[] = {
      {"", Validation::Accepted, 0, ""},
      {"0", Validation::Accepted, 0, ""},
      {"250", Validation::Accepted, 250, ""},
      {"00250", Validation::Accepted, 250, ""},
      {"99999", Validation::Accepted, 99999, ""},
      {"-0", Validation::Accepted, 0, ""},
      {"-5", Validation::OutOfRange, 0, range},
      {"-1", Validation::OutOfRange, 0, range},
      {"100000", Validation::OutOfRange, 0, range},
      {"99999999999999999999", Validation::OutOfRange, 0, range},
      {"-", Validation::Invalid, 0, invalid},
      {"--5", Validation::Invalid, 0, invalid},
      {"5-", Validation::Invalid, 0, invalid},
      {"1.5", Validation::Invalid, 0, invalid},
      {"1.", Validation::Invalid, 0, invalid},
      {".", Validation::Invalid, 0, invalid},
      {"1E3", Validation::Invalid, 0, invalid},
      {"1e3", Validation::Invalid, 0, invalid},
      {"E", Validation::Invalid, 0, invalid},
  };
  for (const auto& c : cases) {
    const Validation v = ValidateNumber(c.text, 0, 99999);
    EXPECT_EQ(v.kind, c.kind) << '"' << c.text << '"';
    EXPECT_EQ(v.message, c.message) << '"' << c.text << '"';
    if (c.kind == Validation::Accepted) {
      EXPECT_EQ(v.value, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(NumberValidation, RangeMessageWritesBothEndsInPlainDecimal) {
  EXPECT_EQ(ValidateNumber("0", -50, -1).message, "Error value must be in the range -50 to -1");
  EXPECT_EQ(ValidateNumber("5", 10, 2000000).message,
            "Error value must be in the range 10 to 2000000");
  // The magnitude 2147483648 is one more than INT32_MAX, so it fits only with its minus sign;
  // without it the same digits are out of range even for the widest limits.
  EXPECT_EQ(ValidateNumber("-2147483648", INT32_MIN, INT32_MAX).value, INT32_MIN);
  EXPECT_EQ(ValidateNumber("2147483648", INT32_MIN, INT32_MAX).kind, Validation::OutOfRange);
  EXPECT_EQ(ValidateNumber("", 5, 10).kind, Validation::Accepted)
      << "an empty field is 0 whatever the range";
}

}  // namespace
}  // namespace screen
