/*
 * Exercises the loading of a bulletin board's configuration record and the mapping of the users
 * path in it to a file on disk. Tests lay out a small directory tree, write a synthetic record
 * into it and run the loader with an injected environment lookup and current directory. The
 * resulting state is checked directly or handed to the users file mapping, which depends on the
 * load having succeeded. The last test stores a state in the process-wide configuration and must
 * clear it again.
 */
#include "app/bbs/bbs_config.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/bbs/file_system.h"
#include "scratch_tree.h"

namespace {

using app::BbsConfigState;
using app::LoadBbsConfig;

// Builds the bytes of a record in memory. The filler goes in first and the two length-prefixed
// fields over it, since the other order would overwrite their length bytes and text.
std::vector<std::uint8_t> ConfigBytes(const std::string& usersPath, const std::string& bbsName,
                                      std::size_t size = app::ConfigRecordSize) {
  app::ConfigRecord record{};
  // The filler is i * 7 cut to one byte, so it is zero only where i is a multiple of 256. Bytes
  // that were read therefore differ almost everywhere from a zeroed record.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7);
  app::SetLengthPrefixed(record, app::UsersPathOffset, usersPath);
  app::SetLengthPrefixed(record, app::BbsNameOffset, bbsName);
  std::vector<std::uint8_t> bytes(record.begin(), record.end());
  // A smaller size cuts the record, as for the short file tests; a larger one appends 0xEE, which
  // differs from the zeros of an untouched buffer.
  bytes.resize(size, 0xEE);
  return bytes;
}

// The map is moved into the returned function, which thus owns its variables and stays valid after
// the caller's argument is gone. An absent name gives nullopt, which is distinct from a variable
// set to an empty string.
app::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

class BbsConfigLoad : public ::testing::Test {
 protected:
  // A nullopt for ra stands for RA being unset. cwd is relative to the scratch tree, and the
  // default env defines no variable, so a test that needs a drive mapping must pass it.
  BbsConfigState load(const std::optional<std::string>& ra, const std::string& cwd = "",
                      std::map<std::string, std::string> env = {}) {
    return LoadBbsConfig(ra, Env(std::move(env)), lister, tree.path(cwd));
  }
  apptest::ScratchTree tree;
  app::PosixDirectoryLister lister;
};

TEST_F(BbsConfigLoad, ReadsTheRecordAndBothFields) {
  const auto bytes = ConfigBytes("C:\\RA\\MSGBASE\\", "Usercredit Sample BBS");
  // The file on disk is CONFIG.RA while the name looked for is Config.ra, so the search has to
  // ignore case and report the spelling it found.
  tree.file("dos/RA/CONFIG.RA", bytes);
  const BbsConfigState config = load(tree.path("dos/RA"));
  EXPECT_TRUE(config.ok()) << config.error;
  EXPECT_EQ(config.systemPath, tree.path("dos/RA"));
  EXPECT_EQ(config.configFile, tree.path("dos/RA/CONFIG.RA"));
  EXPECT_EQ(config.bytesRead, app::ConfigRecordSize);
  EXPECT_EQ(config.usersPath, "C:\\RA\\MSGBASE\\");
  EXPECT_EQ(config.bbsName, "Usercredit Sample BBS");
  EXPECT_TRUE(std::equal(config.configRecord.begin(), config.configRecord.end(), bytes.begin()));
}

// The account rule is asked with the path found before the file is read: its refusal is the
// configuration's error, and nothing of the file is taken.
TEST_F(BbsConfigLoad, ARefusalBeforeTheOpenIsTheErrorAndNothingIsRead) {
  tree.file("dos/RA/CONFIG.RA", ConfigBytes("C:\\RA\\MSGBASE\\", "Sample"));
  std::vector<std::string> asked;
  const BbsConfigState refused = LoadBbsConfig(
      tree.path("dos/RA"), Env({}), lister, tree.root(), [&](const std::string& path) {
        asked.push_back(path);
        return std::string("refused for a reason");
      });
  // Comparing the whole vector also proves that the rule was asked exactly once, with the on-disk
  // spelling of the path.
  EXPECT_EQ(asked, std::vector<std::string>{tree.path("dos/RA/CONFIG.RA")});
  EXPECT_EQ(refused.error, "refused for a reason");
  EXPECT_EQ(refused.bytesRead, 0u);
  EXPECT_EQ(refused.usersPath, "");
  // An empty string from the rule means permission, so the same file now loads.
  const BbsConfigState allowed = LoadBbsConfig(tree.path("dos/RA"), Env({}), lister, tree.root(),
                                               [](const std::string&) { return std::string(); });
  EXPECT_TRUE(allowed.ok()) << allowed.error;
  EXPECT_EQ(allowed.usersPath, "C:\\RA\\MSGBASE\\");
}

TEST_F(BbsConfigLoad, SystemPathIsKeptExactlyAsFound) {
  tree.file("dos/RA/CONFIG.RA", ConfigBytes("", "x"));
  // The last two spellings reach the file through the current directory, dos: "RA" is relative,
  // and C: has no variable naming its folder.
  for (const std::string& ra : {tree.path("dos/RA/"), tree.path("dos//RA"), std::string("RA"),
                               std::string("C:\\RA\\")}) {
    const BbsConfigState config = load(ra, "dos");
    EXPECT_TRUE(config.ok()) << ra << ": " << config.error;
    EXPECT_EQ(config.systemPath, ra);
  }
  // The file name follows the separator the path ends in or uses: never a doubled or mixed one.
  const struct {
    std::string systemPath, dosPath;
  } joins[] = {
      {"C:\\RA\\", "C:\\RA\\Config.ra"},        {"C:\\RA", "C:\\RA\\Config.ra"},
      {"/srv/bbs/RA", "/srv/bbs/RA/Config.ra"}, {"/srv/bbs/RA/", "/srv/bbs/RA/Config.ra"},
      {"C:/RA\\BBS", "C:/RA\\BBS\\Config.ra"},    {"C:", "C:\\Config.ra"},
      {"", "\\Config.ra"},  // RA unset: rooted, as it always was
  };
  // "C:/RA\BBS" holds both separators and gets a backslash, as does "C:", which holds none. A path
  // already ending in a separator gets no second one.
  for (const auto& join : joins) {
    EXPECT_EQ(app::ConfigDosPath(join.systemPath), join.dosPath) << join.systemPath;
  }
}

TEST_F(BbsConfigLoad, NameFieldCutAndLengthBytesAtTheirLimits) {
  // A 40-character name comes back as 32. The last case uses 255, the most a one-byte length can
  // state: the users path returns whole, the name again as 32.
  const struct {
    std::string usersPath;
    std::string bbsName;
    std::string shownName;
  } cases[] = {
      {"C:\\RA\\MSGBASE", std::string(40, 'N'), std::string(32, 'N')},
      {"", "", ""},
      {std::string(255, 'p'), std::string(255, 'q'), std::string(32, 'q')},
  };
  for (const auto& c : cases) {
    tree.file("RA/CONFIG.RA", ConfigBytes(c.usersPath, c.bbsName));
    const BbsConfigState config = load(tree.path("RA"));
    EXPECT_TRUE(config.ok()) << config.error;
    EXPECT_EQ(config.usersPath, c.usersPath) << "users path length " << c.usersPath.size();
    EXPECT_EQ(config.bbsName, c.shownName) << "name length " << c.bbsName.size();
  }
}

TEST_F(BbsConfigLoad, ALongerFileGivesItsFirst6331Bytes) {
  // The file is 6831 bytes long, yet bytesRead must stay at 6331: the 500 bytes of padding are not
  // counted.
  tree.file("RA/CONFIG.RA", ConfigBytes("C:\\X", "Long", app::ConfigRecordSize + 500));
  const BbsConfigState config = load(tree.path("RA"));
  EXPECT_TRUE(config.ok()) << config.error;
  EXPECT_EQ(config.bytesRead, app::ConfigRecordSize);
  EXPECT_EQ(config.bbsName, "Long");
}

TEST_F(BbsConfigLoad, AShortFileIsUnusableAndGivesOnlyTheFieldsItHolds) {
  // The sizes fall on either side of the fields: 100 ends before the users path, 1100 between the
  // two, and 6330 holds both yet is still refused for one missing byte.
  const struct {
    std::size_t size;
    const char* usersPath;
    const char* bbsName;
  } cases[] = {
      {0, "", ""},
      {100, "", ""},
      {1100, "C:\\RA", ""},  // the users path ends at 1000; the name starts at 1258
      {app::ConfigRecordSize - 1, "C:\\RA", "Board"},
  };
  for (const auto& c : cases) {
    tree.file("RA/CONFIG.RA", ConfigBytes("C:\\RA", "Board", c.size));
    const BbsConfigState config = load(tree.path("RA"));
    EXPECT_FALSE(config.ok()) << c.size << " bytes";
    EXPECT_EQ(config.bytesRead, c.size);
    EXPECT_EQ(config.usersPath, c.usersPath) << c.size << " bytes";
    EXPECT_EQ(config.bbsName, c.bbsName) << c.size << " bytes";
    EXPECT_NE(config.error.find(tree.path("RA/CONFIG.RA")), std::string::npos) << config.error;
    EXPECT_NE(config.error.find("shorter than 6331 bytes"), std::string::npos) << config.error;
    // Whatever was not read stays zero: nothing of an earlier run or of the heap leaks in.
    for (std::size_t i = c.size; i < app::ConfigRecordSize; ++i) {
      // ASSERT ends the test at the first stray byte instead of reporting thousands of them.
      ASSERT_EQ(config.configRecord[i], 0) << "byte " << i << " of a " << c.size << "-byte file";
    }
  }
}

TEST_F(BbsConfigLoad, AMissingFileNamesWhereTheSearchLooked) {
  tree.dir("RA");
  const BbsConfigState config = load(tree.path("RA"));
  EXPECT_FALSE(config.ok());
  EXPECT_EQ(config.bytesRead, 0u);
  EXPECT_EQ(config.usersPath, "");
  EXPECT_EQ(config.bbsName, "");
  // The error quotes the joined name, with the slash RA itself uses, and also the folder where the
  // search stopped.
  EXPECT_NE(config.error.find("\"" + tree.path("RA") + "/Config.ra\""), std::string::npos)
      << config.error;
  EXPECT_NE(config.error.find("no \"Config.ra\" in " + tree.path("RA")), std::string::npos)
      << config.error;
}

TEST_F(BbsConfigLoad, ADirectoryInPlaceOfTheFileIsRefusedWithTheSystemsReason) {
  // The search matches names, so it finds this directory; the refusal comes from opening it.
  tree.dir("RA/Config.ra");
  const BbsConfigState config = load(tree.path("RA"));
  EXPECT_FALSE(config.ok());
  EXPECT_EQ(config.error, tree.path("RA/Config.ra") + ": " + std::strerror(EISDIR));
  EXPECT_EQ(config.bbsName, "");
}

TEST_F(BbsConfigLoad, RaUnsetLooksForConfigRaAtTheCurrentDrivesRoot) {
  tree.file("dos/Config.ra", ConfigBytes("C:\\RA", "Root Board"));
  tree.dir("dos/work/deeper");
  // With no drive variable, the root is found by going up from the current directory: two levels
  // above deeper lies dos, which holds the file.
  const BbsConfigState config = load(std::nullopt, "dos/work/deeper");
  EXPECT_TRUE(config.ok()) << config.error;
  EXPECT_EQ(config.systemPath, "");
  EXPECT_EQ(config.configFile, tree.path("dos/Config.ra"));
  EXPECT_EQ(config.bbsName, "Root Board");

  // Naming dos/work as drive C: fixes the root there, so the Config.ra one level higher must not
  // be found.
  const BbsConfigState none = load(std::nullopt, "dos/work/deeper",
                                   {{"USERCREDIT_DRIVE_C", tree.path("dos/work")}});
  EXPECT_FALSE(none.ok());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(none.error.rfind("RA is not set", 0), 0u) << none.error;
}

TEST_F(BbsConfigLoad, TheConfigurationIsOpenedReadOnly) {
  tree.file("RA/CONFIG.RA", ConfigBytes("C:\\RA", "Read Only"));
  ASSERT_EQ(::chmod(tree.path("RA/CONFIG.RA").c_str(), 0444), 0);
  // Without write permission on file or folder, an open for writing fails for an ordinary user;
  // root bypasses these bits. The folder's mode is restored right after the load, because deleting
  // its entries needs write permission.
  ASSERT_EQ(::chmod(tree.path("RA").c_str(), 0555), 0);
  const BbsConfigState config = load(tree.path("RA"));
  ::chmod(tree.path("RA").c_str(), 0755);
  EXPECT_TRUE(config.ok()) << config.error;
  EXPECT_EQ(config.bbsName, "Read Only");
}

// ---------------------------------------------------------------------------------------------

class UsersFileMapping : public BbsConfigLoad {};

TEST_F(UsersFileMapping, WalkStartsAtTheDirectoryHoldingConfigRa) {
  // The emulator layout: ~/dos mounted as C:, RA=~/dos/RA, users path C:\RA\MSGBASE\.
  tree.file("home/dos/RA/CONFIG.RA", ConfigBytes("C:\\RA\\MSGBASE\\", "Emulated"));
  tree.file("home/dos/RA/MSGBASE/USERS.BBS");
  const BbsConfigState config = load(tree.path("home/dos/RA"), "");
  ASSERT_TRUE(config.ok()) << config.error;
  // The current directory given here is the tree's root, which has no RA folder directly in it, so
  // the match has to come from the configuration's own location.
  const app::UsersFileLocation users = app::MapUsersFile(config, Env({}), lister, tree.root());
  EXPECT_TRUE(users.ok()) << users.error;
  EXPECT_EQ(users.dosPath, "C:\\RA\\MSGBASE\\USERS.BBS");
  EXPECT_EQ(users.path, tree.path("home/dos/RA/MSGBASE/USERS.BBS"));
}

TEST_F(UsersFileMapping, AnEmptyUsersPathMeansUsersBbsAtTheDriveRoot) {
  tree.file("dos/RA/CONFIG.RA", ConfigBytes("", "No Path"));
  tree.file("dos/users.bbs");
  const BbsConfigState config = load(tree.path("dos/RA"));
  ASSERT_TRUE(config.ok()) << config.error;
  const app::UsersFileLocation users = app::MapUsersFile(config, Env({}), lister, tree.root());
  // Without a drive letter or folder the DOS path is just rooted, and it still matches the
  // lower-case users.bbs on disk.
  EXPECT_EQ(users.dosPath, "\\USERS.BBS");
  EXPECT_EQ(users.path, tree.path("dos/users.bbs")) << users.error;
}

TEST_F(UsersFileMapping, RaOnAnotherDriveMakesThatTheCurrentDrive) {
  // RA=D:\RA and a users path without a letter: the users file is on D: too.
  tree.file("d/RA/CONFIG.RA", ConfigBytes("\\BBS", "Drive D"));
  tree.file("d/BBS/USERS.BBS");
  // Drive C: is a real but empty folder, so a mapping that fell back to it would find no users
  // file.
  tree.dir("c");
  const std::map<std::string, std::string> env = {{"USERCREDIT_DRIVE_C", tree.path("c")},
                                                  {"USERCREDIT_DRIVE_D", tree.path("d")}};
  const BbsConfigState config = load("D:\\RA", "", env);
  ASSERT_TRUE(config.ok()) << config.error;
  const app::UsersFileLocation users = app::MapUsersFile(config, Env(env), lister, tree.root());
  EXPECT_EQ(users.path, tree.path("d/BBS/USERS.BBS")) << users.error;
}

TEST_F(UsersFileMapping, FailuresNameTheDosPath) {
  tree.file("RA/CONFIG.RA", ConfigBytes("C:\\RA\\MSGBASE", "Lost Users"));
  const BbsConfigState config = load(tree.path("RA"));
  ASSERT_TRUE(config.ok()) << config.error;
  const app::UsersFileLocation users = app::MapUsersFile(config, Env({}), lister, tree.root());
  EXPECT_FALSE(users.ok());
  EXPECT_EQ(users.path, "");
  EXPECT_NE(users.error.find("\"C:\\RA\\MSGBASE\\USERS.BBS\""), std::string::npos) << users.error;
  // The walk up from RA settles on the folder that holds "RA", and looks nowhere else.
  EXPECT_NE(users.error.find("no \"MSGBASE\" in " + tree.path("RA")), std::string::npos)
      << users.error;
  // The comma after the root shows that the reported folder ends there and is not a longer path
  // beginning the same way.
  EXPECT_NE(users.error.find("drive C: is " + tree.root() + ","), std::string::npos) << users.error;

  // 2000 bytes hold both fields completely, but the record is still short. The mapping must go by
  // the failed load, not by whether a users path is present.
  tree.file("RA/CONFIG.RA", ConfigBytes("C:\\RA", "Short", 2000));
  const BbsConfigState shortConfig = load(tree.path("RA"));
  const app::UsersFileLocation none = app::MapUsersFile(shortConfig, Env({}), lister, tree.root());
  EXPECT_FALSE(none.ok());
  EXPECT_NE(none.error.find("no usable BBS configuration"), std::string::npos) << none.error;
}

TEST_F(UsersFileMapping, TheRunsConfigurationIsKept) {
  tree.file("RA/CONFIG.RA", ConfigBytes("C:\\RA\\MSGBASE\\", "Accessor Board"));
  app::SetBbsConfig(load(tree.path("RA")));
  EXPECT_TRUE(app::ConfigUsable());
  EXPECT_EQ(app::BbsConfig().systemPath, tree.path("RA"));
  EXPECT_EQ(app::BbsConfig().bbsName, "Accessor Board");
  EXPECT_EQ(app::BbsConfig().usersPath, "C:\\RA\\MSGBASE\\");
  // The raw record is kept beside the decoded fields: the byte at the name's offset is its length,
  // 14 for "Accessor Board".
  EXPECT_EQ(app::BbsConfig().configRecord[app::BbsNameOffset], 14);
  // The stored configuration outlives the fixture, so a default state replaces it before later
  // tests in the same process run.
  app::SetBbsConfig({});
  EXPECT_EQ(app::BbsConfig().usersPath, "");
}

}  // namespace
