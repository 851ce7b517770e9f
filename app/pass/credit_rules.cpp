/*
 * Answers each question about an operation with a switch over its enum, and a fallback after the
 * switch covers a value outside it. Selects and Apply belong together: Apply does not test the
 * credit, so under Limit it would raise a lower credit to the amount if Selects were not asked
 * first. Add and Subtract get their results through Saturated, which also reports clamping.
 */
#include "app/pass/credit_rules.h"

#include <limits>

namespace app {

namespace {

// 2147483600 plus 100 is held at 2147483647 with clamped true; a result exactly on a limit is not
// clamped.
CreditChange Saturated(std::int64_t exact) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  if (exact > hi) return {static_cast<std::int32_t>(hi), true};
  if (exact < lo) return {static_cast<std::int32_t>(lo), true};
  return {static_cast<std::int32_t>(exact), false};
}

}  // namespace

// Both operands fit in 32 bits, so their exact sum or difference fits in 64.
CreditChange SaturatingAdd(std::int32_t credit, std::int32_t amount) {
  return Saturated(std::int64_t{credit} + amount);
}

// Subtracts in 64 bits rather than adding a negated amount, since the lowest 32-bit value has no
// 32-bit negation.
CreditChange SaturatingSubtract(std::int32_t credit, std::int32_t amount) {
  return Saturated(std::int64_t{credit} - amount);
}

// With a Limit of 20000, 20001 is selected and 20000 is left alone.
bool Selects(const CreditRule& rule, std::int32_t credit) {
  switch (rule.operation) {
    case CreditOperation::FixZero: return credit < 1;
    case CreditOperation::Add:
    case CreditOperation::Subtract: return true;  // an amount of 0 still rewrites every record
    case CreditOperation::Limit: return credit > rule.amount;
  }
  return false;
}

CreditChange Apply(const CreditRule& rule, std::int32_t credit) {
  switch (rule.operation) {
    case CreditOperation::FixZero: return {1, false};
    case CreditOperation::Add: return SaturatingAdd(credit, rule.amount);
    case CreditOperation::Subtract: return SaturatingSubtract(credit, rule.amount);
    case CreditOperation::Limit: return {rule.amount, false};
  }
  return {credit, false};
}

std::optional<AmountPrompt> PromptFor(CreditOperation operation) {
  switch (operation) {
    case CreditOperation::FixZero: return std::nullopt;
    case CreditOperation::Add: return AmountPrompt{"ADD TO ALL USERS CREDIT", "AMOUNT", 100};
    case CreditOperation::Subtract: return AmountPrompt{"LOWER ALL USER CREDITS", "AMOUNT", 100};
    case CreditOperation::Limit:
      return AmountPrompt{"LIMIT USER CREDITS TO SET AMOUNT", "MAX CREDITS", 20000};
  }
  return std::nullopt;
}

// changed must not exceed total, or the FixZero balance goes negative: 10 and 3 give 7. Add and
// Subtract ignore it because they select every record.
std::vector<std::string> SummaryLines(CreditOperation operation, std::int64_t total,
                                      std::int64_t changed) {
  const std::string totalLine = std::to_string(total) + " Total users";
  switch (operation) {
    case CreditOperation::FixZero:
      // The blank after "credit" belongs to the line.
      return {totalLine, std::to_string(changed) + " Users with less than 1 credit ",
              std::to_string(total - changed) + " Users with credit balance"};
    case CreditOperation::Add:
    case CreditOperation::Subtract: return {totalLine};
    case CreditOperation::Limit:
      return {totalLine, std::to_string(changed) + " Users had credit reduced"};
  }
  return {totalLine};
}

}  // namespace app
