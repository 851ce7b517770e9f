// The four bulk credit operations as data: which records each one changes, what it makes of
// their Credit, the amount prompt it shows and the summary lines it ends with. Pure: no
// terminal, no files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class CreditOperation { FixZero, Add, Subtract, Limit };

// A new Credit and whether it had to be held at a limit of the signed 32-bit field.
struct CreditChange {
  std::int32_t credit = 0;
  bool clamped = false;
};

// Credit arithmetic saturates instead of wrapping: a sysop adding to a rich account must
// never see it turn into a debt. clamped says the exact result did not fit.
CreditChange SaturatingAdd(std::int32_t credit, std::int32_t amount);
CreditChange SaturatingSubtract(std::int32_t credit, std::int32_t amount);

// One operation with its amount, fixed for the whole pass. FixZero ignores the amount.
struct CreditRule {
  CreditOperation operation = CreditOperation::FixZero;
  std::int32_t amount = 0;
};

// The selection rule: whether a record holding this Credit is listed and rewritten.
// Comparisons are on the signed value.
bool Selects(const CreditRule& rule, std::int32_t credit);
// The update of a selected record's Credit.
CreditChange Apply(const CreditRule& rule, std::int32_t credit);

// The amount prompt of an operation: where it opens and what it accepts are the same for all.
inline constexpr int AmountPromptCol = 20;
inline constexpr int AmountPromptRow = 10;
inline constexpr std::int32_t AmountMin = 0;
inline constexpr std::int32_t AmountMax = 99999;

struct AmountPrompt {
  std::string_view label;
  std::string_view title;
  std::int32_t defaultAmount = 0;
};

// nullopt for FixZero, which starts its pass at once.
std::optional<AmountPrompt> PromptFor(CreditOperation operation);

// The lines an operation writes once its pass is over, in order. Counts are held in 64 bits
// so a large user base never shows a wrapped number.
std::vector<std::string> SummaryLines(CreditOperation operation, std::int64_t total,
                                      std::int64_t changed);

}  // namespace app
