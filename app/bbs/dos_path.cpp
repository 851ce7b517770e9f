#include "app/bbs/dos_path.h"

#include <algorithm>
#include <cstddef>

namespace app {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only ASCII letters fold, as DOS's own comparison did for the names a BBS uses; bytes of
// 128 and above must match exactly.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

std::string ListOfNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (i + 1 == names.size()) ? " and " : ", ";
    out += Quoted(names[i]);
  }
  return out;
}

enum class Outcome { Found, Missing, Ambiguous, NotDirectory, Unreadable };

struct Resolution {
  Outcome outcome = Outcome::Found;
  std::string path;        // Found: the file; otherwise the directory where it stopped
  std::size_t matched = 0; // components matched before stopping
  std::string component;   // the component that failed
  std::vector<std::string> variants;  // Ambiguous: the entries that differ only in case
};

Resolution ResolveFrom(const std::string& base, const std::vector<std::string>& components,
                       DirectoryLister& lister) {
  Resolution r;
  std::string current = base;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& name = components[i];
    const bool last = i + 1 == components.size();
    std::string next;
    if (name == ".") {
      next = current;
    } else if (name == "..") {
      next = ParentDirectory(current);
    } else if (lister.Exists(JoinPath(current, name))) {
      next = JoinPath(current, name);
    } else {
      auto entries = lister.List(current);
      if (!entries) {
        r.outcome = Outcome::Unreadable;
        r.path = current;
        r.matched = i;
        r.component = name;
        return r;
      }
      std::vector<std::string> variants;
      for (const auto& entry : *entries) {
        if (EqualIgnoringAsciiCase(entry, name)) variants.push_back(entry);
      }
      if (variants.empty()) {
        r.outcome = Outcome::Missing;
        r.path = current;
        r.matched = i;
        r.component = name;
        return r;
      }
      if (variants.size() > 1) {
        std::sort(variants.begin(), variants.end());
        r.outcome = Outcome::Ambiguous;
        r.path = current;
        r.matched = i;
        r.component = name;
        r.variants = std::move(variants);
        return r;
      }
      next = JoinPath(current, variants.front());
    }
    if (!last && !lister.IsDirectory(next)) {
      r.outcome = Outcome::NotDirectory;
      r.path = next;
      r.matched = i + 1;
      r.component = name;
      return r;
    }
    current = std::move(next);
  }
  r.path = std::move(current);
  r.matched = components.size();
  return r;
}

// Why one resolution stopped, without the DOS path in front.
std::string Reason(const Resolution& r) {
  switch (r.outcome) {
    case Outcome::Found:
      return {};
    case Outcome::Missing:
      return "no " + Quoted(r.component) + " in " + r.path;
    case Outcome::Unreadable:
      return "no " + Quoted(r.component) + " in " + r.path + " (it could not be read)";
    case Outcome::NotDirectory:
      return r.path + " is not a directory";
    case Outcome::Ambiguous:
      return r.path + " holds " + ListOfNames(r.variants) + ", which differ only in case";
  }
  return {};
}

PathOrigin LinuxRoot() { return {PathOrigin::Kind::LinuxPath, 0, "/", {}}; }

MappedPath Found(std::string path, PathOrigin origin) {
  return MappedPath{std::move(path), {}, std::move(origin)};
}

MappedPath Failed(std::string_view dosPath, const std::string& why, PathOrigin origin = {}) {
  return MappedPath{{}, Quoted(dosPath) + ": " + why, std::move(origin)};
}

// An absolute form of a Linux path, with "." and ".." taken out lexically, so that a drive
// root such as USERCREDIT_DRIVE_C=. names the same directory in every message.
std::string Absolute(const std::string& path, const std::string& currentDir) {
  const std::string full = (!path.empty() && path.front() == '/') ? path : JoinPath(currentDir, path);
  std::string out = "/";
  std::size_t i = 0;
  while (i < full.size()) {
    while (i < full.size() && full[i] == '/') ++i;
    std::size_t end = full.find('/', i);
    if (end == std::string::npos) end = full.size();
    const std::string_view part(full.data() + i, end - i);
    if (part == "..") {
      out = ParentDirectory(out);
    } else if (!part.empty() && part != ".") {
      out = JoinPath(out, part);
    }
    i = end;
  }
  return out;
}

