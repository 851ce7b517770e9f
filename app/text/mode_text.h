// A file's permission bits as messages show them. Pure.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// The permission and special bits of mode in octal, four digits ("0640", "2770").
std::string OctalModeText(std::uint32_t mode);

}  // namespace app
