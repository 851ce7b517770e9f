// End-to-end harness: the shared pseudo-terminal (tests/support/terminal.h) with its waits
// as gtest assertions, so that a test writes ASSERT_TRUE(t.WaitForRow(...)) and a failure
// shows the screen. Everything else of the support library is used as it is.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "tests/support/deadlines.h"
#include "tests/support/program.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/terminal.h"
#include "tests/support/user_file.h"

namespace e2e {

using test_support::AnsiToDos;
using test_support::Cell;
using test_support::DefaultColour;
using test_support::DefaultTimeoutMs;
using test_support::DiffSnapshots;
using test_support::DosAttr;
using test_support::DosToAnsi;
using test_support::ExitStatus;
using test_support::FixtureTimeoutMs;
using test_support::Key;
using test_support::KeyBytes;
using test_support::KeyName;
using test_support::Options;
using test_support::PickHint;
using test_support::RgbColour;
using test_support::RunToCompletion;
using test_support::SampleBbs;
using test_support::Snapshot;

inline testing::AssertionResult Asserted(const test_support::WaitResult& result) {
  if (result) return testing::AssertionSuccess();
  return testing::AssertionFailure() << result.message;
}

class Terminal : public test_support::Terminal {
 public:
  using Base = test_support::Terminal;

  testing::AssertionResult WaitUntil(const std::function<bool()>& condition,
                                     const std::string& what, int timeout_ms = DefaultTimeoutMs) {
    return Asserted(Base::WaitUntil(condition, what, timeout_ms));
  }
  testing::AssertionResult WaitForRow(int row, std::string_view text,
                                      int timeout_ms = DefaultTimeoutMs) {
    return Asserted(Base::WaitForRow(row, text, timeout_ms));
  }
  testing::AssertionResult WaitForText(std::string_view text, int timeout_ms = DefaultTimeoutMs) {
    return Asserted(Base::WaitForText(text, timeout_ms));
  }
  testing::AssertionResult WaitStable(int quiet_ms = 150, int timeout_ms = DefaultTimeoutMs) {
    return Asserted(Base::WaitStable(quiet_ms, timeout_ms));
  }
  testing::AssertionResult WaitInputRead(int timeout_ms = DefaultTimeoutMs) {
    return Asserted(Base::WaitInputRead(timeout_ms));
  }
};

// usercredit on the BBS in ra, up to the main menu with pick 1's hint on row 24, drawn in full.
inline Options ProgramOptions(const std::string& ra) { return test_support::ProgramOptions(ra); }
inline testing::AssertionResult StartOnMenu(Terminal& t, const Options& options) {
  return Asserted(test_support::StartOnMenu(t, options));
}

}  // namespace e2e
