/*
 * Reads and writes length-prefixed text at fixed offsets in the record. The field readers first
 * narrow the record to the bytes actually read, so one bounds check covers both short files and
 * bad lengths.
 */
#include "app/bbs/config_record.h"

#include <algorithm>

namespace app {

std::string LengthPrefixedAt(std::span<const std::uint8_t> data, std::size_t offset) {
  if (offset >= data.size()) return {};
  const std::size_t length = data[offset];
  // Subtracting from the size cannot wrap, as offset is already below it. An overlong field is
  // dropped whole, never cut.
  if (length > data.size() - offset - 1) return {};
  return std::string(reinterpret_cast<const char*>(data.data() + offset + 1), length);
}

namespace {

std::span<const std::uint8_t> ReadPart(const ConfigRecord& record, std::size_t valid) {
  return std::span<const std::uint8_t>(record).first(std::min(valid, record.size()));
}

}  // namespace

std::string ConfigUsersPath(const ConfigRecord& record, std::size_t valid) {
  return LengthPrefixedAt(ReadPart(record, valid), UsersPathOffset);
}

std::string ConfigBbsName(const ConfigRecord& record, std::size_t valid) {
  std::string name = LengthPrefixedAt(ReadPart(record, valid), BbsNameOffset);
  if (name.size() > BbsNameLength) name.resize(BbsNameLength);
  return name;
}

void SetLengthPrefixed(ConfigRecord& record, std::size_t offset, std::string_view text) {
  if (offset >= record.size()) return;
  const std::size_t room = record.size() - offset - 1;
  // 255 is the most a length byte can hold. Bytes left over from a longer earlier text stay in
  // place.
  const std::size_t length = std::min({text.size(), room, std::size_t{255}});
  record[offset] = static_cast<std::uint8_t>(length);
  std::copy_n(text.begin(), length, record.begin() + static_cast<std::ptrdiff_t>(offset) + 1);
}

}  // namespace app
