// One record of USERS.BBS as the utility uses it: 1016 bytes moved whole, of which only Name
// and Credit are interpreted. Every other byte is carried through untouched. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::size_t UserRecordSize = 1016;
inline constexpr std::size_t NameOffset = 0;
inline constexpr std::size_t CreditOffset = 440;
// RemoteAccess declares Name as string[35]: a length byte and room for 35 characters.
inline constexpr std::size_t NameCapacity = 35;

using UserRecord = std::array<std::uint8_t, UserRecordSize>;

// The Name as stored: as many code page 437 bytes as its length byte says (never reading
// into the Credit field).
std::string UserName(const UserRecord& record);
// The same bytes, in place.
std::string_view UserNameView(const UserRecord& record);
// Stores a Name of at most NameCapacity characters (longer text is cut); the bytes after the
// text within the field are left as they were. For tools and tests that build a user base.
void SetUserName(UserRecord& record, std::string_view name);

// The check of the user a record holds: CRC-32C (app/checksum/crc32c.h, seed 0) of the whole
// 36-byte Name field, length byte and unused bytes included. nameField: the record's first
// NameCapacity + 1 bytes.
inline constexpr std::size_t NameFieldSize = NameCapacity + 1;
std::uint32_t UserNameCheck(const std::uint8_t* nameField);
inline std::uint32_t UserNameCheck(const UserRecord& record) {
  return UserNameCheck(record.data() + NameOffset);
}

// Credit: signed 32-bit little-endian at CreditOffset.
std::int32_t UserCredit(const UserRecord& record);
void SetUserCredit(UserRecord& record, std::int32_t credit);

}  // namespace app
