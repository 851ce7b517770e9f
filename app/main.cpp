// usercredit: bulk maintenance of the Credit field in a RemoteAccess user base.
#include <cstdio>
#include <cstring>

#include "app/bbs_config.h"
#include "app/main_menu.h"
#include "app/screen_frame.h"
#include "screen/kit.h"

namespace {

constexpr const char* Usage =
    "Usage: usercredit [--help | --version]\n"
    "\n"
    "Bulk maintenance of the Credit field of every user in a RemoteAccess user base\n"
    "(USERS.BBS): fix zero credits, add, subtract, or limit credits. The file is\n"
    "rewritten at once, without confirmation: keep a backup.\n"
    "\n"
    "It takes its settings only from the RA environment variable (the RemoteAccess\n"
    "system directory) and the CONFIG.RA found there. Run it without arguments in an\n"
    "80x25 or larger terminal.\n"
    "\n"
    "See usercredit(1) for keys, path mapping and terminal notes.\n";

// Refusing unknown arguments matters here: someone who types --dry-run expecting a preview
// must not get a real rewrite of the user base.
int HandleArguments(int argc, char** argv, bool& run) {
  run = false;
  if (argc == 1) {
    run = true;
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("usercredit %s\n", USERCREDIT_VERSION);
    return 0;
  }
  std::fprintf(stderr, "usercredit: unexpected argument '%s'\n\n", argv[1]);
  std::fputs(Usage, stderr);
  return 2;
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
  bool run = false;
  int status = HandleArguments(argc, argv, run);
  if (!run) return status;

  screen::Session session;
  StartUp();
  app::RunMainMenu();
  ShutDown();
  return 0;
}
