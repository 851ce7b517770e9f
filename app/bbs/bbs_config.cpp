// The terminal-free half of the BBS configuration: finding and reading CONFIG.RA, mapping the
// users file, and the run-wide state. The screen half is app/menu/config_screen.cpp.
#include <cstdlib>
#include <string>
#include <utility>

#include "app/bbs/bbs_config.h"
#include "app/bbs/account_rights.h"
#include "app/bbs/file_system.h"
#include "app/bbs/walking_lister.h"

namespace app {

namespace {

// Built on first use. Until SetBbsConfig stores a loaded configuration, this is a default one
// whose empty error makes ConfigUsable() true, so the load has to be stored before anything asks.
BbsConfigState& State() {
  static BbsConfigState state;
  return state;
}

// A step of the mapping's look-ups that the account the run acts as may not take, said as the
// open of a file there says it; empty when there was none, or the run acts as itself.
std::string DeniedText(const WalkingLister& lister) {
  // Also empty inside an OwnIdsScope, because ActingForAnotherAccount is false while one is open.
  if (!lister.denied() || !ActingForAnotherAccount()) return {};
  const WalkingLister::Denied& denied = *lister.denied();
  return denied.path + ": " + denied.reason + CannotReachText(denied.folder);
}

// The drive a path without a letter of its own is on: RA's, when RA names one, as DOS's
// current drive would usually be the BBS's own; C: otherwise.
char CurrentDrive(const std::string& systemPath) {
  const char drive = DriveLetterOf(systemPath);
  return drive != 0 ? drive : 'C';
}

}  // namespace

std::string ConfigDosPath(const std::string& systemPath) {
  return JoinDosPath(systemPath, "Config.ra");
}

BbsConfigState LoadBbsConfig(const std::optional<std::string>& ra, const EnvLookup& env,
                             DirectoryLister& lister, const std::string& currentDir,
                             const BeforeOpen& beforeOpen, const ConfigOpener& open) {
  BbsConfigState config;
  // Unset and empty RA look the same from here on; only ra still tells them apart, for the wording
  // of a failed mapping below.
  config.systemPath = ra.value_or(std::string());

  const std::string dosPath = ConfigDosPath(config.systemPath);
  const DosPathContext context{lister, env, currentDir, currentDir,
                               CurrentDrive(config.systemPath)};
  const MappedPath mapped = MapDosPath(dosPath, context);
  if (!mapped.ok()) {
    if (!ra) {
      config.error = "RA is not set, and " + mapped.error;
    } else if (ra->empty()) {
      config.error = "RA is empty, and " + mapped.error;
    } else {
      config.error = mapped.error;
    }
    return config;
  }
  // Set before the refusal, open and read checks, so a failure in any of them still leaves
  // configFile filled. LoadProcessBbsConfig and ConfigAdvice take an empty configFile to mean that
  // RA led to no file.
  config.configFile = mapped.path;
  config.configOrigin = mapped.origin;
  if (beforeOpen) {
    if (std::string refusal = beforeOpen(mapped.path); !refusal.empty()) {
      config.error = std::move(refusal);
      return config;
    }
  }

  OpenResult opened = open ? open(mapped.path) : OpenExistingReadOnly(mapped.path);
  if (!opened.ok()) {
    config.error = mapped.path + ": " + opened.error;
    return config;
  }
  const ReadResult read =
      ReadFully(opened.fd.get(), config.configRecord.data(), config.configRecord.size());
  config.bytesRead = read.bytes;
  opened.fd.reset();

  // Both fields are taken even from a short read, bounded by bytesRead. With 1000 bytes read, a
  // users path of length 4 (length byte at 995, text at 996 to 999) is returned, one of length 5
  // comes back empty, and so does the name at 1258.
  config.usersPath = ConfigUsersPath(config.configRecord, config.bytesRead);
  config.bbsName = ConfigBbsName(config.configRecord, config.bytesRead);
  // The read error is tested first: a read that failed part way also leaves bytesRead low and
  // would otherwise be reported as a damaged file.
  if (!read.ok()) {
    config.error = mapped.path + ": " + read.error;
  } else if (config.bytesRead < ConfigRecordSize) {
    config.error = mapped.path + ": " + std::to_string(config.bytesRead) +
                   " bytes long, shorter than " + std::to_string(ConfigRecordSize) +
                   " bytes: the file is damaged";
  }
  return config;
}

UsersFileLocation MapUsersFile(const BbsConfigState& config, const EnvLookup& env,
                               DirectoryLister& lister, const std::string& currentDir) {
  UsersFileLocation location;
  // Filled before the configuration is checked, so the DOS path is there for messages even when
  // the location fails.
  location.dosPath =
      JoinDosPath(ConfigUsersPath(config.configRecord, config.bytesRead), "USERS.BBS");
  if (!config.ok()) {
    location.error = "no usable BBS configuration: " + config.error;
    return location;
  }
  // For /srv/bbs/RA/CONFIG.RA the walk to a drive root starts at /srv/bbs/RA. The current
  // directory serves only a configuration that carries no file path.
  std::string start = config.configFile.empty() ? currentDir : ParentDirectory(config.configFile);
  const DosPathContext context{lister, env, currentDir, std::move(start),
                               CurrentDrive(config.systemPath)};
  MappedPath mapped = MapDosPath(location.dosPath, context);
  location.path = std::move(mapped.path);
  location.error = std::move(mapped.error);
  location.origin = std::move(mapped.origin);
  return location;
}

void SetBbsConfig(BbsConfigState config) { State() = std::move(config); }
const BbsConfigState& BbsConfig() { return State(); }

bool ConfigUsable() { return State().ok(); }
const std::string& ConfigProblem() { return State().error; }

// Keeps unset (nullopt) apart from set but empty, which LoadBbsConfig reports differently. The
// value is copied because a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

BbsConfigState LoadProcessBbsConfig() {
  WalkingLister lister(DecideStep);
  const auto open = [](const std::string& path) { return OpenBbsFile(path, false); };
  // The rule is asked during the mapping, by ActForOwnerOf before the open, and again in the walk
  // of OpenBbsFile that yields the descriptor. Whichever step switches the account first binds the
  // later ones.
  BbsConfigState config = LoadBbsConfig(ProcessEnvironment("RA"), ProcessEnvironment, lister,
                                        CurrentDirectory(), ActForOwnerOf, open);
  // The mapping found nothing because it was stopped on the way.
  if (config.configFile.empty()) {
    // A refusal by the rule wins over a step the account could not take; either replaces the
    // mapping's own error.
    std::string stop = lister.refusal().empty() ? DeniedText(lister) : lister.refusal();
    if (!stop.empty()) {
      config.error = std::move(stop);
      config.stoppedOnTheWay = true;
    }
  }
  return config;
}

// May switch the process's effective ids as a side effect, and they stay switched after the
// return.
UsersFileLocation LocateUsersFile(const BbsConfigState& config) {
  WalkingLister lister(DecideStep);
  UsersFileLocation location =
      MapUsersFile(config, ProcessEnvironment, lister, CurrentDirectory());
  // With an unusable configuration MapUsersFile returns before any look-up, so its own error
  // stands.
  if (!location.ok() && config.ok()) {
    if (!lister.refusal().empty()) {
      location.error = lister.refusal();
    } else if (std::string denied = DeniedText(lister); !denied.empty()) {
      location.error = "\"" + location.dosPath + "\": " + denied;
    }
  }
  if (location.ok()) {
    // On a refusal path and origin stay filled, so callers must test ok() before using path.
    if (std::string refusal = ActForOwnerOf(location.path); !refusal.empty()) {
      location.error = std::move(refusal);
    }
  }
  return location;
}

// Maps afresh on each call; nothing is cached.
UsersFileLocation ResolveUsersFile() { return LocateUsersFile(State()); }

std::string ConfigAdvice(const BbsConfigState& config) {
  return config.configFile.empty() && !config.stoppedOnTheWay ? std::string(ConfigAdviceText)
                                                               : std::string();
}

}  // namespace app
