/*
 * Feeds DOS-style paths to MapDosPath, and a few to its helpers, then compares the Linux path, the
 * reported origin or the error text that comes back. A DosPathContext carries what a mapping
 * depends on: a lister, an environment lookup, the current directory, the directory where a drive
 * walk starts, and the current drive letter. The earlier tests put FakeTree behind the lister, so
 * a case states its whole disk in a line or two. The DosPathOnDisk fixture then runs the rules on
 * real files through PosixDirectoryLister. Failures are checked by fragments of the message, which
 * pin down where the search stopped.
 */
#include "app/bbs/dos_path.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/bbs/file_system.h"
#include "scratch_tree.h"

namespace {

using app::DosPathContext;
using app::MapDosPath;

// An in-memory tree: absolute paths of directories and files. Counts listings, so a test can
// see that an exact name is taken without reading the directory.
class FakeTree : public app::DirectoryLister {
 public:
  // Takes directories and files separately, but a file brings its parent directories with it:
  // "/bbs/RA/CONFIG.RA" alone also creates "/bbs/RA" and "/bbs". The dirs list is therefore needed
  // just for directories that hold no listed file.
  FakeTree(std::initializer_list<const char*> dirs, std::initializer_list<const char*> files) {
    // The root goes in first, so even a tree built from two empty lists has a "/" that exists and
    // can be listed.
    dirs_.insert("/");
    for (const char* d : dirs) addDir(d);
    for (const char* f : files) {
      files_.insert(f);
      addDir(app::ParentDirectory(f));
    }
  }

  // Gives the bare names of the direct children of dir, or nullopt when dir is missing, is a file,
  // or has been marked unreadable. An existing but empty directory gives an empty vector instead,
  // and callers can tell the two apart.
  std::optional<std::vector<std::string>> List(const std::string& dir) override {
    // Counted before the check below, so a listing that fails counts as well.
    ++listings;
    if (!dirs_.count(dir) || unreadable.count(dir)) return std::nullopt;
    std::vector<std::string> names;
    auto add = [&](const std::string& p) {
      // The root is skipped because ParentDirectory("/") is "/" again; without the test it would
      // list itself as a child with an empty name.
      if (p != "/" && app::ParentDirectory(p) == dir) names.push_back(p.substr(p.rfind('/') + 1));
    };
    // Both sets are sorted by byte value, so within directories and within files the names come in
    // a fixed order, upper case before lower: "Ra" before "ra".
    for (const auto& d : dirs_) add(d);
    for (const auto& f : files_) add(f);
    return names;
  }
  // Does not consult unreadable: a directory marked so still exists and is still a directory, and
  // just its listing fails.
  bool Exists(const std::string& path) override {
    return dirs_.count(path) > 0 || files_.count(path) > 0;
  }
  bool IsDirectory(const std::string& path) override { return dirs_.count(path) > 0; }

  int listings = 0;
  // Filled by a test after construction, with absolute paths spelled exactly as in the tree.
  std::set<std::string> unreadable;

