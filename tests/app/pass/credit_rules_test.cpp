/*
 * Checks the credit rules on plain integers, with no user file involved. For an operation and its
 * amount, Selects says whether a credit is to be rewritten, and Apply then gives the new credit
 * with a flag for a result held at the end of the 32-bit range. SaturatingAdd and
 * SaturatingSubtract are tested on their own as well. The remaining tests fix the prompt that asks
 * for an amount and the summary lines built from the two counters of a pass. Each test runs a
 * table, and its failure messages name the operation or operands.
 */
#include "app/pass/credit_rules.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using app::CreditOperation;
using app::CreditRule;

// Rows sit on both ends of the range and one step inside them, where an off-by-one in the clamping
// would show.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Used only in failure messages. The switch has no default, so a compiler that warns about
// unhandled enumerators can point here when an operation is added.
const char* NameOf(CreditOperation op) {
  switch (op) {
    case CreditOperation::FixZero: return "FixZero";
    case CreditOperation::Add: return "Add";
    case CreditOperation::Subtract: return "Subtract";
    case CreditOperation::Limit: return "Limit";
  }
  // Reached only by a value outside the four cases; without it, control would run off the end of a
  // non-void function.
  return "?";
}

TEST(CreditRules, SelectionAndUpdateOfEachOperation) {
  const struct {
    CreditOperation op;
    std::int32_t amount;
    std::int32_t credit;
    // Selected does not mean that the credit changes: Add with amount 0 selects 42 and gives back
    // 42.
    bool selected;
    std::int32_t updated;  // only checked when selected
    // True when the exact result does not fit, not merely when it lands on an end: kMax - 1 plus 1
    // is kMax and stays false, while 2147483600 + 250 = 2147483850 is past 2147483647 and is true.
    // Limit bringing kMax down to 20000 is an ordinary update, so false.
    bool clamped;
  } cases[] = {
      // Zero or negative becomes 1; 1 or more is left alone.
      {CreditOperation::FixZero, 0, 1, false, 0, false},
      {CreditOperation::FixZero, 0, 2, false, 0, false},
      {CreditOperation::FixZero, 0, kMax, false, 0, false},
      {CreditOperation::FixZero, 0, 0, true, 1, false},
      {CreditOperation::FixZero, 0, -5, true, 1, false},
      {CreditOperation::FixZero, 0, kMin, true, 1, false},
      // The amount does not matter to FixZero.
      {CreditOperation::FixZero, 500, 100, false, 0, false},
      // Add and Subtract take every record, amount 0 included.
      {CreditOperation::Add, 250, -100, true, 150, false},
      {CreditOperation::Add, 250, 0, true, 250, false},
      {CreditOperation::Add, 250, 7, true, 257, false},
      {CreditOperation::Add, 0, 42, true, 42, false},
      {CreditOperation::Add, 250, 2147483600, true, kMax, true},
      {CreditOperation::Add, 99999, kMax, true, kMax, true},
      {CreditOperation::Add, 1, kMax - 1, true, kMax, false},
      {CreditOperation::Add, 100, kMin, true, kMin + 100, false},
      {CreditOperation::Subtract, 100, 30, true, -70, false},
      {CreditOperation::Subtract, 0, -9, true, -9, false},
      {CreditOperation::Subtract, 100, kMin + 50, true, kMin, true},
      {CreditOperation::Subtract, 99999, kMin, true, kMin, true},
      {CreditOperation::Subtract, 1, kMin + 1, true, kMin, false},
      {CreditOperation::Subtract, 100, kMax, true, kMax - 100, false},
      // Limit: only credits above the limit, compared signed; equal is left alone.
      {CreditOperation::Limit, 500, 500, false, 0, false},
      {CreditOperation::Limit, 500, 501, true, 500, false},
      {CreditOperation::Limit, 500, -3, false, 0, false},
      {CreditOperation::Limit, 500, kMin, false, 0, false},
      {CreditOperation::Limit, 0, 1, true, 0, false},
      {CreditOperation::Limit, 0, 0, false, 0, false},
      {CreditOperation::Limit, 20000, kMax, true, 20000, false},
  };
  for (const auto& c : cases) {
    const CreditRule rule{c.op, c.amount};
    // EXPECT lets the loop go on after a failure, so each message has to carry its own row.
    const std::string where = std::string(NameOf(c.op)) + " amount " + std::to_string(c.amount) +
                              " credit " + std::to_string(c.credit);
    EXPECT_EQ(app::Selects(rule, c.credit), c.selected) << where;
    // Goes by the expected flag, not by what Selects returned, so Apply is still checked when
    // Selects wrongly turns a credit down.
    if (!c.selected) continue;
    const app::CreditChange change = app::Apply(rule, c.credit);
    EXPECT_EQ(change.credit, c.updated) << where;
    EXPECT_EQ(change.clamped, c.clamped) << where;
  }
}

