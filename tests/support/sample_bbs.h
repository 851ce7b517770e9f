// Sample BBSs made by the project's own generator, and the built programs' paths.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// The built usercredit and sample generator.
const char* ProgramPath();
const char* SampleToolPath();

// A fresh sample BBS in a new folder of its own: Root()/RA/CONFIG.RA and
// Root()/RA/MSGBASE/USERS.BBS. Removed again on destruction. Making it is a fixture's work,
// done before any wait of a test starts: its deadline grows with the number of users.
class SampleBbs {
 public:
  // users -1: the generator's default set. parent: the folder to make it in; empty: $TMPDIR,
  // else /tmp.
  explicit SampleBbs(std::int64_t users = -1, const std::string& parent = "");
  ~SampleBbs();
  SampleBbs(const SampleBbs&) = delete;
  SampleBbs& operator=(const SampleBbs&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const std::string& Root() const { return root_; }
  std::string Ra() const { return root_ + "/RA"; }  // the value for the RA variable
  std::string UsersFile() const { return root_ + "/RA/MSGBASE/USERS.BBS"; }

 private:
  std::string root_;
  std::string error_;
};

}  // namespace test_support
