/*
 * Checks how the credit and the name are read from and written to a raw user record held as bytes.
 * The tests for writing start from a patterned record, call one setter, read the value back
 * through the matching getter, and then compare the remaining bytes with the original. That last
 * step matters because a record goes back with fields this code knows nothing about, and they must
 * survive unchanged.
 */
#include "app/bbs/user_record.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using app::UserRecord;

// A record with every byte distinct from its neighbours, so that a stray write anywhere shows.
UserRecord Patterned() {
  UserRecord record;
  for (std::size_t i = 0; i < record.size(); ++i) {
    // Since 37 is odd, the values repeat only after 256 bytes: 11, 48, 85 and so on.
    record[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0xFF);
  }
  return record;
}

// Bytes inside the range are skipped, not required to differ, because a new value may happen to
// equal the old one.
void ExpectOnlyChanged(const UserRecord& before, const UserRecord& after, std::size_t first,
                       std::size_t count) {
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i >= first && i < first + count) continue;
    ASSERT_EQ(before[i], after[i]) << "byte " << i << " changed";
  }
}

TEST(UserRecordCredit, RoundTripsLittleEndianAndTouchesOnlyItsFourBytes) {
  const struct {
    std::int32_t credit;
    std::uint8_t bytes[4];
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {1, {1, 0, 0, 0}},
      {20000, {0x20, 0x4E, 0, 0}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {-50, {0xCE, 0xFF, 0xFF, 0xFF}},
      {std::numeric_limits<std::int32_t>::max(), {0xFF, 0xFF, 0xFF, 0x7F}},
      {std::numeric_limits<std::int32_t>::min(), {0, 0, 0, 0x80}},
  };
  for (const auto& c : cases) {
    const UserRecord before = Patterned();
    UserRecord record = before;
    app::SetUserCredit(record, c.credit);
    for (std::size_t i = 0; i < 4; ++i) {
      // Checked byte by byte, as a setter and getter sharing the same wrong byte order would still
      // round-trip. 20000 is 0x4E20, so 0x20 comes first.
      EXPECT_EQ(record[app::CreditOffset + i], c.bytes[i]) << "credit " << c.credit << " byte " << i;
    }
    EXPECT_EQ(app::UserCredit(record), c.credit);
    ExpectOnlyChanged(before, record, app::CreditOffset, 4);
  }
}

TEST(UserRecordCredit, ReadsStoredNegativeValues) {
  UserRecord record{};
  record[app::CreditOffset + 0] = 0x18;
  record[app::CreditOffset + 1] = 0xFC;
  record[app::CreditOffset + 2] = 0xFF;
  record[app::CreditOffset + 3] = 0xFF;
  // The bytes form 0xFFFFFC18, which is -1000 as a signed 32-bit value.
  EXPECT_EQ(app::UserCredit(record), -1000);
}

TEST(UserRecordName, ShowsExactlyAsManyBytesAsTheLengthByteSays) {
  UserRecord record = Patterned();
  record[0] = 0;
  EXPECT_EQ(app::UserName(record), "");

  record[0] = 5;
  record[1] = 'J';
  record[2] = 0x81;  // u-umlaut in code page 437: passed through as stored
  record[3] = 'r';
  record[4] = 'g';
  record[5] = 0;     // a NUL inside the text is part of it
  // The explicit count of 5 keeps the NUL in the expected string.
  EXPECT_EQ(app::UserName(record), std::string("J\x81rg\0", 5));
}

TEST(UserRecordName, ALengthByteBeyondTheFieldIsStillShownInFull) {
  // More than string[35] holds: a damaged record, shown as stored (it still ends well before
  // Credit, since a length byte is at most 255).
  UserRecord record = Patterned();
  record[0] = 255;
  const std::string name = app::UserName(record);
  ASSERT_EQ(name.size(), 255u);
  EXPECT_EQ(name, std::string(reinterpret_cast<const char*>(record.data() + 1), 255));
}

TEST(UserRecordName, SetStoresLengthAndTextAndLeavesTheRestOfTheField) {
  const UserRecord before = Patterned();
  UserRecord record = before;
  app::SetUserName(record, "Bj\x94rn");
  EXPECT_EQ(record[0], 5);
  EXPECT_EQ(app::UserName(record), "Bj\x94rn");
  // Six bytes may change: the length and five characters. Old text behind them stays.
  ExpectOnlyChanged(before, record, 0, 6);

  record = before;
  app::SetUserName(record, "");
  EXPECT_EQ(app::UserName(record), "");
  ExpectOnlyChanged(before, record, 0, 1);

  record = before;
  // Too long a name is cut to NameCapacity, and the byte after the field must not be touched.
  app::SetUserName(record, std::string(50, 'x'));
  EXPECT_EQ(app::UserName(record), std::string(app::NameCapacity, 'x'));
  ExpectOnlyChanged(before, record, 0, app::NameCapacity + 1);
}

}  // namespace
