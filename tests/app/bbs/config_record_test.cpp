/*
 * Tests the reading and writing of length-prefixed text inside a configuration record, entirely in
 * memory. WithFields puts the two fields into a zeroed record and the accessors read them back,
 * with an optional count of valid bytes that limits what they may use. The last two tests work on
 * the underlying read and write calls directly, at the ends of the data.
 */
#include "app/bbs/config_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using app::ConfigRecord;

ConfigRecord WithFields(const std::string& usersPath, const std::string& bbsName) {
  ConfigRecord record{};
  app::SetLengthPrefixed(record, app::UsersPathOffset, usersPath);
  app::SetLengthPrefixed(record, app::BbsNameOffset, bbsName);
  return record;
}

TEST(ConfigRecordFields, ReadsBothFieldsAtTheirOffsets) {
  const ConfigRecord record = WithFields("C:\\RA\\MSGBASE\\", "The Sample Board");
  // The byte at a field's offset holds the length and the text starts one byte later; both strings
  // here are counted without a terminator.
  EXPECT_EQ(record[app::UsersPathOffset], 14);
  EXPECT_EQ(record[app::BbsNameOffset], 16);
  EXPECT_EQ(app::ConfigUsersPath(record), "C:\\RA\\MSGBASE\\");
  EXPECT_EQ(app::ConfigBbsName(record), "The Sample Board");
}

TEST(ConfigRecordFields, BbsNameIsCutToItsFirst32Characters) {
  const struct {
    std::size_t length;
    std::size_t shown;
  } cases[] = {{0, 0}, {1, 1}, {31, 31}, {32, 32}, {33, 32}, {40, 32}, {255, 32}};
  for (const auto& c : cases) {
    std::string name;
    // The letters run from A to Z and start over, so a cut taken from the wrong place gives
    // different text.
    for (std::size_t i = 0; i < c.length; ++i) name += static_cast<char>('A' + i % 26);
    const ConfigRecord record = WithFields("", name);
    EXPECT_EQ(app::ConfigBbsName(record), name.substr(0, c.shown)) << "name length " << c.length;
  }
}

TEST(ConfigRecordFields, LengthBytesZeroAnd255) {
  ConfigRecord record{};
  // Fills the record with the letters a to g, so text that a zero length should hide would be
  // visible if it were returned.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>('a' + i % 7);
  record[app::UsersPathOffset] = 0;
  record[app::BbsNameOffset] = 0;
  EXPECT_EQ(app::ConfigUsersPath(record), "");
  EXPECT_EQ(app::ConfigBbsName(record), "");

  // 255 characters: the users path then runs over the bytes before the name; shown as stored.
  record[app::UsersPathOffset] = 255;
  record[app::BbsNameOffset] = 255;
  const std::string usersPath = app::ConfigUsersPath(record);
  ASSERT_EQ(usersPath.size(), 255u);
  EXPECT_EQ(usersPath, std::string(reinterpret_cast<const char*>(record.data()) +
                                       app::UsersPathOffset + 1, 255));
  // The stored length is still 255, but only the 32 bytes after it are returned.
  EXPECT_EQ(app::ConfigBbsName(record),
            std::string(reinterpret_cast<const char*>(record.data()) + app::BbsNameOffset + 1,
                        32));
}

TEST(ConfigRecordFields, CodePage437BytesComeBackAsStored) {
  // A hex escape takes in every hex digit that follows, so each one here is followed by a
  // character that is not one. Bytes above 0x7F must come back without conversion to UTF-8.
  const ConfigRecord record = WithFields("C:\\B\x81RO", "Caf\x82 M\x94we \xDB\xB0");
  EXPECT_EQ(app::ConfigUsersPath(record), "C:\\B\x81RO");
  EXPECT_EQ(app::ConfigBbsName(record), "Caf\x82 M\x94we \xDB\xB0");
}

// A field counts only if offset + 1 + length is within the valid bytes: 995 + 1 + 5 = 1001 for the
// path and 1258 + 1 + 5 = 1264 for the name. One byte less gives an empty string, never partial
// text.
TEST(ConfigRecordFields, AFieldNotWhollyReadFromAShortFileIsEmpty) {
  const ConfigRecord record = WithFields("C:\\RA", "Board");  // path ends at 1000, name at 1264
  const struct {
    std::size_t valid;
    const char* usersPath;
    const char* bbsName;
  } cases[] = {
      {0, "", ""},
      {995, "", ""},     // the length byte itself was not read
      {996, "", ""},     // the length byte but none of the text
      {1000, "", ""},    // one character short
      {1001, "C:\\RA", ""},
      {1263, "C:\\RA", ""},
      {1264, "C:\\RA", "Board"},
      {app::ConfigRecordSize, "C:\\RA", "Board"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::ConfigUsersPath(record, c.valid), c.usersPath) << c.valid << " bytes read";
    EXPECT_EQ(app::ConfigBbsName(record, c.valid), c.bbsName) << c.valid << " bytes read";
  }
}

TEST(LengthPrefixed, NeverReadsPastTheData) {
  const std::vector<std::uint8_t> data = {3, 'a', 'b', 'c', 9, 'x'};
  EXPECT_EQ(app::LengthPrefixedAt(data, 0), "abc");
  EXPECT_EQ(app::LengthPrefixedAt(data, 4), "");   // says 9, has 1
  EXPECT_EQ(app::LengthPrefixedAt(data, 6), "");   // offset at the end
  EXPECT_EQ(app::LengthPrefixedAt(data, 60), "");  // offset beyond it
}

TEST(LengthPrefixed, SetCutsWhatDoesNotFit) {
  ConfigRecord record{};
  // Of 300 characters, 255 are kept, in bytes 1 to 255, so byte 256 must still be zero.
  app::SetLengthPrefixed(record, 0, std::string(300, 'n'));
  EXPECT_EQ(record[0], 255);
  EXPECT_EQ(record[256], 0) << "wrote past the 255 characters";

  // The length byte goes to 6328, leaving room for two characters before the record ends at 6331.
  // The stored length is that of the cut text, so reading it back succeeds.
  app::SetLengthPrefixed(record, app::ConfigRecordSize - 3, "abcdef");
  EXPECT_EQ(record[app::ConfigRecordSize - 3], 2);
  EXPECT_EQ(app::LengthPrefixedAt(record, app::ConfigRecordSize - 3), "ab");
}

}  // namespace
