// Start-up with a BBS configuration as the operator meets it: the three lines shown for a
// second before the frame, and what happens when CONFIG.RA cannot be used.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t ConfigSize = 6331;

// A CONFIG.RA of its own: everything zero but the two fields, cut to size bytes.
void WriteConfig(const std::string& path, const std::string& usersPath, const std::string& name,
                 std::size_t size = ConfigSize) {
  std::vector<char> bytes(ConfigSize, 0);
  bytes[995] = static_cast<char>(usersPath.size());
  std::copy(usersPath.begin(), usersPath.end(), bytes.begin() + 996);
  bytes[1258] = static_cast<char>(name.size());
  std::copy(name.begin(), name.end(), bytes.begin() + 1259);
  bytes.resize(size);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The frame has been painted once row 3 holds the background's shade blocks.
bool FramePainted(const Terminal& t) { return t.CellAt(3, 1).ch() == U'\u2591'; }

class ConfigStartUp : public testing::Test {
 protected:
  Options ProgramOptions(const std::string& ra) const {
    Options options;
    options.argv = {USERCREDIT_BINARY};
    options.Set("RA", ra);
    options.cwd = bbs_.Root();
    return options;
  }
  bool Start(const Options& options) {
    if (!bbs_.Ok()) {
      ADD_FAILURE() << bbs_.Error();
      return false;
    }
    if (!t.Start(options)) {
      ADD_FAILURE() << t.Error();
      return false;
    }
    return true;
  }
  // Waits for the three lines and checks them and the blank screen below them exactly.
  void ExpectThreeLines(const std::string& name, const std::string& system,
                        const std::string& users) {
    ASSERT_TRUE(t.WaitForRow(1, "BBS NAME:")) << t.Dump();
    ASSERT_TRUE(t.WaitForRow(3, "USERS FILE PATH:")) << t.Dump();
    auto trimmed = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    EXPECT_EQ(t.Row(1), trimmed("       BBS NAME: " + name)) << t.Dump();
    EXPECT_EQ(t.Row(2), trimmed("    SYSTEM PATH: " + system)) << t.Dump();
    EXPECT_EQ(t.Row(3), trimmed("USERS FILE PATH: " + users)) << t.Dump();
    for (int row = 4; row <= t.Rows(); ++row) EXPECT_EQ(t.Row(row), "") << "row " << row << t.Dump();
  }
  // The box about the configuration is up: its title and the given parts of its text.
  void ExpectConfigBox(const std::vector<std::string>& parts) {
    ASSERT_TRUE(t.WaitForText("CONFIGURATION")) << t.Dump();
    ASSERT_TRUE(t.WaitStable(100));
    EXPECT_TRUE(t.ScreenContains("cannot be used")) << t.Dump();
    for (const auto& part : parts) EXPECT_TRUE(t.ScreenContains(part)) << part << t.Dump();
  }

  SampleBbs bbs_;
  Terminal t;
};

TEST_F(ConfigStartUp, ThreeLinesShowForAboutASecondBeforeTheFrame) {
  // Each bound is measured so that a slow machine can only widen it: the lines cannot be
  // drawn before the start, nor seen here before they are drawn.
  const auto started = Clock::now();
  ASSERT_TRUE(Start(ProgramOptions(bbs_.Ra())));
  ExpectThreeLines("Usercredit Sample BBS", bbs_.Ra(), "C:\\RA\\MSGBASE\\");
  const auto seen = Clock::now();
  ASSERT_TRUE(t.WaitUntil([&] { return FramePainted(t); }, "the frame")) << t.Dump();
  auto ms_since = [](Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
  };
  EXPECT_GE(ms_since(started), 700) << "the lines gave way to the frame too soon";
  EXPECT_LE(ms_since(seen), test_support::ScaledMs(3000))
      << "the lines stayed far longer than a second";
  // A usable configuration: the menu comes up with no box over it.
  ASSERT_TRUE(t.WaitForText("About this program")) << t.Dump();
  ASSERT_TRUE(t.WaitStable(200));
  EXPECT_FALSE(t.ScreenContains("CONFIGURATION")) << t.Dump();
}

TEST_F(ConfigStartUp, DosStyleRaIsShownAsGivenAndFoundFromTheCurrentDirectory) {
  // The emulator case: run from the folder that is drive C:, with RA as the BBS knows it.
  ASSERT_TRUE(Start(ProgramOptions("C:\\RA\\")));
  ExpectThreeLines("Usercredit Sample BBS", "C:\\RA\\", "C:\\RA\\MSGBASE\\");
  ASSERT_TRUE(t.WaitForText("About this program")) << t.Dump();
  ASSERT_TRUE(t.WaitStable(200));
  EXPECT_FALSE(t.ScreenContains("CONFIGURATION")) << t.Dump();
}

TEST_F(ConfigStartUp, StoredCodePage437AndRaInUtf8BothShowAsTheirLetters) {
  ASSERT_TRUE(bbs_.Ok()) << bbs_.Error();
  const std::string dir = bbs_.Root() + "/B\xC3\xBCro";  // "Büro" in UTF-8
  std::filesystem::create_directory(dir);
  // "Café Müller" in code page 437 (0x82 é, 0x81 ü), then 40 characters in all: cut to 32.
  const std::string name = std::string("Caf\x82 M\x81ller ") + std::string(28, 'x');
  WriteConfig(dir + "/CONFIG.RA", "C:\\RA\\MSGBASE\\", name);
  ASSERT_TRUE(Start(ProgramOptions(dir)));
  ExpectThreeLines("Caf\xC3\xA9 M\xC3\xBCller " + std::string(20, 'x'), dir, "C:\\RA\\MSGBASE\\");
}

TEST_F(ConfigStartUp, MissingConfigurationIsNamedOnceTheFrameIsUpAndNoPassRuns) {
  ASSERT_TRUE(bbs_.Ok()) << bbs_.Error();
  const std::string nowhere = bbs_.Root() + "/NOWHERE";
  ASSERT_TRUE(Start(ProgramOptions(nowhere)));
  ExpectThreeLines("", nowhere, "");
  ASSERT_TRUE(t.WaitUntil([&] { return FramePainted(t); }, "the frame")) << t.Dump();
  ExpectConfigBox({"NOWHERE/Config.ra", "does not exist"});

  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitForText("About this program")) << t.Dump();
  ASSERT_TRUE(t.WaitStable(200));
  EXPECT_FALSE(t.ScreenContains("cannot be used")) << t.Dump();

  // Fix Zero Credits has no prompt: straight to the pass, which refuses.
  const auto users = std::filesystem::file_size(bbs_.Ra() + "/MSGBASE/USERS.BBS");
  t.Press(Key::F2);
  ASSERT_TRUE(t.WaitForText("NO CONFIGURATION")) << t.Dump();
  ASSERT_TRUE(t.WaitStable(200));
  EXPECT_FALSE(t.ScreenContains("Scanning user file")) << t.Dump();
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitStable(200));
  EXPECT_FALSE(t.ScreenContains("Scanning user file")) << t.Dump();
  EXPECT_EQ(std::filesystem::file_size(bbs_.Ra() + "/MSGBASE/USERS.BBS"), users);

  // Add Credits says so at once, without asking first for an amount it could never use.
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForText("NO CONFIGURATION")) << t.Dump();
  EXPECT_FALSE(t.ScreenContains("ADD TO ALL USERS CREDIT")) << t.Dump();
}

