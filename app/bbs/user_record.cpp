#include "app/bbs/user_record.h"

#include <algorithm>

#include "app/checksum/crc32c.h"

namespace app {

std::uint32_t UserNameCheck(const std::uint8_t* nameField) {
  return Crc32c(0, nameField, NameFieldSize);
}

std::string UserName(const UserRecord& record) { return std::string(UserNameView(record)); }

std::string_view UserNameView(const UserRecord& record) {
  // The length byte is trusted only as far as the Credit field: a damaged record may claim up
  // to 255 characters, and showing part of Credit as text would be wrong in a different way.
  constexpr std::size_t maxText = CreditOffset - NameOffset - 1;
  const std::size_t length = std::min<std::size_t>(record[NameOffset], maxText);
  const auto* first = record.data() + NameOffset + 1;
  return std::string_view(reinterpret_cast<const char*>(first), length);
}

void SetUserName(UserRecord& record, std::string_view name) {
  const std::size_t length = std::min(name.size(), NameCapacity);
  record[NameOffset] = static_cast<std::uint8_t>(length);
  std::copy_n(name.begin(), length, record.begin() + NameOffset + 1);
}

std::int32_t UserCredit(const UserRecord& record) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(record[CreditOffset + i]) << (8 * i);
  }
  // Two's complement conversion is defined in C++20.
  return static_cast<std::int32_t>(value);
}

void SetUserCredit(UserRecord& record, std::int32_t credit) {
  const auto value = static_cast<std::uint32_t>(credit);
  for (std::size_t i = 0; i < 4; ++i) {
    record[CreditOffset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace app
