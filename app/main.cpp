// usercredit: bulk maintenance of the Credit field in a RemoteAccess user base.
#include <fcntl.h>
#include <unistd.h>

#include "app/cli/command_line.h"
#include "app/menu/config_screen.h"
#include "app/menu/main_menu.h"
#include "app/menu/screen_frame.h"
#include "screen/kit.h"

namespace {

// A descriptor 0, 1 or 2 that the caller left closed would be handed out by the next open:
// USERS.BBS could become standard output and take the listing, or standard error and take a
// message. /dev/null fills the gap before anything is opened. Standard output gets it open
// for reading only, as coreutils' programs do (gnulib's stdopen): every write to it still
// fails as on the closed descriptor, with EBADF, so `usercredit history >&-` says that its
// output was lost instead of ending as if it had been read. Messages on a closed standard
// error have nowhere to go in any case.
void FillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int null = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

void StartUp() {
  screen::OutputWindow(1, 1, screen::ScreenCols, screen::ScreenRows);
  screen::ClearOutputWindow();
  app::ReadBbsConfig();
  app::DrawScreenFrame();
  app::SetUpMainMenu();
  screen::MouseCursor(true);
  // After the mouse is on, so that a click on the box's OK works.
  app::ReportConfigProblem();
}

void ShutDown() {
  screen::MouseCursor(false);
  screen::OutputWindow(1, 1, screen::ScreenCols, screen::ScreenRows);
  screen::ClearOutputWindow();
}

}  // namespace

int main(int argc, char** argv) {
  FillClosedStandardDescriptors();
  // Anything but no arguments at all is the command line, which never starts the screen:
  // someone who types --dry-run expecting a preview must never get the menu, let alone a
  // rewrite.
  const app::ParsedCommandLine parsed = app::ParseCommandLine(argc, argv);
  if (parsed.action != app::ParsedCommandLine::Action::Menu) {
    return app::RunCommandLine(parsed, USERCREDIT_VERSION);
  }

  screen::Session session;
  StartUp();
  app::RunMainMenu();
  ShutDown();
  return 0;
}
