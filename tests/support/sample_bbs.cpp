/*
 * Makes a sample BBS by running the generator in a fresh folder, which goes again with the object.
 * A failed step leaves its reason in error_, so a test checks Ok() before it uses the paths.
 */
#include "tests/support/sample_bbs.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/terminal.h"

namespace test_support {

const char* ProgramPath() { return USERCREDIT_BINARY; }
const char* SampleToolPath() { return SAMPLE_TOOL_BINARY; }

SampleBbs::SampleBbs(std::int64_t users, const std::string& parent) {
  std::string folder = parent;
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp && *tmp ? tmp : "/tmp";
  }
  std::string pattern = folder + "/usercredit-e2e-XXXXXX";
  // mkdtemp fills in the X's in place. On failure root_ stays empty, which tells the destructor
  // there is nothing to remove.
  if (!mkdtemp(pattern.data())) {
    error_ = "mkdtemp in " + folder + ": " + std::strerror(errno);
    return;
  }
  root_ = pattern;
  std::vector<std::string> argv = {SampleToolPath(), root_};
  if (users >= 0) {
    argv.push_back("--users");
    argv.push_back(std::to_string(users));
  }
  // A million users is a gigabyte to write.
  const int timeout_ms = FixtureTimeoutMs + static_cast<int>(std::max<std::int64_t>(users, 0) / 5);
  std::string output;
  // The deadline gains 1 ms for every five users: 1,000,000 users add 200,000 ms.
  auto status = RunToCompletion(argv, timeout_ms, &output);
  if (!status) {
    error_ = "the sample generator did not finish";
  } else if (!status->exited || status->code != 0) {
    error_ = "the sample generator failed (" + status->ToString() + "): " + output;
  } else if (!std::filesystem::exists(root_ + "/RA/CONFIG.RA") ||
             !std::filesystem::exists(UsersFile())) {
    error_ = "the sample generator wrote no RA/CONFIG.RA or RA/MSGBASE/USERS.BBS: " + output;
  }
}

SampleBbs::~SampleBbs() {
  if (!root_.empty()) {
    // The error_code overload reports a failed removal without throwing.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

}  // namespace test_support
