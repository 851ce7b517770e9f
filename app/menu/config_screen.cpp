// The screen half of the BBS configuration: the start-up lines and the messages about a
// configuration that cannot be used.
#include "app/menu/config_screen.h"

#include "app/bbs/bbs_config.h"
#include "app/bbs/file_system.h"
#include "app/text/message_text.h"
#include "screen/kit.h"

namespace app {

void ReadBbsConfig() {
  // A root run takes the rights of the BBS's account before CONFIG.RA is read, and keeps
  // them for the whole run (app/bbs/account_rights.h).
  SetBbsConfig(LoadProcessBbsConfig());
  const BbsConfigState& config = BbsConfig();

  // The values as stored: the name and the users path are code page 437 bytes from the file;
  // RA comes from the environment, in the host's UTF-8.
  screen::ClearOutputWindow();
  screen::WriteLine("       BBS NAME: " + config.bbsName);
  screen::WriteLine("    SYSTEM PATH: " + screen::Cp437FromUtf8(config.systemPath));
  screen::WriteLine("USERS FILE PATH: " + config.usersPath);
  screen::Pause(1000);
}

void ReportConfigProblem() {
  if (ConfigUsable()) return;
  screen::DiscardTypeAhead();  // keys typed during the start-up pause were not meant for it
  const std::string advice = ConfigAdvice(BbsConfig());
  screen::MessageBox(" CONFIGURATION ",
                     std::string(ConfigUnusableText) + "||" +
                         MessageBoxLines(screen::Cp437FromUtf8(ConfigProblem())) +
                         (advice.empty() ? std::string() : "||" + advice));
}

void ShowNoConfigMessage() {
  screen::DiscardTypeAhead();
  screen::MessageBox(" NO CONFIGURATION ",
                     "There is no usable BBS configuration, so the user file|"
                     "was not touched.||" +
                         MessageBoxLines(screen::Cp437FromUtf8(ConfigProblem())));
}

}  // namespace app
