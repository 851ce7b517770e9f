// The words of a pass that every face says: how a users file is named, that it is in use or was
// replaced, and what a fault left in the file. Pure: inputs and results are plain text, ready
// for a box (app/menu/pass_screen.h) or for standard error (app/cli/command_line_text.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/bbs/bbs_config.h"
#include "app/pass/walk.h"

namespace app {

// The file as messages name it: "\"C:\RA\USERS.BBS\" (/srv/ra/USERS.BBS)".
std::string UsersFileName(const UsersFileLocation& location);
// The file is locked by another program: the whole message, for a box or for stderr.
std::string UsersFileInUseText(std::string_view file);
// The reason a users file whose owner has no write permission is refused, naming its mode:
// "it is read-only (mode 0444, r--r--r--): its owner may not write it". mode: st_mode.
std::string ReadOnlyModeText(std::uint32_t mode);
// The path came to name another file during the pass: the whole message.
std::string UsersFileReplacedText(std::string_view file, std::int64_t rewritten);

// What a fault says, for every face: what failed, naming the file and the record, and what
// that left in the file.
struct FaultWords {
  std::string what;   // without a final full stop: the system's reason follows it
  std::string after;  // whole sentences
};
FaultWords DescribeFault(const PassFault& fault, std::string_view file);
// The reason that follows FaultWords::what: the system's, or why a record was not written.
std::string FaultReason(const PassFault& fault);

}  // namespace app