// What the drive-root rule made of a path: the variable's directory when set, else the walk.
struct DriveSearch {
  bool found = false;
  bool final = false;   // an error no other reading of the path may stand in for
  std::string path;     // found: the file
  PathOrigin origin;    // the drive root settled on, if any, and how
  std::string failure;  // not found: why, naming where it looked, without the DOS path
  std::size_t matched = 0;  // components matched below the root before it stopped
};

DriveSearch FromDriveRoot(char drive, const std::vector<std::string>& components,
                          const DosPathContext& context) {
  DriveSearch search;
  const std::string letter = std::string(1, drive) + ":";
  const std::string variable = DriveVariable(drive);
  std::optional<std::string> setting;
  if (context.env) setting = context.env(variable);
  if (setting && !setting->empty()) {
    const std::string root = Absolute(*setting, context.currentDir);
    if (!context.lister.IsDirectory(root)) {
      search.final = true;
      search.failure = letter + " is set to " + root + " by " + variable + ", which is not a directory";
      return search;
    }
    search.origin = {PathOrigin::Kind::DriveVariable, drive, root, {}};
    Resolution r = ResolveFrom(root, components, context.lister);
    if (r.outcome == Outcome::Found) {
      search.found = true;
      search.path = std::move(r.path);
    } else {
      search.failure = Reason(r) + " (drive " + letter + " is " + root + ", from " + variable + ")";
      search.matched = r.matched;
    }
    return search;
  }

  // No setting: the nearest directory, from the search start up to "/", that holds the first
  // name. The walk stops there whatever the rest of the path finds: a directory further up
  // that holds the whole path is most likely another BBS's tree, and rewriting its user base
  // would be far worse than a message saying where the path broke off.
  const std::string start = context.searchStart.empty() ? context.currentDir : context.searchStart;
  if (components.empty()) {
    search.found = true;
    search.path = start;
    search.origin = {PathOrigin::Kind::DriveWalk, drive, start, start};
    return search;
  }
  const std::string& first = components.front();
  for (std::string candidate = start;;) {
    const Resolution holds = ResolveFrom(candidate, {first}, context.lister);
    if (holds.outcome == Outcome::Ambiguous) {
      search.final = true;
      search.failure = Reason(holds) + " (looking for the root of drive " + letter + "; " +
                       variable + " is not set)";
      return search;
    }
    if (holds.outcome == Outcome::Found) {
      search.origin = {PathOrigin::Kind::DriveWalk, drive, candidate, start};
      Resolution r = ResolveFrom(candidate, components, context.lister);
      if (r.outcome == Outcome::Found) {
        search.found = true;
        search.path = std::move(r.path);
      } else {
        search.final = r.outcome == Outcome::Ambiguous;
        search.failure = Reason(r) + " (drive " + letter + " is " + candidate +
                         ", the first directory going up from " + start + " that holds " +
                         Quoted(first) + "; " + variable + " is not set)";
        search.matched = r.matched;
      }
      return search;
    }
    // A relative start (the current directory could not be named) ends at "." instead.
    std::string parent = ParentDirectory(candidate);
    if (parent == candidate) break;
    candidate = std::move(parent);
  }
  search.failure = "no directory from " + start + " up to / holds " + Quoted(first) +
                   ", so the root of drive " + letter + " was not found (" + variable +
                   " is not set)";
  return search;
}

MappedPath FromSearch(std::string_view dosPath, DriveSearch search) {
  if (search.found) return Found(std::move(search.path), std::move(search.origin));
  return Failed(dosPath, search.failure, std::move(search.origin));
}

}  // namespace

