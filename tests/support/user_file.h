// USERS.BBS as the tests and the benchmark read it: the few fields they look at, written out
// here again rather than taken from the program, so that a wrong offset in the program shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

inline constexpr std::size_t RecordSize = 1016;
inline constexpr std::size_t NameOffset = 0;  // a length byte, then up to NameMax characters
inline constexpr std::size_t NameMax = 35;
inline constexpr std::size_t CreditOffset = 440;  // a little-endian 32-bit signed number

// A little-endian 32-bit field, and a record's credit.
std::int32_t Int32At(const void* bytes);
std::int32_t CreditOf(const void* record);
void SetCredit(void* record, std::int32_t credit);

// Every whole record of a user file, in order, read in large blocks (a file of a million
// users is never held at once); a trailing partial record is not handed on. False, with the
// file and the reason in error, when it cannot be read.
bool ForEachRecord(const std::string& path,
                   const std::function<void(std::int64_t number, const char* record)>& each,
                   std::string& error);

// The number of whole records and the sum of their credits.
struct CreditTotals {
  std::int64_t records = 0;
  std::int64_t sum = 0;
};
bool SumCredits(const std::string& path, CreditTotals& totals, std::string& error);

// A small file's bytes, and the credits of the records in them.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
std::vector<std::int32_t> Credits(const std::vector<std::uint8_t>& bytes);

}  // namespace test_support