TEST(CreditRules, SaturatingArithmeticHoldsAtBothEndsAndSaysSo) {
  const struct {
    // One pair drives both functions. The order matters for the difference, which is a - b.
    std::int32_t a, b;
    std::int32_t sum;
    bool sumClamped;
    // The row kMin, kMin must give 0 unclamped, which rules out subtracting by adding -b, as -kMin
    // has no 32-bit value. At the low end, -1 - kMax is exactly kMin and not clamped; -2 - kMax is
    // one lower and is.
    std::int32_t difference;
    bool differenceClamped;
  } cases[] = {
      {0, 0, 0, false, 0, false},
      {kMax, 0, kMax, false, kMax, false},
      {kMin, 0, kMin, false, kMin, false},
      {kMax, 1, kMax, true, kMax - 1, false},
      {kMin, 1, kMin + 1, false, kMin, true},
      {kMax, kMax, kMax, true, 0, false},
      {kMin, kMin, kMin, true, 0, false},
      {-1, kMax, kMax - 1, false, kMin, false},
      {-2, kMax, kMax - 2, false, kMin, true},
      {2147483600, 250, kMax, true, 2147483350, false},
  };
  for (const auto& c : cases) {
    const app::CreditChange sum = app::SaturatingAdd(c.a, c.b);
    const app::CreditChange difference = app::SaturatingSubtract(c.a, c.b);
    EXPECT_EQ(sum.credit, c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(sum.clamped, c.sumClamped) << c.a << " + " << c.b;
    EXPECT_EQ(difference.credit, c.difference) << c.a << " - " << c.b;
    EXPECT_EQ(difference.clamped, c.differenceClamped) << c.a << " - " << c.b;
  }
}

TEST(CreditRules, PromptsOfTheOperations) {
  // Fix Zero ignores its amount, so there is nothing to ask and the optional is empty.
  EXPECT_FALSE(app::PromptFor(CreditOperation::FixZero).has_value());
  const struct {
    CreditOperation op;
    const char* label;
    const char* title;
    std::int32_t def;
  } cases[] = {
      {CreditOperation::Add, "ADD TO ALL USERS CREDIT", "AMOUNT", 100},
      {CreditOperation::Subtract, "LOWER ALL USER CREDITS", "AMOUNT", 100},
      {CreditOperation::Limit, "LIMIT USER CREDITS TO SET AMOUNT", "MAX CREDITS", 20000},
  };
  for (const auto& c : cases) {
    const auto prompt = app::PromptFor(c.op);
    // ASSERT, not EXPECT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(prompt.has_value()) << NameOf(c.op);
    EXPECT_EQ(prompt->label, c.label) << NameOf(c.op);
    EXPECT_EQ(prompt->title, c.title) << NameOf(c.op);
    EXPECT_EQ(prompt->defaultAmount, c.def) << NameOf(c.op);
  }
  EXPECT_EQ(app::AmountPromptCol, 20);
  EXPECT_EQ(app::AmountPromptRow, 10);
  // With amounts from 0 up, Add cannot lower a credit and Subtract cannot raise one. The upper
  // bound, 99999, is also the amount in two of the clamping rows above.
  EXPECT_EQ(app::AmountMin, 0);
  EXPECT_EQ(app::AmountMax, 99999);
}

TEST(CreditRules, SummaryLinesOfEachOperation) {
  const struct {
    CreditOperation op;
    // 64 bits wide, because the last row counts 5000000000 users, more than 32 bits can hold.
    std::int64_t total, changed;
    // Fix Zero's third line is total less changed: 12 - 3 = 9. Add and Subtract take every record,
    // so a changed count would only repeat the total, and they give one line.
    std::vector<std::string> lines;
  } cases[] = {
      {CreditOperation::FixZero, 12, 3,
       {"12 Total users", "3 Users with less than 1 credit ", "9 Users with credit balance"}},
      {CreditOperation::FixZero, 0, 0,
       {"0 Total users", "0 Users with less than 1 credit ", "0 Users with credit balance"}},
      {CreditOperation::FixZero, 5, 0,
       {"5 Total users", "0 Users with less than 1 credit ", "5 Users with credit balance"}},
      {CreditOperation::Add, 3, 3, {"3 Total users"}},
      {CreditOperation::Add, 0, 0, {"0 Total users"}},
      {CreditOperation::Subtract, 7, 7, {"7 Total users"}},
      {CreditOperation::Limit, 3, 1, {"3 Total users", "1 Users had credit reduced"}},
      {CreditOperation::Limit, 3, 0, {"3 Total users", "0 Users had credit reduced"}},
      // Beyond the 16 bits that the counters once had: never a wrapped number.
      {CreditOperation::Add, 40000, 40000, {"40000 Total users"}},
      {CreditOperation::FixZero, 100000, 70000,
       {"100000 Total users", "70000 Users with less than 1 credit ",
        "30000 Users with credit balance"}},
      {CreditOperation::Limit, 5000000000, 4000000000,
       {"5000000000 Total users", "4000000000 Users had credit reduced"}},
  };
  for (const auto& c : cases) {
    // Compares whole vectors, so the number of lines, their order and the exact text count,
    // including the space that ends the "less than 1 credit " line.
    EXPECT_EQ(app::SummaryLines(c.op, c.total, c.changed), c.lines)
        << NameOf(c.op) << " total " << c.total << " changed " << c.changed;
  }
}

}  // namespace
