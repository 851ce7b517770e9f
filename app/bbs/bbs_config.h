// The BBS configuration of this run: RA, the CONFIG.RA record read once at start-up, and the
// USERS.BBS that its users path leads to. No terminal: the start-up lines and the boxes about a
// configuration that cannot be used are the menu's (app/menu/config_screen.h).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/bbs/config_record.h"
#include "app/bbs/dos_path.h"
#include "app/bbs/file_system.h"

namespace app {

// What start-up found. Filled once; unchanged for the rest of the run.
struct BbsConfigState {
  ConfigRecord configRecord{};  // the first 6331 bytes; bytes that could not be read stay zero
  std::size_t bytesRead = 0;    // how many of them the file gave
  std::string systemPath;       // RA exactly as found (UTF-8 from the environment); empty if unset
  std::string bbsName;          // code page 437, at most 32 characters
  std::string usersPath;        // code page 437 as stored, e.g. "C:\RA\MSGBASE\"
  std::string configFile;       // the Linux path CONFIG.RA was mapped to, when it was found
  PathOrigin configOrigin;      // how that path was found
  std::string error;            // empty when the configuration is usable; otherwise the file
                                // (or where the search looked) and the reason, UTF-8
  bool stoppedOnTheWay = false; // the account rule refused a step on the way to CONFIG.RA, or
                                // the account the run acts as could not take one: RA is right
  bool ok() const { return error.empty(); }
};

// The DOS path of the configuration file: SystemPath joined with "Config.ra" (JoinDosPath:
// "/srv/bbs/RA/Config.ra", "C:\RA\Config.ra", never a doubled or mixed separator).
std::string ConfigDosPath(const std::string& systemPath);

// Asked with the Linux path of a file of the BBS right before it is opened: empty to go on,
// otherwise why the file is not to be opened (the account rule, app/bbs/account_rights.h).
using BeforeOpen = std::function<std::string(const std::string& path)>;

// Finds and reads CONFIG.RA without touching the screen. ra is the value of RA (nullopt when
// unset); relative paths and the walk to a drive root start at currentDir. CONFIG.RA is
// opened read-only: it is never written. beforeOpen, when given, is asked first; its refusal
// becomes the error, naming nothing more.
// open opens the file found (OpenExistingReadOnly when not given).
using ConfigOpener = std::function<OpenResult(const std::string& path)>;
BbsConfigState LoadBbsConfig(const std::optional<std::string>& ra, const EnvLookup& env,
                             DirectoryLister& lister, const std::string& currentDir,
                             const BeforeOpen& beforeOpen = {}, const ConfigOpener& open = {});

struct UsersFileLocation {
  std::string dosPath;  // UsersPath joined with "USERS.BBS" (JoinDosPath), code page 437
  std::string path;     // the Linux path found
  std::string error;    // empty when found; otherwise names the DOS path and where it looked
  PathOrigin origin;    // how path was found
  bool ok() const { return error.empty(); }
};

// Maps UsersPath + "\USERS.BBS" of a loaded configuration. The walk to a drive root starts at
// the directory that holds CONFIG.RA.
UsersFileLocation MapUsersFile(const BbsConfigState& config, const EnvLookup& env,
                               DirectoryLister& lister, const std::string& currentDir);

// ---------------------------------------------------------------------------------------------
// The run's configuration.

// The real environment, file system and current directory, with the account rule asked at
// every step the mapping looks at (WalkingLister) and before CONFIG.RA is read: a root run
// takes the rights of the account that controls it at the first such step. What stopped the
// mapping there (a refusal, a step the account may not take) is the error, in the words of
// the walk to the file itself.
BbsConfigState LoadProcessBbsConfig();
// The users file of config mapped with the real system, with the account rule asked at every
// step the mapping looks at and for the file found:
// on return a file that was found may be opened with the rights the process has then. A
// refusal is the error (the file, its owner and why).
UsersFileLocation LocateUsersFile(const BbsConfigState& config);

// Replaces the run's configuration (ReadBbsConfig does this; tests may too).
void SetBbsConfig(BbsConfigState config);
const BbsConfigState& BbsConfig();

bool ConfigUsable();
const std::string& ConfigProblem();

// UsersPath + "\USERS.BBS" through the mapping, with the real environment, file system and
// current directory, and the account rule (LocateUsersFile of the run's configuration).
// Called by a credit pass before it opens the file. The error text is UTF-8
// (screen::Cp437FromUtf8 makes it displayable; app::MessageBoxLines wraps it).
UsersFileLocation ResolveUsersFile();

// The environment of this process, for the mapping.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// The words of the configuration messages, shared by the menu's boxes and the command line.
inline constexpr std::string_view ConfigUnusableText =
    "The BBS configuration (CONFIG.RA) cannot be used:";
inline constexpr std::string_view ConfigAdviceText =
    "Set RA to the RemoteAccess system directory.";
// The advice for a configuration that cannot be used: ConfigAdviceText where RA led to no
// CONFIG.RA; empty where it did (the file is damaged, or refused, or cannot be reached: RA was
// right, and the error says what is wrong).
std::string ConfigAdvice(const BbsConfigState& config);

}  // namespace app
