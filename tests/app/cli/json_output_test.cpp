// What --json writes, read back as a script's JSON parser reads it: no control character raw
// on the line, whatever a path holds, and the same text once parsed.
#include "app/cli/json_output.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/bbs/dos_path.h"
#include "app/cli/command_line_text.h"

namespace {

std::string CodePoint(unsigned code) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", code);
  return text;
}

std::string Utf8(unsigned code) {
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

// The first control character the line holds raw, other than its line break: C0, DEL, or the
// UTF-8 of a C1 control (U+0080 to U+009F), which a terminal acts on as well.
std::string RawControl(const std::string& line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x20 || byte == 0x7F) return "byte " + std::to_string(byte);
    const auto next = static_cast<unsigned char>(line[i + 1]);
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return CodePoint(next);
  }
  return "";
}

// Every control character from DEL to the last C1 one (and the characters on either side of
// the C1 range, which are no controls) in a path: escaped on the line, the path read back whole.
TEST(JsonLines, EveryControlCharacterOfAPathIsEscapedAndReadsBackTheSame) {
  for (unsigned code = 0x7E; code <= 0xA0; ++code) {
    SCOPED_TRACE(CodePoint(code));
    const std::string path = "/srv/bbs" + Utf8(code) + "x/USERS.BBS";
    const std::string line =
        app::JsonPassSummaryLine({app::CreditOperation::Add, 1}, {}, path, false);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(RawControl(line), "") << line;
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    EXPECT_EQ(parsed["users_file"], path) << line;
  }
}

// `where --json` names the folder a path was looked up from as "root": a drive's root, or the
// current folder for a path relative to it; a Linux path from "/" has none.
TEST(JsonLines, WhereNamesTheFolderEachPathWasLookedUpFrom) {
  using Kind = app::PathOrigin::Kind;
  const struct {
    app::PathOrigin origin;
    nlohmann::json root;
  } cases[] = {
      {{Kind::Relative, 0, "/srv/bbs", {}}, "/srv/bbs"},
      {{Kind::DriveVariable, 'C', "/srv/dosc", {}}, "/srv/dosc"},
      {{Kind::DriveWalk, 'C', "/srv/dosc", "/srv/dosc/RA"}, "/srv/dosc"},
      {{Kind::LinuxPath, 0, {}, {}}, nullptr},
  };
  for (const auto& c : cases) {
    const std::string line =
        app::JsonWhereFileLine("USERS.BBS", "/srv/x/USERS.BBS", "X\\USERS.BBS", c.origin);
    SCOPED_TRACE(line);
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed["root"], c.root);
    EXPECT_EQ(parsed["found"], std::string(app::OriginWord(c.origin)));
  }
}

}  // namespace
