#include "app/credit_operations.h"

#include <optional>

#include "app/bbs_config.h"
#include "app/credit_pass.h"
#include "app/credit_rules.h"
#include "screen/kit.h"

namespace app {

namespace {

// Asks for the amount, then runs the pass with it. The prompt returns its default when the
// operator cancels, and the pass runs with that: only a prompt that could not be shown at
// all leaves the file alone.
void RunWithAmount(CreditOperation operation) {
  const std::optional<AmountPrompt> prompt = PromptFor(operation);
  if (!prompt) return;
  // Without a usable configuration no pass can run: say so before asking for an amount that
  // could never be used.
  if (!ConfigUsable()) {
    ShowNoConfigMessage();
    return;
  }
  const std::optional<std::int32_t> amount =
      screen::PromptNumber(AmountPromptCol, AmountPromptRow, prompt->label, prompt->title,
                           prompt->defaultAmount, AmountMin, AmountMax);
  if (!amount) {
    const BoxText box = NoAmountBox();
    screen::MessageBox(box.title, box.text);
    return;
  }
  CreditPass(CreditRule{operation, *amount});
}

}  // namespace

void FixZeroCredits() { CreditPass(CreditRule{CreditOperation::FixZero, 0}); }
void AddCredits() { RunWithAmount(CreditOperation::Add); }
void SubtractCredits() { RunWithAmount(CreditOperation::Subtract); }
void LimitCredits() { RunWithAmount(CreditOperation::Limit); }

}  // namespace app
