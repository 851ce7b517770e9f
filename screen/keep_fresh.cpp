// Keeping the screen fresh during long work. Console output is shown at most every few tens
// of milliseconds, and only when more output arrives: output followed by a long quiet stretch
// would stay unseen until the next write or wait. Work that can go quiet calls this between
// its steps.
#include "screen/kit.h"
#include "screen/terminal.h"

namespace screen {

void KeepScreenFresh() { PresentSoon(); }

}  // namespace screen
