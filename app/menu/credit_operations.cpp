#include "app/menu/credit_operations.h"

#include <optional>

#include "app/bbs/bbs_config.h"
#include "app/journal/journal.h"
#include "app/menu/config_screen.h"
#include "app/menu/pass_screen.h"
#include "app/pass/credit_rules.h"
#include "app/pass/walk.h"
#include "screen/kit.h"

namespace app {

namespace {

// Checks that a pass could run, asks for the amount, then runs the pass with it. Only an
// accepted amount runs a pass: leaving the prompt any other way goes back to the menu with
// the file untouched.
void RunWithAmount(CreditOperation operation) {
  const std::optional<AmountPrompt> prompt = PromptFor(operation);
  if (!prompt) return;
  // Without a usable configuration no pass can run: say so before asking for an amount that
  // could never be used.
  if (!ConfigUsable()) {
    ShowNoConfigMessage();
    return;
  }
  // Nor for a users file that the pass could not use: it is located and tried for reading
  // and writing now, and closed again before the prompt. The pass opens and checks it anew.
  {
    const UsersFileLocation location = ResolveUsersFile();
    UsersFileOpen trial = OpenUsersFile(location);
    if (!trial.ok()) {
      ShowFailure(UsersFileBox(trial));
      return;
    }
    // Nor without a place for its undo journal, beside the file.
    const std::string problem = JournalFolderProblem(location.path, trial.fd.get());
    trial.fd.close();
    if (!problem.empty()) {
      const BoxText box = JournalFailureBox(screen::Cp437FromUtf8(problem));
      screen::MessageBox(box.title, box.text);
      return;
    }
  }
  const screen::PromptAnswer answer =
      screen::PromptNumber(AmountPromptCol, AmountPromptRow, prompt->label, prompt->title,
                           prompt->defaultAmount, AmountMin, AmountMax);
  switch (answer.outcome) {
    case screen::PromptAnswer::Outcome::Accepted: break;
    case screen::PromptAnswer::Outcome::Cancelled: return;
    case screen::PromptAnswer::Outcome::NotShown: {
      const BoxText box = NoAmountBox();
      screen::MessageBox(box.title, box.text);
      return;
    }
  }
  CreditPass(CreditRule{operation, answer.value});
}

}  // namespace

void FixZeroCredits() { CreditPass(CreditRule{CreditOperation::FixZero, 0}); }
void AddCredits() { RunWithAmount(CreditOperation::Add); }
void SubtractCredits() { RunWithAmount(CreditOperation::Subtract); }
void LimitCredits() { RunWithAmount(CreditOperation::Limit); }

}  // namespace app
