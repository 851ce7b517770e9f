#include "app/checksum/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <nmmintrin.h>
#define USERCREDIT_CRC32_INSTRUCTION 1
#endif

namespace app {

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  }
  return t;
}

constexpr Tables Table = MakeTables();

#ifdef USERCREDIT_CRC32_INSTRUCTION
// The instruction computes this very checksum (polynomial, reflection and all) on the
// register that the tables keep in c; eight bytes are loaded as the little-endian word the
// tables read them as.
__attribute__((target("sse4.2"))) std::uint32_t ByInstruction(std::uint32_t crc,
                                                              const std::uint8_t* p,
                                                              std::size_t size) {
  std::uint64_t c = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
  }
  auto c32 = static_cast<std::uint32_t>(c);
  for (; size > 0; --size, ++p) c32 = _mm_crc32_u8(c32, *p);
  return ~c32;
}

// Asked from a static initializer, which may run before the runtime's own: hence the init.
const bool HasInstruction = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

}  // namespace

std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size) {
#ifdef USERCREDIT_CRC32_INSTRUCTION
  if (HasInstruction) return ByInstruction(crc, static_cast<const std::uint8_t*>(data), size);
#endif
  return Crc32cByTables(crc, data, size);
}

std::uint32_t Crc32cByTables(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t c = ~crc;
  // Eight bytes at a time, read byte by byte so that neither alignment nor the host's byte
  // order matters.
  for (; size >= 8; size -= 8, p += 8) {
    const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                  std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    c = Table[7][lo & 0xFFu] ^ Table[6][(lo >> 8) & 0xFFu] ^ Table[5][(lo >> 16) & 0xFFu] ^
        Table[4][lo >> 24] ^ Table[3][p[4]] ^ Table[2][p[5]] ^ Table[1][p[6]] ^ Table[0][p[7]];
  }
  for (; size > 0; --size, ++p) c = (c >> 8) ^ Table[0][(c ^ *p) & 0xFFu];
  return ~c;
}

}  // namespace app
