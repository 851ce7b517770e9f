/*
 * Keeps a mode's low twelve bits and zero-pads them: 0100640 gives "0640".
 */
#include "app/text/mode_text.h"

#include <cstdio>

namespace app {

std::string OctalModeText(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777u));
  return text;
}

}  // namespace app
