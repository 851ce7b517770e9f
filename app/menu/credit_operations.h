// The four bulk credit operations of the main menu. Each runs to completion (amount prompt
// where it has one, the pass, its summary, the key wait and the frame repaint) before it
// returns to the menu.
#pragma once

namespace app {

void FixZeroCredits();
void AddCredits();
void SubtractCredits();
void LimitCredits();

}  // namespace app