TEST_F(ConfigStartUp, UnsetRaLooksForConfigRaFromTheCurrentDirectoryUp) {
  ASSERT_TRUE(bbs_.Ok()) << bbs_.Error();
  // From RA/MSGBASE, the walk up finds RA/CONFIG.RA as "\Config.ra" at the root RA/.
  Options found = ProgramOptions("");
  found.Unset("RA");
  found.cwd = bbs_.Ra() + "/MSGBASE";
  ASSERT_TRUE(Start(found));
  ExpectThreeLines("Usercredit Sample BBS", "", "C:\\RA\\MSGBASE\\");
}

TEST_F(ConfigStartUp, UnsetRaWithNoConfigRaUpTheTreeIsNamed) {
  ASSERT_TRUE(bbs_.Ok()) << bbs_.Error();
  Options options = ProgramOptions("");
  options.Unset("RA");
  options.cwd = bbs_.Root();  // holds RA/, but no Config.ra here or above
  ASSERT_TRUE(Start(options));
  ExpectThreeLines("", "", "");
  ExpectConfigBox({"RA is not set", "\\Config.ra"});
}

TEST_F(ConfigStartUp, ShortFileShowsWhatItHoldsAndIsNamed) {
  ASSERT_TRUE(bbs_.Ok()) << bbs_.Error();
  // The users path fits in the first 1100 bytes; the BBS name (at 1258) does not.
  WriteConfig(bbs_.Ra() + "/CONFIG.RA", "C:\\RA\\MSGBASE", "Never Read", 1100);
  ASSERT_TRUE(Start(ProgramOptions(bbs_.Ra())));
  ExpectThreeLines("", bbs_.Ra(), "C:\\RA\\MSGBASE");
  ExpectConfigBox({"shorter than 6331 bytes", "CONFIG.RA"});
}

TEST_F(ConfigStartUp, DirectoryInPlaceOfTheFileIsNamedWithTheSystemsReason) {
  ASSERT_TRUE(bbs_.Ok()) << bbs_.Error();
  std::filesystem::remove(bbs_.Ra() + "/CONFIG.RA");
  std::filesystem::create_directory(bbs_.Ra() + "/Config.ra");
  ASSERT_TRUE(Start(ProgramOptions(bbs_.Ra())));
  ExpectThreeLines("", bbs_.Ra(), "");
  ExpectConfigBox({"Config.ra", "Is a directory"});
}

}  // namespace
}  // namespace e2e
