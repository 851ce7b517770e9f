// Maps the DOS paths stored in CONFIG.RA (and RA itself) onto the Linux file system. Pure:
// the directory tree and the environment come in through parameters, so the rule tests over
// a fake tree as well as a real one.
//
// The rule:
// - `\` and `/` both separate components; repeated separators count as one and a trailing one
//   is dropped. "." is skipped and ".." goes up one directory.
// - Each component names an existing entry with exactly that name, or else the one entry that
//   equals it ignoring ASCII case. Several case variants and no exact match is an error that
//   names them: never a guess.
// - A path with a drive letter ("C:\RA", and "C:RA" alike) is rooted at that drive's root: the
//   directory in USERCREDIT_DRIVE_<letter> when set, else the nearest directory, walking up
//   from the search start to "/", that holds the path's first name (by the case rule below).
//   The rest of the path is looked up there and only there: the walk stops at its first
//   match, so it can never wander into another tree that happens to hold the whole path.
// - A path that begins with a separator is first looked up as a Linux absolute path ("/srv/bbs"
//   is used as it stands, through the same case rule); only when nothing is there is it taken
//   as rooted at the current drive's root, as above.
// - Any other path is relative to the current directory.
// - Nothing is created: the mapping only finds what exists.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class DirectoryLister {
 public:
  virtual ~DirectoryLister() = default;
  // The names in dir, without "." and ".."; nullopt when dir cannot be read.
  virtual std::optional<std::vector<std::string>> List(const std::string& dir) = 0;
  // Whether an entry of exactly this path exists (following symbolic links).
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
};

// Environment lookup: the value of a variable, nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct DosPathContext {
  DirectoryLister& lister;
  EnvLookup env;             // empty: no variables are set
  std::string currentDir;    // absolute: base of relative paths
  std::string searchStart;   // absolute: where the walk up to a drive root begins
  char currentDrive = 'C';   // the drive of a path that starts with a separator
};

// How a found path was rooted, so that a face can tell the operator where a file came from.
struct PathOrigin {
  enum class Kind {
    None,           // the mapping stopped before it settled on a base directory
    LinuxPath,      // a leading separator, and the path exists from "/" as it stands
    Relative,       // no drive and no leading separator: from the current directory
    DriveVariable,  // rooted at the drive's root taken from USERCREDIT_DRIVE_<letter>
    DriveWalk,      // rooted at the drive's root the walk up from the search start settled on
  };
  Kind kind = Kind::None;
  char drive = 0;            // DriveVariable, DriveWalk: the drive letter
  std::string root;          // DriveVariable, DriveWalk: the drive's root; Relative: the base
  std::string searchStart;   // DriveWalk: where the walk began
};

struct MappedPath {
  std::string path;   // the Linux path found
  std::string error;  // empty when found; otherwise names the DOS path and where it looked
  // How the path was rooted; set on failure too once a base was settled on (a drive root
  // found by the walk whose rest is missing, say).
  PathOrigin origin;
  bool ok() const { return error.empty(); }
};

MappedPath MapDosPath(std::string_view dosPath, const DosPathContext& context);

struct DosPathParts {
  char drive = 0;        // upper-case letter, 0 when there is none
  bool leadingSeparator = false;
  std::vector<std::string> components;
};
DosPathParts SplitDosPath(std::string_view dosPath);

// The drive letter a path starts with (upper case), or 0.
char DriveLetterOf(std::string_view dosPath);
// "USERCREDIT_DRIVE_C" for 'C'.
std::string DriveVariable(char drive);

// name appended to a DOS path as it would be shown: after the separator dir already ends in,
// else after the one dir uses last ("/" for a Linux path, "\\" otherwise), so a path never
// shows a doubled or mixed separator. An empty dir gives "\\name", rooted as before.
std::string JoinDosPath(std::string_view dir, std::string_view name);

// Lexical helpers on absolute Linux paths.
std::string JoinPath(std::string_view dir, std::string_view name);
std::string ParentDirectory(std::string_view path);

}  // namespace app
