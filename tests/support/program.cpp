#include "tests/support/program.h"

#include "tests/support/sample_bbs.h"

namespace test_support {

Options ProgramOptions(const std::string& ra) {
  Options options;
  options.argv = {ProgramPath()};
  options.Set("RA", ra);
  return options;
}

WaitResult StartOnMenu(Terminal& t, const Options& options, int timeout_ms) {
  if (!t.Start(options)) return {false, t.Error()};
  // The configuration lines stand for a second first.
  if (auto up = t.WaitForRow(24, PickHint(1), timeout_ms); !up) return up;
  return t.WaitStable(100);
}

}  // namespace test_support
