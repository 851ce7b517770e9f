// Makes the run's configuration point its users path at a folder of a test's own, as if
// CONFIG.RA had been read in full, so a credit pass finds USERS.BBS there.
#pragma once

#include <string>

#include "app/bbs/bbs_config.h"
#include "app/bbs/config_record.h"

inline void UseUsersFolder(const std::string& folder) {
  app::BbsConfigState config;
  app::SetLengthPrefixed(config.configRecord, app::UsersPathOffset, folder);
  config.bytesRead = app::ConfigRecordSize;
  config.usersPath = folder;
  app::SetBbsConfig(config);
}