char DriveLetterOf(std::string_view dosPath) {
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    const char c = AsciiUpper(dosPath[0]);
    if (c >= 'A' && c <= 'Z') return c;
  }
  return 0;
}

std::string DriveVariable(char drive) {
  return std::string("USERCREDIT_DRIVE_") + AsciiUpper(drive);
}

DosPathParts SplitDosPath(std::string_view dosPath) {
  DosPathParts parts;
  parts.drive = DriveLetterOf(dosPath);
  if (parts.drive != 0) dosPath.remove_prefix(2);
  parts.leadingSeparator = !dosPath.empty() && IsSeparator(dosPath.front());
  std::size_t i = 0;
  while (i < dosPath.size()) {
    while (i < dosPath.size() && IsSeparator(dosPath[i])) ++i;
    std::size_t end = i;
    while (end < dosPath.size() && !IsSeparator(dosPath[end])) ++end;
    if (end > i) parts.components.emplace_back(dosPath.substr(i, end - i));
    i = end;
  }
  return parts;
}

std::string JoinDosPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || !IsSeparator(out.back())) {
    const std::size_t last = out.find_last_of("\\/");
    out += last != std::string::npos ? out[last] : '\\';
  }
  out += name;
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string ParentDirectory(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

MappedPath MapDosPath(std::string_view dosPath, const DosPathContext& context) {
  const DosPathParts parts = SplitDosPath(dosPath);

  if (parts.drive != 0) {
    return FromSearch(dosPath, FromDriveRoot(parts.drive, parts.components, context));
  }

  if (parts.leadingSeparator) {
    // A Linux absolute path first: RA=/srv/bbs/ra must work as it stands. A DOS path such as
    // "\RA\MSGBASE" rarely exists from the Linux root, and when it does not, it is taken as
    // rooted at the current drive.
    Resolution fromRoot = ResolveFrom("/", parts.components, context.lister);
    if (fromRoot.outcome == Outcome::Found) {
      return Found(std::move(fromRoot.path), LinuxRoot());
    }
    if (fromRoot.outcome == Outcome::Ambiguous) {
      return Failed(dosPath, Reason(fromRoot), LinuxRoot());
    }
    DriveSearch search = FromDriveRoot(context.currentDrive, parts.components, context);
    if (search.found || search.final) return FromSearch(dosPath, std::move(search));
    // A path written the Linux way ("/srv/bbs/RA", no backslash) that no drive root holds
    // either, or whose drive root is "/" (the Linux reading over again): a folder on the way
    // that does not exist, named as such (a missing last name keeps the case rule's words).
    const bool linuxStyle = dosPath.find('\\') == std::string_view::npos;
    if (linuxStyle && fromRoot.outcome == Outcome::Missing &&
        fromRoot.matched + 1 < parts.components.size() &&
        (search.origin.kind == PathOrigin::Kind::None || search.origin.root == "/")) {
      return Failed(dosPath, JoinPath(fromRoot.path, fromRoot.component) + " does not exist",
                    LinuxRoot());
    }
    if (search.origin.root == "/") return Failed(dosPath, Reason(fromRoot), LinuxRoot());
    // Whichever reading got further is the one the operator most likely meant.
    if (fromRoot.matched > 0 && fromRoot.matched >= search.matched) {
      return Failed(dosPath, Reason(fromRoot) + "; " + search.failure, LinuxRoot());
    }
    return FromSearch(dosPath, std::move(search));
  }

  Resolution r = ResolveFrom(context.currentDir, parts.components, context.lister);
  if (r.outcome == Outcome::Found) {
    return Found(std::move(r.path), {PathOrigin::Kind::Relative, 0, context.currentDir, {}});
  }
  return Failed(dosPath,
                Reason(r) + " (relative to the current directory " + context.currentDir + ")",
                {PathOrigin::Kind::Relative, 0, context.currentDir, {}});
}

}  // namespace app
