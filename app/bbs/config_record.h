// CONFIG.RA as the utility uses it: the first 6331 bytes of RemoteAccess's configuration file,
// of which only the users path and the BBS name are interpreted. Pure: bytes in, text out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::size_t ConfigRecordSize = 6331;
inline constexpr std::size_t UsersPathOffset = 995;
inline constexpr std::size_t BbsNameOffset = 1258;
inline constexpr std::size_t BbsNameLength = 32;

using ConfigRecord = std::array<std::uint8_t, ConfigRecordSize>;

// The length-prefixed string at offset: a length byte n and the n bytes after it, returned as
// stored (code page 437). Only the first `valid` bytes of the data count as read; a field whose
// length byte or text reaches past them could not be read and comes back empty.
std::string LengthPrefixedAt(std::span<const std::uint8_t> data, std::size_t offset);

// The two fields, from a record of which the first `valid` bytes were read from the file (a
// short file leaves the rest unread). Both are code page 437 bytes as stored.
std::string ConfigUsersPath(const ConfigRecord& record, std::size_t valid = ConfigRecordSize);
// The first BbsNameLength characters of the BBS name (fewer if it is shorter).
std::string ConfigBbsName(const ConfigRecord& record, std::size_t valid = ConfigRecordSize);

// Stores text as a length-prefixed string at offset, cut to 255 characters and to what fits
// before the end of the record. For tools and tests that build a CONFIG.RA.
void SetLengthPrefixed(ConfigRecord& record, std::size_t offset, std::string_view text);

}  // namespace app
