// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum of the undo journal's
// header and entry pages and of each changed record's Name in its entries. It sits below
// both the users file (bbs/) and the journal (journal/), which depend on nothing else here. Pure code: the processor's CRC32 instruction where it has one
// (SSE 4.2), else tables, slicing by eight bytes at a time. Both give the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

// Extends crc over size bytes. Crc32c(0, "123456789", 9) is the standard check value
// 0xE3069283; a non-zero start seeds the checksum, so that equal bytes under another seed give
// another value. Crc32c(Crc32c(s, a), b) equals the checksum of a then b.
std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size);
// The same by the tables alone, whatever the processor.
std::uint32_t Crc32cByTables(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace app