 private:
  void addDir(const std::string& d) {
    // Climbs from d towards the root and stops at the first directory already known. That is
    // enough because a directory is never added without its ancestors: for "/a/b" it inserts
    // "/a/b" and "/a", then finds "/" present and ends.
    for (std::string p = d; dirs_.insert(p).second && p != "/";) p = app::ParentDirectory(p);
  }
  std::set<std::string> dirs_;
  std::set<std::string> files_;
};

// The lookup owns its copy of the map, so it stays valid after the argument is gone. A name not in
// the map gives nullopt, while one set to "" gives an empty string; the mapping has to treat the
// two alike, and a test further down relies on being able to pass both.
app::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Splitting is purely textual and touches no disk. Runs of mixed separators count as one and a
// trailing one adds no empty component, while the drive letter comes back in upper case, with 0
// for none.
TEST(SplitDosPath, SeparatorsDriveAndComponents) {
  const struct {
    const char* path;
    char drive;
    bool leading;
    std::vector<std::string> components;
  } cases[] = {
      {"C:\\RA\\MSGBASE\\", 'C', true, {"RA", "MSGBASE"}},
      {"c:\\\\RA//MSGBASE\\/\\USERS.BBS\\", 'C', true, {"RA", "MSGBASE", "USERS.BBS"}},
      {"D:RA", 'D', false, {"RA"}},
      {"\\USERS.BBS", 0, true, {"USERS.BBS"}},
      {"/srv/bbs/ra\\Config.ra", 0, true, {"srv", "bbs", "ra", "Config.ra"}},
      {"RA\\Config.ra", 0, false, {"RA", "Config.ra"}},
      {"", 0, false, {}},
      {"1:\\x", 0, false, {"1:", "x"}},  // not a drive letter
  };
  for (const auto& c : cases) {
    const app::DosPathParts parts = app::SplitDosPath(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.leadingSeparator, c.leading) << c.path;
    EXPECT_EQ(parts.components, c.components) << c.path;
  }
}

TEST(LinuxPathHelpers, JoinAndParent) {
  // Joining to the root must not double the slash, or the result would be "//RA".
  EXPECT_EQ(app::JoinPath("/", "RA"), "/RA");
  EXPECT_EQ(app::JoinPath("/home/u", "RA"), "/home/u/RA");
  EXPECT_EQ(app::ParentDirectory("/home/u/RA"), "/home/u");
  EXPECT_EQ(app::ParentDirectory("/home"), "/");
  // The root being its own parent is what lets a climb notice that it has reached the top.
  EXPECT_EQ(app::ParentDirectory("/"), "/");
  // A trailing slash does not count as a level: the parent is "/home", not "/home/u".
  EXPECT_EQ(app::ParentDirectory("/home/u/"), "/home");
  EXPECT_EQ(app::DriveVariable('c'), "USERCREDIT_DRIVE_C");
}

// The case rule, over a tree where it is easy to see what is on "disk".
TEST(DosPathCaseRule, ExactNameFirstThenTheOneCaseVariant) {
  FakeTree tree({}, {"/bbs/RA/CONFIG.RA", "/bbs/RA/config.ra", "/bbs/RA/Users.Bbs"});
  // The fields are, in order, the lister, the environment lookup, the current directory, the start
  // of the drive walk and the current drive. An empty lookup stands for an environment with no
  // drive variables.
  const DosPathContext context{tree, {}, "/bbs", "/bbs", 'C'};

  EXPECT_EQ(MapDosPath("RA\\CONFIG.RA", context).path, "/bbs/RA/CONFIG.RA");
  EXPECT_EQ(MapDosPath("RA\\config.ra", context).path, "/bbs/RA/config.ra");
  // Both components differ in case from the disk and each has one variant, so the result carries
  // the spelling on disk: "ra" becomes "RA" and "USERS.BBS" becomes "Users.Bbs".
  EXPECT_EQ(MapDosPath("ra\\USERS.BBS", context).path, "/bbs/RA/Users.Bbs");

  // Config.ra matches two entries ignoring case and neither exactly: no guessing.
  const auto ambiguous = MapDosPath("RA\\Config.ra", context);
  // The message has to name both candidates, the directory that holds them and the path as it was
  // asked for, so that a user can see which file to rename.
  EXPECT_FALSE(ambiguous.ok());
  EXPECT_NE(ambiguous.error.find("\"CONFIG.RA\""), std::string::npos) << ambiguous.error;
  EXPECT_NE(ambiguous.error.find("\"config.ra\""), std::string::npos) << ambiguous.error;
  EXPECT_NE(ambiguous.error.find("/bbs/RA"), std::string::npos) << ambiguous.error;
  EXPECT_NE(ambiguous.error.find("\"RA\\Config.ra\""), std::string::npos) << ambiguous.error;
}

TEST(DosPathCaseRule, AnExactNameNeedsNoListing) {
  FakeTree tree({}, {"/bbs/RA/CONFIG.RA"});
  const DosPathContext context{tree, {}, "/bbs", "/bbs", 'C'};
  EXPECT_EQ(MapDosPath("RA\\CONFIG.RA", context).path, "/bbs/RA/CONFIG.RA");
  // Zero listings means that "RA" and "CONFIG.RA" were both settled by asking for the exact name.
  // Reading the directory is left for names that are not there as spelled.
  EXPECT_EQ(tree.listings, 0);
}

TEST(DosPathCaseRule, OnlyAsciiLettersFold) {
  // 0x81 (u-umlaut) and 0x9A (U-umlaut) are one letter in two cases, but DOS compared them
  // as different bytes; so does the mapping.
  FakeTree tree({}, {"/bbs/M\x81LLER.TXT"});
  const DosPathContext context{tree, {}, "/bbs", "/bbs", 'C'};
  // The ASCII letters around the byte fold, and 0x81 matches itself. In such literals a hex escape
  // swallows every hex digit that follows it; "l" is not one, so the escape ends where it should.
  EXPECT_EQ(MapDosPath("m\x81ller.txt", context).path, "/bbs/M\x81LLER.TXT");
  EXPECT_FALSE(MapDosPath("M\x9ALLER.TXT", context).ok());
}

// Starts two levels down, so ".." has somewhere to go. "..\\.\\config.ra" climbs from
// /bbs/RA/MSGBASE to /bbs/RA, stays there for ".", and then finds CONFIG.RA by its case variant.
TEST(DosPathCaseRule, DotsAndNonDirectories) {
  FakeTree tree({"/bbs/RA/MSGBASE"}, {"/bbs/RA/CONFIG.RA", "/bbs/RA/MSGBASE/USERS.BBS"});
  const DosPathContext context{tree, {}, "/bbs/RA/MSGBASE", "/bbs/RA/MSGBASE", 'C'};
  EXPECT_EQ(MapDosPath("..\\.\\config.ra", context).path, "/bbs/RA/CONFIG.RA");
  EXPECT_EQ(MapDosPath(".\\users.bbs", context).path, "/bbs/RA/MSGBASE/USERS.BBS");

  // CONFIG.RA exists but is a file with another component after it. The error must blame the file,
  // not report a missing "X" inside it.
  const auto throughFile = MapDosPath("..\\CONFIG.RA\\X", context);
  EXPECT_FALSE(throughFile.ok());
  EXPECT_NE(throughFile.error.find("/bbs/RA/CONFIG.RA is not a directory"), std::string::npos)
      << throughFile.error;
}

TEST(DosPathCaseRule, AnUnreadableDirectoryIsSaidSo) {
  FakeTree tree({"/bbs/RA"}, {});
  // Still found by its exact name under /bbs; the failure comes one step later, when CONFIG.RA is
  // not there as spelled and the directory would have to be read to look for a variant.
  tree.unreadable.insert("/bbs/RA");
  const DosPathContext context{tree, {}, "/bbs", "/bbs", 'C'};
  const auto r = MapDosPath("RA\\CONFIG.RA", context);
  EXPECT_FALSE(r.ok());
  // Kept apart from the "no ... in" wording: without a listing, nobody can say that the name is
  // missing.
  EXPECT_NE(r.error.find("could not be read"), std::string::npos) << r.error;
}

TEST(DosPathDriveRoot, WalkFindsTheNearestRootHoldingTheFirstName) {
  // Two candidate roots hold RA: the nearer one (walking up from the start) wins, even though
  // the one further up also has it.
  FakeTree tree({}, {"/home/u/dos/RA/MSGBASE/USERS.BBS", "/home/u/dos/RA/CONFIG.RA",
                     "/RA/MSGBASE/USERS.BBS"});
  // The walk begins inside RA itself. /home/u/dos/RA holds no "RA", so it steps up to /home/u/dos,
  // which does, and that becomes the root of C:.
  const DosPathContext context{tree, {}, "/elsewhere", "/home/u/dos/RA", 'C'};
  EXPECT_EQ(MapDosPath("C:\\RA\\MSGBASE\\\\USERS.BBS", context).path,
            "/home/u/dos/RA/MSGBASE/USERS.BBS");
  // "c:RA" has no separator after the drive, which in DOS meant the drive's current directory. The
  // mapping keeps no such directory and starts from the drive's root here too.
  EXPECT_EQ(MapDosPath("c:RA\\MSGBASE\\USERS.BBS", context).path,
            "/home/u/dos/RA/MSGBASE/USERS.BBS");

  // Neither /tmp/x nor /tmp is in the tree. Directories that cannot be listed do not end the walk;
  // it goes on up to "/", which holds RA.
  const DosPathContext fromElsewhere{tree, {}, "/elsewhere", "/tmp/x", 'C'};
  EXPECT_EQ(MapDosPath("C:\\RA\\MSGBASE\\USERS.BBS", fromElsewhere).path, "/RA/MSGBASE/USERS.BBS");
}

TEST(DosPathDriveRoot, TheWalkNeverGoesPastItsFirstMatch) {
  // /h/dos is drive C: and its RA has no MSGBASE; /h/RA is another BBS with the whole path.
  FakeTree tree({}, {"/h/dos/RA/CONFIG.RA", "/h/RA/MSGBASE/USERS.BBS"});
  // From /h/dos/RA the walk stops at /h/dos, the first directory with an "RA". Settling the root
  // by the first name alone keeps it from drifting into /h/RA and returning another system's users
  // file.
  const DosPathContext context{tree, {}, "/", "/h/dos/RA", 'C'};
  const auto r = MapDosPath("C:\\RA\\MSGBASE\\USERS.BBS", context);
  EXPECT_FALSE(r.ok()) << r.path;
  // A failed mapping leaves path empty, so a caller that forgets to check gets no half-resolved
  // name.
  EXPECT_EQ(r.path, "");
  EXPECT_NE(r.error.find("no \"MSGBASE\" in /h/dos/RA"), std::string::npos) << r.error;
  // The comma pins the end of the root: "/h/dos/RA," would not match.
  EXPECT_NE(r.error.find("drive C: is /h/dos,"), std::string::npos) << r.error;
  // Expects npos: the other tree must not even be mentioned.
  EXPECT_EQ(r.error.find("/h/RA/"), std::string::npos) << r.error;
  // The origin is filled in on failure too, once a root has been settled, so a caller can still
  // report which root was used.
  EXPECT_EQ(r.origin.root, "/h/dos");
  EXPECT_EQ(r.origin.kind, app::PathOrigin::Kind::DriveWalk);

  // The first name by the case rule: one variant is a match, two without an exact one are an
  // error there and then, not a reason to go on up.
  FakeTree lower({}, {"/h/dos/ra/CONFIG.RA", "/h/RA/CONFIG.RA"});
  // /h/dos holds just "ra" and /h holds an exact "RA". The nearer variant wins; an exact name
  // further up does not outrank it.
  EXPECT_EQ(MapDosPath("C:\\RA\\CONFIG.RA", DosPathContext{lower, {}, "/", "/h/dos/ra", 'C'}).path,
            "/h/dos/ra/CONFIG.RA");
  // /h/dos now holds both "Ra" and "ra", neither spelled as asked, while /h has an exact "RA". The
  // walk has to stop at the ambiguity.
  FakeTree two({}, {"/h/dos/ra/CONFIG.RA", "/h/dos/Ra/CONFIG.RA", "/h/RA/CONFIG.RA"});
  const auto ambiguous =
      MapDosPath("C:\\RA\\CONFIG.RA", DosPathContext{two, {}, "/", "/h/dos/ra", 'C'});
  EXPECT_FALSE(ambiguous.ok()) << ambiguous.path;
  EXPECT_NE(ambiguous.error.find("\"Ra\" and \"ra\""), std::string::npos) << ambiguous.error;
}

TEST(DosPathDriveRoot, TheRootAPathWasFoundFromIsReported) {
  FakeTree tree({}, {"/srv/ra/CONFIG.RA", "/mnt/d/RA/CONFIG.RA", "/home/u/dos/RA/CONFIG.RA"});
  // D: has a variable and C: has none, so one context reaches each way of finding a root: "/", the
  // current directory, the variable and the walk.
  const DosPathContext context{tree, Env({{"USERCREDIT_DRIVE_D", "/mnt/d"}}), "/srv",
                               "/home/u/dos/RA", 'C'};
  const struct {
    const char* dosPath;
    const char* root;
    app::PathOrigin::Kind source;
  } cases[] = {
      {"/srv/ra\\Config.ra", "/", app::PathOrigin::Kind::LinuxPath},
      {"ra\\CONFIG.RA", "/srv", app::PathOrigin::Kind::Relative},
      {"D:\\RA\\CONFIG.RA", "/mnt/d", app::PathOrigin::Kind::DriveVariable},
      {"C:\\RA\\CONFIG.RA", "/home/u/dos", app::PathOrigin::Kind::DriveWalk},
      {"\\RA\\CONFIG.RA", "/home/u/dos", app::PathOrigin::Kind::DriveWalk},
  };
  // The last row starts with a separator but "/" holds no "RA", so it falls back to the current
  // drive and reports the root the walk found.
  for (const auto& c : cases) {
    const auto r = MapDosPath(c.dosPath, context);
    EXPECT_TRUE(r.ok()) << c.dosPath << ": " << r.error;
    EXPECT_EQ(r.origin.root, c.root) << c.dosPath;
    EXPECT_EQ(r.origin.kind, c.source) << c.dosPath;
  }
}

TEST(DosPathDriveRoot, AWalkFromARelativeStartEnds) {
  // When the current directory cannot be named the start is ".", whose parent is itself.
  FakeTree tree({}, {});
  // A walk that ended just at "/" would loop here for ever, since "." leads back to ".". It has to
  // end when the parent equals the directory it came from; a regression shows as a hang, not as a
  // failed check.
  const DosPathContext context{tree, {}, ".", ".", 'C'};
  EXPECT_FALSE(MapDosPath("C:\\RA\\CONFIG.RA", context).ok());
}

TEST(DosPathDriveRoot, TheVariableWinsOverTheWalkAndIsTheOnlyPlaceLooked) {
  FakeTree tree({"/mnt/d"}, {"/home/u/dos/RA/CONFIG.RA", "/mnt/c/ra/config.ra"});
  const DosPathContext context{tree, Env({{"USERCREDIT_DRIVE_C", "/mnt/c"}}), "/", "/home/u/dos/RA",
                               'C'};
  // The walk would have found an exact "RA" under /home/u/dos. The variable is consulted first,
  // and the case rule applies below its root as well: "RA" to "ra", "Config.ra" to "config.ra".
  EXPECT_EQ(MapDosPath("C:\\RA\\Config.ra", context).path, "/mnt/c/ra/config.ra");

  // Drive D: has its own variable; with it set, the walk is not tried.
  const DosPathContext onD{tree, Env({{"USERCREDIT_DRIVE_D", "/mnt/d"}}), "/", "/home/u/dos/RA",
                           'C'};
  // A lower-case "d:" selects the variable with the capital letter. /mnt/d exists but is empty, so
  // the lookup fails there although the walk would have succeeded.
  const auto r = MapDosPath("d:\\RA\\CONFIG.RA", onD);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("USERCREDIT_DRIVE_D"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("no \"RA\" in /mnt/d"), std::string::npos) << r.error;

  // A variable that names no directory is an error of its own, not a silent walk.
  const DosPathContext broken{tree, Env({{"USERCREDIT_DRIVE_C", "/nowhere"}}), "/", "/home/u/dos/RA",
                              'C'};
  // The walk could serve this path as well, so a fallback would hide a mistyped variable and
  // quietly use another tree.
  const auto b = MapDosPath("C:\\RA\\CONFIG.RA", broken);
  EXPECT_FALSE(b.ok());
  EXPECT_NE(b.error.find("/nowhere"), std::string::npos) << b.error;
  EXPECT_NE(b.error.find("not a directory"), std::string::npos) << b.error;

  // An empty value counts as not set.
  const DosPathContext empty{tree, Env({{"USERCREDIT_DRIVE_C", ""}}), "/", "/home/u/dos/RA", 'C'};
  EXPECT_EQ(MapDosPath("C:\\RA\\CONFIG.RA", empty).path, "/home/u/dos/RA/CONFIG.RA");
}

TEST(DosPathDriveRoot, LeadingSeparatorIsALinuxPathFirstThenTheCurrentDrive) {
  FakeTree tree({}, {"/srv/bbs/ra/config.ra", "/home/u/dos/RA/CONFIG.RA",
                     "/home/u/dos/USERS.BBS", "/mnt/e/USERS.BBS"});
  const DosPathContext context{tree, Env({{"USERCREDIT_DRIVE_E", "/mnt/e"}}), "/", "/home/u/dos/RA",
                               'C'};
  EXPECT_EQ(MapDosPath("/srv/bbs/ra\\Config.ra", context).path, "/srv/bbs/ra/config.ra");
  // Every component is off in case here, and the separators are doubled and mixed; the case rule
  // runs from "/" downwards, not just on the last name.
  EXPECT_EQ(MapDosPath("/SRV/BBS/RA/\\Config.ra", context).path, "/srv/bbs/ra/config.ra");
  // Not there from "/": the current drive's root, found by the walk.
  EXPECT_EQ(MapDosPath("\\RA\\CONFIG.RA", context).path, "/home/u/dos/RA/CONFIG.RA");
  // The first name may be a file: the walk passes /home/u/dos/RA, which has no USERS.BBS, and
  // stops at /home/u/dos, which does.
  EXPECT_EQ(MapDosPath("\\USERS.BBS", context).path, "/home/u/dos/USERS.BBS");
  // The current drive follows the context (RA's own drive letter, for instance).
  const DosPathContext onE{tree, Env({{"USERCREDIT_DRIVE_E", "/mnt/e"}}), "/", "/home/u/dos/RA",
                           'E'};
  // The same path with E: as the current drive goes to the variable's root. The walk would have
  // given /home/u/dos/USERS.BBS, so the result shows which way was taken.
  EXPECT_EQ(MapDosPath("\\USERS.BBS", onE).path, "/mnt/e/USERS.BBS");
}

TEST(DosPathErrors, NameTheDosPathAndWhereTheSearchLooked) {
  FakeTree tree({"/home/u/dos/RA/MSGBASE"}, {"/home/u/dos/RA/CONFIG.RA"});
  // /work is not in the tree at all. For the drive path that makes no difference, as it is
  // searched from the walk's start.
  const DosPathContext context{tree, {}, "/work", "/home/u/dos/RA", 'C'};

  const auto walk = MapDosPath("C:\\RA\\MSGBASE\\USERS.BBS", context);
  EXPECT_FALSE(walk.ok());
  EXPECT_EQ(walk.path, "");
  // Together the fragments give the path asked for, the name that was missing and where, the root
  // in use, how it was found, and the variable that would override it.
  for (const char* part : {"\"C:\\RA\\MSGBASE\\USERS.BBS\"",
                           "no \"USERS.BBS\" in /home/u/dos/RA/MSGBASE", "drive C: is /home/u/dos,",
                           "going up from /home/u/dos/RA that holds \"RA\"",
                           "USERCREDIT_DRIVE_C is not set"}) {
    EXPECT_NE(walk.error.find(part), std::string::npos) << "missing <" << part << "> in " << walk.error;
  }

  // MSGBASE does exist in the walk's start directory, but a relative path is looked up in the
  // current directory alone and never climbs.
  const auto relative = MapDosPath("MSGBASE\\USERS.BBS", context);
  EXPECT_FALSE(relative.ok());
  EXPECT_NE(relative.error.find("no \"MSGBASE\" in /work"), std::string::npos) << relative.error;
  EXPECT_NE(relative.error.find("current directory"), std::string::npos) << relative.error;
}

TEST(DosPathOrigin, SaysHowEachFoundPathWasRooted) {
  using Kind = app::PathOrigin::Kind;
  FakeTree tree({}, {"/srv/bbs/ra/config.ra", "/home/u/dos/RA/MSGBASE/USERS.BBS",
                     "/mnt/e/RA/USERS.BBS", "/work/RA/CONFIG.RA"});
  const DosPathContext context{tree, Env({{"USERCREDIT_DRIVE_E", "/mnt/e"}}), "/work",
                               "/home/u/dos/RA", 'C'};
  // A drive of 0 means that no drive took part. searchStart is filled for a walk and stays empty
  // for the other kinds, since only a walk has a starting point worth reporting.
  const struct {
    const char* dosPath;
    Kind kind;
    char drive;
    const char* root;
    const char* searchStart;
  } cases[] = {
      {"/srv/bbs/ra\\Config.ra", Kind::LinuxPath, 0, "/", ""},
      {"RA\\CONFIG.RA", Kind::Relative, 0, "/work", ""},
      {"E:\\RA\\USERS.BBS", Kind::DriveVariable, 'E', "/mnt/e", ""},
      {"C:\\RA\\MSGBASE\\USERS.BBS", Kind::DriveWalk, 'C', "/home/u/dos", "/home/u/dos/RA"},
      // Nothing there from "/": rooted at the current drive, by the walk.
      {"\\RA\\MSGBASE\\USERS.BBS", Kind::DriveWalk, 'C', "/home/u/dos", "/home/u/dos/RA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dosPath);
    const app::MappedPath r = MapDosPath(c.dosPath, context);
    // Ends the whole test on failure, so rows after a failed one are not checked; the fields below
    // mean little without a found path.
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.origin.kind, c.kind);
    EXPECT_EQ(r.origin.drive, c.drive);
    EXPECT_EQ(r.origin.root, c.root);
    EXPECT_EQ(r.origin.searchStart, c.searchStart);
  }
}

// ---------------------------------------------------------------------------------------------
// The same rule on a real tree, through the real lister.

class DosPathOnDisk : public ::testing::Test {
 protected:
  // Runs before each test on a fixture of its own, so one test's changes cannot reach another.
  // File contents do not matter here, just names and places.
  void SetUp() override {
    tree.file("dos/RA/CONFIG.RA");
    tree.file("dos/RA/MSGBASE/USERS.BBS");
    tree.file("dos/USERS.BBS");
    tree.file("lower/ra/config.ra");
    tree.file("mixed/Ra/Config.ra");
    // These two names differ in case alone, so the scratch directory must be on a case-sensitive
    // file system; elsewhere they would be one file and no ambiguity would arise.
    tree.file("dup/RA/users.bbs");
    tree.file("dup/RA/Users.BBS");
    // A place with nothing in it: as the current directory or the walk's start it shows that a
    // result came from somewhere else.
    tree.dir("empty");
    // Two BBS trees on one disk: h/RA is a complete one; h/dos is a drive C: whose RA has
    // no MSGBASE. And h2/dos/RA has a MSGBASE without USERS.BBS, while h2/RA has it all.
    tree.file("h/dos/RA/CONFIG.RA");
    tree.file("h/RA/CONFIG.RA");
    tree.file("h/RA/MSGBASE/USERS.BBS");
    tree.dir("h2/dos/RA/MSGBASE");
    tree.file("h2/dos/RA/CONFIG.RA");
    tree.file("h2/RA/MSGBASE/USERS.BBS");
  }
  apptest::ScratchTree tree;
  app::PosixDirectoryLister lister;
};

TEST_F(DosPathOnDisk, TableOfPaths) {
  // The scratch root is not known until the test runs, so "@" marks it in paths, variable values
  // and error fragments. Each row sets the current directory and the walk's start separately,
  // which shows which of the two a lookup used.
  const struct {
    const char* what;
    std::string dosPath;     // "@" stands for the scratch root
    const char* currentDir;  // relative to the scratch root
    const char* searchStart;
    // A value may also be relative, like ".", and is then taken from the row's current directory:
    // with "dos" there, C: becomes the scratch tree's dos.
    std::map<std::string, std::string> env;  // "@" in values too
    const char* expected;    // relative to the scratch root; nullptr: an error
    std::vector<std::string> errorParts;     // "@" too
  } cases[] = {
      {"drive letter found by the walk, doubled and trailing backslashes",
       "C:\\RA\\MSGBASE\\\\USERS.BBS", "empty", "dos/RA", {}, "dos/RA/MSGBASE/USERS.BBS", {}},
      {"users path as stored plus the file name",
       std::string("C:\\RA\\MSGBASE\\") + "\\USERS.BBS", "empty", "dos/RA", {},
       "dos/RA/MSGBASE/USERS.BBS", {}},
      {"trailing separator after the file", "C:\\RA\\MSGBASE\\USERS.BBS\\", "empty", "dos/RA", {},
       "dos/RA/MSGBASE/USERS.BBS", {}},
      {"Config.ra asked, CONFIG.RA on disk", "@/dos/RA\\Config.ra", "empty", "empty", {},
       "dos/RA/CONFIG.RA", {}},
      {"Config.ra asked, config.ra on disk", "@/lower/RA\\Config.ra", "empty", "empty", {},
       "lower/ra/config.ra", {}},
      {"Config.ra asked, Config.ra on disk", "@/mixed/RA\\Config.ra", "empty", "empty", {},
       "mixed/Ra/Config.ra", {}},
      {"RA with a trailing slash", "@/dos/RA/\\Config.ra", "empty", "empty", {},
       "dos/RA/CONFIG.RA", {}},
      {"RA as a DOS path, walk from the current directory", "C:\\RA\\Config.ra", "dos/RA/MSGBASE",
       "dos/RA/MSGBASE", {}, "dos/RA/CONFIG.RA", {}},
      {"drive letter set by the variable", "C:\\RA\\MSGBASE\\USERS.BBS", "empty", "empty",
       {{"USERCREDIT_DRIVE_C", "@/dos"}}, "dos/RA/MSGBASE/USERS.BBS", {}},
      {"the variable, relative to the current directory", "C:\\RA\\CONFIG.RA", "dos", "empty",
       {{"USERCREDIT_DRIVE_C", "."}}, "dos/RA/CONFIG.RA", {}},
      {"empty users path: USERS.BBS at the drive root", "\\USERS.BBS", "empty", "dos/RA", {},
       "dos/USERS.BBS", {}},
      {"empty users path, drive root from the variable", "\\USERS.BBS", "empty", "dos/RA/MSGBASE",
       {{"USERCREDIT_DRIVE_C", "@/dos"}}, "dos/USERS.BBS", {}},
      {"RA unset: \\Config.ra from the current directory up", "\\Config.ra", "dos/RA/MSGBASE",
       "dos/RA/MSGBASE", {}, "dos/RA/CONFIG.RA", {}},
      {"relative path", "RA\\MSGBASE\\users.bbs", "dos", "empty", {}, "dos/RA/MSGBASE/USERS.BBS",
       {}},
      {"relative path with a trailing separator", "ra/", "lower", "empty", {}, "lower/ra", {}},
      {"Linux absolute path through the case rule", "@/DOS/ra/msgbase/USERS.bbs", "empty", "empty",
       {}, "dos/RA/MSGBASE/USERS.BBS", {}},
      {"two case variants", "C:\\RA\\USERS.BBS", "empty", "empty",
       {{"USERCREDIT_DRIVE_C", "@/dup"}}, nullptr,
       {"\"Users.BBS\"", "\"users.bbs\"", "@/dup/RA", "\"C:\\RA\\USERS.BBS\""}},
      {"first name found, the next one missing", "C:\\RA\\NODES\\USERS.BBS", "empty", "dos/RA", {},
       nullptr, {"\"C:\\RA\\NODES\\USERS.BBS\"", "no \"NODES\" in @/dos/RA", "drive C: is @/dos,"}},
      // Another BBS's tree further up holds the whole path; the walk must not reach it.
      {"another tree above holds the path the nearest root lacks", "C:\\RA\\MSGBASE\\USERS.BBS",
       "empty", "h/dos/RA", {}, nullptr,
       {"no \"MSGBASE\" in @/h/dos/RA", "drive C: is @/h/dos,", "USERCREDIT_DRIVE_C is not set"}},
      {"first names found, the file missing, another tree above has it",
       "C:\\RA\\MSGBASE\\USERS.BBS", "empty", "h2/dos/RA", {}, nullptr,
       {"no \"USERS.BBS\" in @/h2/dos/RA/MSGBASE", "drive C: is @/h2/dos,"}},
      {"first name nowhere up the tree", "C:\\BBS\\USERS.BBS", "empty", "dos/RA", {}, nullptr,
       {"no directory from @/dos/RA up to / holds \"BBS\"", "drive C:",
        "USERCREDIT_DRIVE_C is not set"}},
      {"no match under the variable's root", "C:\\RA\\CONFIG.RA", "empty", "dos/RA",
       {{"USERCREDIT_DRIVE_C", "@/empty"}}, nullptr,
       {"no \"RA\" in @/empty", "USERCREDIT_DRIVE_C"}},
      {"Linux path that leads nowhere: the error follows the Linux reading",
       "@/dos/RA/NOPE\\Config.ra", "empty", "empty", {}, nullptr,
       {"no \"NOPE\" in @/dos/RA"}},
      {"relative, no match", "RA\\Config.ra", "empty", "dos/RA", {}, nullptr,
       {"no \"RA\" in @/empty", "current directory"}},
      {"RA unset, nothing up the tree", "\\Config.ra", "empty", "empty", {}, nullptr,
       {"\"\\Config.ra\"", "no directory from @/empty up to / holds \"Config.ra\""}},
  };

  // Replaces one "@" after another, searching from the beginning each time, so it needs a scratch
  // root that contains no "@" itself. A string without one comes back unchanged.
  auto expand = [&](std::string s) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, tree.root());
    return s;
  };
  // The walk does not stop at the scratch root but climbs to the real "/". Rows that expect it to
  // find nothing therefore need a first name, such as "BBS", that the machine has in no directory
  // above the scratch tree.
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    for (const auto& [k, v] : c.env) env[k] = expand(v);
    const DosPathContext context{lister, Env(env), tree.path(c.currentDir), tree.path(c.searchStart),
                                 'C'};
    const std::string dosPath = expand(c.dosPath);
    const app::MappedPath r = MapDosPath(dosPath, context);
    // Checks here do not end the test, so one run reports every row that is wrong, each labelled
    // with its description.
    if (c.expected != nullptr) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << dosPath << " -> " << r.error;
      EXPECT_EQ(r.path, tree.path(c.expected)) << c.what << ": " << dosPath;
    } else {
      EXPECT_FALSE(r.ok()) << c.what << ": " << dosPath << " -> " << r.path;
      for (const auto& part : c.errorParts) {
        EXPECT_NE(r.error.find(expand(part)), std::string::npos)
            << c.what << ": " << dosPath << "\n  error: " << r.error << "\n  lacks: " << expand(part);
      }
    }
  }
}

// Covers the drive walk and the relative lookup. A mapping that made missing directories on the
// way would leave a "NEW" behind in the empty directory.
TEST_F(DosPathOnDisk, NothingIsCreated) {
  const DosPathContext context{lister, {}, tree.path("empty"), tree.path("empty"), 'C'};
  EXPECT_FALSE(MapDosPath("C:\\NEW\\DIR\\FILE.BBS", context).ok());
  EXPECT_FALSE(MapDosPath("NEW\\FILE", context).ok());
  EXPECT_TRUE(std::filesystem::is_empty(tree.path("empty")));
}

}  // namespace
