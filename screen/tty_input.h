// Inside the terminal layer: reading the terminal. The session starts and stops it; the
// display tells it whether mouse reports are wanted.
#pragma once

#include "screen/key_decoder.h"

namespace screen {

// Reads fd (the terminal, in the session's modes) through a KeyDecoder from now on.
void StartInput(int fd, const DecoderTiming& timing, bool utf8);
// Forgets the terminal and whatever of its input was read but not yet handed out.
void StopInput();
void SetMouseInput(bool on);
// Looks, without reading, whether the terminal is gone (hung up or in error); if so, raises
// the stop request as SIGHUP would. For waits that do not read the terminal.
void NoticeHangup();

}  // namespace screen
