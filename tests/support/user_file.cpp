/*
 * Decodes and patches the credit field in raw user records and walks whole files of them. Every
 * credit read goes through CreditOf and so Int32At, whichever way the bytes were loaded:
 * SumCredits streams them through ForEachRecord, while Credits walks a buffer such as
 * ReadFileBytes returns. Nothing is shared between calls.
 */
#include "tests/support/user_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace test_support {

std::int32_t Int32At(const void* bytes) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  std::uint32_t value = 0;
  // Widened to unsigned before the shift, since a high byte moved by 24 could overflow int. Bytes
  // CE FF FF FF give 0xFFFFFFCE, which is -50.
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{b[i]} << (8 * i);
  return static_cast<std::int32_t>(value);
}

std::int32_t CreditOf(const void* record) {
  return Int32At(static_cast<const unsigned char*>(record) + CreditOffset);
}

void SetCredit(void* record, std::int32_t credit) {
  auto* b = static_cast<unsigned char*>(record) + CreditOffset;
  const auto value = static_cast<std::uint32_t>(credit);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool ForEachRecord(const std::string& path,
                   const std::function<void(std::int64_t number, const char* record)>& each,
                   std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // A whole number of records, so a full buffer empties completely and the next read never asks
  // for zero bytes, which would look like end of file.
  std::vector<char> buffer(RecordSize * 1024);
  std::size_t have = 0;
  std::int64_t number = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    have += static_cast<std::size_t>(n);
    if (n == 0 || have == buffer.size()) {
      // Short reads pile up until the buffer fills or the file ends. With 2500 bytes at the end,
      // whole is 2032 and 468 are left over.
      const std::size_t whole = have / RecordSize * RecordSize;
      // Numbers start at 1; the pointer holds only during the call, as the buffer is reused.
      for (std::size_t at = 0; at < whole; at += RecordSize) each(++number, buffer.data() + at);
      std::memmove(buffer.data(), buffer.data() + whole, have - whole);
      have -= whole;
    }
    if (n == 0) break;
  }
  ::close(fd);
  return true;
}

bool SumCredits(const std::string& path, CreditTotals& totals, std::string& error) {
  // After a failed read, totals keeps what was added before it.
  totals = {};
  return ForEachRecord(
      path,
      [&](std::int64_t, const char* record) {
        totals.sum += CreditOf(record);
        ++totals.records;
      },
      error);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  // Read in large pieces into a buffer grown ahead: a byte at a time, the comparison of a user
  // base of a few hundred megabytes took seconds.
  std::vector<std::uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  std::size_t have = 0;
  for (;;) {
    constexpr std::size_t Piece = std::size_t{1} << 20;
    // The size goes 1, 2, 4 MiB as the data fills it.
    if (bytes.size() - have < Piece) bytes.resize(std::max(2 * bytes.size(), have + Piece));
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(have);
  return bytes;
}

std::vector<std::int32_t> Credits(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int32_t> credits;
  for (std::size_t at = 0; at + RecordSize <= bytes.size(); at += RecordSize) {
    credits.push_back(CreditOf(bytes.data() + at));
  }
  return credits;
}

}  // namespace test_support
