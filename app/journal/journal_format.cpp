/*
 * Turns journal headers, pages and entries into fixed little-endian bytes and back, and works out
 * journal file names and the per-account state folder. A header is encoded field by field and then
 * sealed with a checksum. A page is filled entry by entry and then checksummed with the seed its
 * caller passes, which ties it to the header carrying that seed. Decoding checks a header or page
 * before handing anything back and gives nullopt for one it refuses. Page and entry calls take the
 * format version, which must be the one in the journal's header. Nothing here opens a file:
 * callers supply the buffers and the environment lookup.
 */
#include "app/journal/journal_format.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/checksum/crc32c.h"

namespace app {

namespace {

// Little-endian whatever the host; on a little-endian host a plain copy, which the compiler
// makes one load or store (a whole file's entries pass through here).
template <typename T>
void PutLe(std::uint8_t* out, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &v, sizeof v);
  } else {
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01, the same bytes the copy above gives
    // on a little-endian host.
    for (std::size_t i = 0; i < sizeof v; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}
template <typename T>
T GetLe(const std::uint8_t* in) {
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, in, sizeof v);
  } else {
    // Each byte is widened to T before the shift, because the last byte of a 64-bit value moves by
    // 56 bits, more than an int holds.
    for (std::size_t i = 0; i < sizeof v; ++i) v |= static_cast<T>(T{in[i]} << (8 * i));
  }
  return v;
}
void Put32(std::uint8_t* out, std::uint32_t v) { PutLe(out, v); }
void Put64(std::uint8_t* out, std::uint64_t v) { PutLe(out, v); }
std::uint32_t Get32(const std::uint8_t* in) { return GetLe<std::uint32_t>(in); }
std::uint64_t Get64(const std::uint8_t* in) { return GetLe<std::uint64_t>(in); }

// Byte positions within the header on disk. Encoding and decoding share them, so moving one makes
// existing journals unreadable. Bytes 0 to 19 hold the magic, the version, the header size and the
// entry size, written with literal offsets.
constexpr std::size_t KindOffset = 20;
constexpr std::size_t OperationOffset = 24;
constexpr std::size_t AmountOffset = 28;
constexpr std::size_t TimeOffset = 32;
constexpr std::size_t DeviceOffset = 48;
constexpr std::size_t InodeOffset = 56;
constexpr std::size_t SizeOffset = 64;
constexpr std::size_t PathLengthOffset = 72;
constexpr std::size_t NameLengthOffset = 76;
constexpr std::size_t SeedOffset = 44;
constexpr std::size_t CommittedEntriesOffset = 80;
constexpr std::size_t RewrittenOffset = 88;
constexpr std::size_t CommittedPagesOffset = 96;
constexpr std::size_t FlushedPagesOffset = 100;
constexpr std::size_t RevertsSeedOffset = 104;
// The checksum's own four bytes, 108 to 111, are counted as zero when it is computed.
constexpr std::size_t HeaderCrcOffset = 108;
// This field and the next are filled only from version 3 on; an older header keeps zeros in bytes
// 112 to 127.
constexpr std::size_t BirthOffset = 112;
constexpr std::size_t ReachedOffset = 120;
constexpr std::size_t NameOffset = 256;
constexpr std::size_t PathOffset = 4096;

// These codes are stored in journals, so a number must keep its meaning and a new operation needs
// a new one, added in OperationFromCode as well. The 0 for a value outside the enum is a code that
// decoding refuses.
std::uint32_t OperationCode(CreditOperation operation) {
  switch (operation) {
    case CreditOperation::FixZero: return 1;
    case CreditOperation::Add: return 2;
    case CreditOperation::Subtract: return 3;
    case CreditOperation::Limit: return 4;
  }
  return 0;
}

std::optional<CreditOperation> OperationFromCode(std::uint32_t code) {
  switch (code) {
    case 1: return CreditOperation::FixZero;
    case 2: return CreditOperation::Add;
    case 3: return CreditOperation::Subtract;
    case 4: return CreditOperation::Limit;
    default: return std::nullopt;
  }
}

}  // namespace

void EncodeJournalHeader(const JournalHeader& header, std::uint8_t* out) {
  // Clears the gaps between fields and the unused tails of the name and path. The checksum covers
  // those bytes too, so they must not hold whatever was in the buffer before.
  std::memset(out, 0, JournalHeaderSize);
  std::memcpy(out, JournalMagic.data(), JournalMagic.size());
  // Only the oldest version is kept as it is; any other value in the header is written as the
  // current version.
  const std::uint32_t version =
      header.version == JournalOldestVersion ? JournalOldestVersion : JournalVersion;
  Put32(out + 8, version);
  Put32(out + 12, JournalHeaderSize);
  Put32(out + 16, JournalEntrySize);
  Put32(out + KindOffset, static_cast<std::uint32_t>(header.kind));
  Put32(out + OperationOffset, OperationCode(header.rule.operation));
  Put32(out + AmountOffset, static_cast<std::uint32_t>(header.rule.amount));
  Put64(out + TimeOffset, static_cast<std::uint64_t>(header.timeNs));
  Put32(out + JournalFlagsOffset, header.flags);
  Put64(out + DeviceOffset, header.usersFile.device);
  Put64(out + InodeOffset, header.usersFile.inode);
  Put64(out + SizeOffset, header.usersFile.size);
  Put32(out + SeedOffset, header.seed);
  Put64(out + CommittedEntriesOffset, header.committedEntries);
  Put64(out + RewrittenOffset, header.rewritten);
  Put32(out + CommittedPagesOffset, header.committedPages);
  Put32(out + FlushedPagesOffset, header.flushedPages);
  Put32(out + RevertsSeedOffset, header.revertsSeed);
  if (version >= 3) {
    Put64(out + BirthOffset, static_cast<std::uint64_t>(header.usersFile.birthNs));
    Put64(out + ReachedOffset, header.reached);
  }
  // The limits are the ones DecodeJournalHeader checks, so a stored length never exceeds what it
  // accepts. An empty path can be encoded, but decoding refuses the result.
  const std::size_t pathLength = std::min(header.usersFile.path.size(), JournalMaxPathBytes);
  const std::size_t nameLength = std::min(header.reverts.size(), JournalMaxNameBytes);
  Put32(out + PathLengthOffset, static_cast<std::uint32_t>(pathLength));
  Put32(out + NameLengthOffset, static_cast<std::uint32_t>(nameLength));
  std::memcpy(out + NameOffset, header.reverts.data(), nameLength);
  std::memcpy(out + PathOffset, header.usersFile.path.data(), pathLength);
  // Must come last: the checksum covers every field above, and a later change to any byte needs a
  // new seal.
  SealJournalHeader(out);
}

namespace {

// The checksum starts from the journal's seed and runs over the whole header, with four zero bytes
// standing in for the checksum field. A header can therefore be sealed again after a change
// without clearing the old checksum first.
std::uint32_t HeaderCrc(const std::uint8_t* bytes) {
  const std::uint32_t seed = Get32(bytes + SeedOffset);
  const std::uint8_t zero[4] = {};
  std::uint32_t crc = Crc32c(seed, bytes, HeaderCrcOffset);
  crc = Crc32c(crc, zero, sizeof zero);
  return Crc32c(crc, bytes + HeaderCrcOffset + 4, JournalHeaderSize - HeaderCrcOffset - 4);
}

// Works as HeaderCrc does, with the seed at byte 12 and the checksum field at bytes 8 to 11. It
// runs to the end of the page, so the zeros after the last entry are covered as well.
std::uint32_t PageCrc(const std::uint8_t* page) {
  const std::uint8_t zero[4] = {};
  std::uint32_t crc = Crc32c(Get32(page + 12), page, 8);
  crc = Crc32c(crc, zero, sizeof zero);
  return Crc32c(crc, page + 12, JournalPageSize - 12);
}

}  // namespace

void SealJournalHeader(std::uint8_t* bytes) { Put32(bytes + HeaderCrcOffset, HeaderCrc(bytes)); }

// Eight lower-case hex digits, padded with zeros: seed 0x1a2b gives "00001a2b".
std::string JournalId(std::uint32_t seed) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(seed));
  return buffer;
}

// Pages follow the header without gaps, so page 0 starts at JournalHeaderSize.
std::uint64_t JournalPageOffset(std::uint64_t index) {
  return JournalHeaderSize + index * JournalPageSize;
}

void EncodeJournalPage(std::uint32_t index, std::uint32_t seed, const JournalEntry* entries,
                       std::size_t count, std::uint8_t* out, std::uint32_t version) {
  std::memset(out, 0, JournalPageSize);
  // Entries beyond one page are dropped without notice, so the caller has to split them. A count
  // of 0 makes a page that DecodeJournalPage refuses.
  count = std::min(count, JournalEntriesPerPage);
  Put32(out, index);
  Put32(out + 4, static_cast<std::uint32_t>(count));
  Put32(out + 12, seed);
  for (std::size_t i = 0; i < count; ++i) {
    EncodeJournalEntry(entries[i], out + JournalPageHeaderSize + i * JournalEntrySize, version);
  }
  // The seed and the entries must be in place before this, since the checksum starts from the one
  // and covers the other.
  Put32(out + 8, PageCrc(out));
}

std::optional<std::size_t> DecodeJournalPage(const std::uint8_t* page, std::uint32_t index,
                                             std::uint32_t seed, JournalEntry* out,
                                             std::uint32_t version) {
  // The index catches a page that sits at another page's place, and the seed one that belongs to
  // another journal. A page of zeros fails on its count, even for index 0 and seed 0. The count is
  // bounded before the loop, so out needs room for JournalEntriesPerPage entries and no more; on
  // nullopt it is untouched.
  const std::uint32_t count = Get32(page + 4);
  if (Get32(page) != index || Get32(page + 12) != seed || count == 0 ||
      count > JournalEntriesPerPage || Get32(page + 8) != PageCrc(page)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = DecodeJournalEntry(page + JournalPageHeaderSize + i * JournalEntrySize, version);
  }
  return count;
}

// Reads back the time JournalFileName put in the first 25 characters; whatever follows, such as
// the process ID and the suffix, is not looked at. "20250131-235959-123456789" gives
// 1738367999123456789.
std::optional<std::int64_t> JournalFileNameTime(std::string_view name) {
  // "20250131-235959-123456789-..."
  if (name.size() < 25 || name[8] != '-' || name[15] != '-') return std::nullopt;
  // Takes digits only, so a sign or a space is refused. The longest field has nine digits, at most
  // 999999999, which fits an int.
  const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      v = v * 10 + (name[i] - '0');
    }
    return v;
  };
  const auto year = number(0, 4), month = number(4, 2), day = number(6, 2);
  const auto hour = number(9, 2), minute = number(11, 2), second = number(13, 2);
  const auto nanos = number(16, 9);
  if (!year || !month || !day || !hour || !minute || !second || !nanos) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // Reads the fields as UTC, matching gmtime_r in JournalFileName; local time would shift the
  // result by the zone's offset.
  const std::time_t t = ::timegm(&tm);
  return std::int64_t{t} * 1000000000 + *nanos;
}

std::optional<JournalHeader> DecodeJournalHeader(const std::uint8_t* bytes, std::size_t size) {
  // Everything below reads at fixed offsets up to JournalHeaderSize, so a shorter buffer has to be
  // turned away first.
  if (size < JournalHeaderSize) return std::nullopt;
  if (std::memcmp(bytes, JournalMagic.data(), JournalMagic.size()) != 0) return std::nullopt;
  const std::uint32_t version = Get32(bytes + 8);
  // Only the oldest and the current version are read. The sizes must match because the page
  // offsets and entry positions are computed from this build's constants, not from the stored
  // values.
  if ((version != JournalVersion && version != JournalOldestVersion) ||
      Get32(bytes + 12) != JournalHeaderSize ||
      Get32(bytes + 16) != JournalEntrySize || Get32(bytes + HeaderCrcOffset) != HeaderCrc(bytes)) {
    return std::nullopt;
  }
  JournalHeader header;
  // Checked before the cast, so that a header never carries a kind outside these three.
  const std::uint32_t kind = Get32(bytes + KindOffset);
  if (kind != static_cast<std::uint32_t>(JournalKind::Pass) &&
      kind != static_cast<std::uint32_t>(JournalKind::Undo) &&
      kind != static_cast<std::uint32_t>(JournalKind::Unjournalled)) {
    return std::nullopt;
  }
  header.kind = static_cast<JournalKind>(kind);
  const std::optional<CreditOperation> operation = OperationFromCode(Get32(bytes + OperationOffset));
  if (!operation) return std::nullopt;
  header.rule = {*operation, static_cast<std::int32_t>(Get32(bytes + AmountOffset))};
  header.timeNs = static_cast<std::int64_t>(Get64(bytes + TimeOffset));
  header.flags = Get32(bytes + JournalFlagsOffset);
  header.usersFile.device = Get64(bytes + DeviceOffset);
  header.usersFile.inode = Get64(bytes + InodeOffset);
  header.usersFile.size = Get64(bytes + SizeOffset);
  header.seed = Get32(bytes + SeedOffset);
  header.committedEntries = Get64(bytes + CommittedEntriesOffset);
  header.rewritten = Get64(bytes + RewrittenOffset);
  header.committedPages = Get32(bytes + CommittedPagesOffset);
  header.flushedPages = Get32(bytes + FlushedPagesOffset);
  header.revertsSeed = Get32(bytes + RevertsSeedOffset);
  header.version = version;
  // An older journal stores no birth time, so that field keeps its default. Its reached count is
  // derived, and only once the journal has ended.
  if (version >= 3) {
    header.usersFile.birthNs = static_cast<std::int64_t>(Get64(bytes + BirthOffset));
    header.reached = Get64(bytes + ReachedOffset);
  } else if (header.ended()) {
    // Every rewritten record had its entry, in the order written.
    header.reached = std::min(header.rewritten, header.committedEntries);
  }
  // Flushed pages are counted among the committed ones, so a larger number contradicts itself.
  if (header.flushedPages > header.committedPages) return std::nullopt;
  // Both lengths are checked before they size the copies below.
  const std::uint32_t pathLength = Get32(bytes + PathLengthOffset);
  const std::uint32_t nameLength = Get32(bytes + NameLengthOffset);
  if (pathLength == 0 || pathLength > JournalMaxPathBytes || nameLength > JournalMaxNameBytes) {
    return std::nullopt;
  }
  // An undo must name the journal it reverts, and no other kind may name one.
  if ((header.kind == JournalKind::Undo) != (nameLength > 0)) return std::nullopt;
  header.usersFile.path.assign(reinterpret_cast<const char*>(bytes + PathOffset), pathLength);
  header.reverts.assign(reinterpret_cast<const char*>(bytes + NameOffset), nameLength);
  return header;
}

// Both layouts take 16 bytes with the credits at 8 and 12; they differ in the first eight. The
// oldest version uses all eight for the record number, later ones four for the number and four for
// the name check, so there the number must fit 32 unsigned bits.
void EncodeJournalEntry(const JournalEntry& entry, std::uint8_t* out, std::uint32_t version) {
  if (version == JournalOldestVersion) {
    Put64(out, static_cast<std::uint64_t>(entry.number));
  } else {
    Put32(out, static_cast<std::uint32_t>(entry.number));
    // A missing name check is stored as 0 and comes back as a present 0, not as missing.
    Put32(out + 4, entry.nameCheck.value_or(0));
  }
  Put32(out + 8, static_cast<std::uint32_t>(entry.oldCredit));
  Put32(out + 12, static_cast<std::uint32_t>(entry.newCredit));
}

JournalEntry DecodeJournalEntry(const std::uint8_t* bytes, std::uint32_t version) {
  JournalEntry entry;
  if (version == JournalOldestVersion) {
    entry.number = static_cast<std::int64_t>(Get64(bytes));
  } else {
    entry.number = Get32(bytes);
    entry.nameCheck = Get32(bytes + 4);
  }
  // The cast back to signed restores negative credits: -1 is stored as 0xFFFFFFFF and read as -1.
  entry.oldCredit = static_cast<std::int32_t>(Get32(bytes + 8));
  entry.newCredit = static_cast<std::int32_t>(Get32(bytes + 12));
  return entry;
}

// Tells a journal whose header was never completely written from one damaged later. It needs
// zeros, or the end of the file, where the first entry page goes, and in at least one of the
// header's first two page-sized stretches. An empty file counts as never whole.
bool JournalHeaderNeverWhole(const std::uint8_t* bytes, std::size_t size) {
  const auto zero = [&](std::size_t from, std::size_t length) {
    if (from >= size) return true;  // not in the file: never written
    const std::size_t to = std::min(size, from + length);
    return std::all_of(bytes + from, bytes + to, [](std::uint8_t b) { return b == 0; });
  };
  // Written after the header's flush, so present only once the header was whole.
  if (!zero(JournalHeaderSize, JournalPageSize)) return false;
  return zero(0, JournalPageSize) || zero(JournalPageSize, JournalPageSize);
}

JournalFolderChoice ChooseJournalFolder(const EnvLookup& env) {
  JournalFolderChoice choice;
  const std::optional<std::string> state = env ? env("XDG_STATE_HOME") : std::nullopt;
  // A relative XDG_STATE_HOME is invalid and is ignored, as if it were not set.
  const std::optional<std::string> home = env ? env("HOME") : std::nullopt;
  // An absolute XDG_STATE_HOME wins over HOME; an empty one is passed over like a relative one.
  if (state && !state->empty() && state->front() == '/') {
    choice.folder = JoinPath(*state, "usercredit");
    // Without the trimming, "/srv/state/" would give itself as its parent below instead of "/srv".
    std::string trimmed = *state;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string homeDir = home.value_or("");
    while (homeDir.size() > 1 && homeDir.back() == '/') homeDir.pop_back();
    // The slash after the prefix is required so that /home/u2 is not taken to be inside /home/u. A
    // HOME of "/" is left out by the length test.
    if (homeDir.size() > 1 && homeDir.front() == '/' && trimmed.size() > homeDir.size() &&
        trimmed.compare(0, homeDir.size(), homeDir) == 0 && trimmed[homeDir.size()] == '/') {
      // Inside the home folder (~/.local/state on an account that has no ~/.local yet): what
      // is missing below the home is made, the home itself never.
      choice.base = homeDir;
      return choice;
    }
    // Elsewhere XDG_STATE_HOME itself may be made, below a folder that exists.
    const std::size_t slash = trimmed.rfind('/');
    // "/srv/state" gives the base "/srv"; "/state" has its only slash at 0, where substr would
    // give an empty base instead of "/".
    choice.base = slash == 0 ? "/" : trimmed.substr(0, slash);
    choice.baseIsHome = false;
    return choice;
  }
  if (!home || home->empty()) {
    choice.error =
        "The undo journal has no folder: neither XDG_STATE_HOME nor HOME is set to one";
    return choice;
  }
  if (home->front() != '/') {
    choice.error = "The undo journal has no folder: HOME (" + *home +
                     ") is not an absolute path and XDG_STATE_HOME is not set to one";
    return choice;
  }
  choice.folder = JoinPath(JoinPath(JoinPath(*home, ".local"), "state"), "usercredit");
  choice.base = *home;
  return choice;
}

std::string JournalFileName(std::int64_t timeNs, long pid, int attempt) {
  std::int64_t seconds = timeNs / 1000000000;
  std::int64_t nanos = timeNs % 1000000000;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1 this
  // gives second -1 and 999999999 nanoseconds, named 19691231-235959-999999999.
  if (nanos < 0) {
    nanos += 1000000000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buffer[96];
  // Fixed-width fields from the year down make names sort by time, and JournalFileNameTime relies
  // on these exact positions.
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d-%09lld-%ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(nanos), pid);
  std::string name = buffer;
  // The first attempt has no number; a second one adds "-2" after the process ID, so a caller
  // whose name is taken can try another.
  if (attempt > 1) name += "-" + std::to_string(attempt);
  name += JournalSuffix;
  return name;
}

std::string JournalProblem(std::string_view folder, std::string_view reason) {
  return "The undo journal cannot be kept in " + std::string(folder) + ": " + std::string(reason);
}

std::string_view OperationName(CreditOperation operation) {
  switch (operation) {
    case CreditOperation::FixZero: return "fix-zero";
    case CreditOperation::Add: return "add";
    case CreditOperation::Subtract: return "subtract";
    case CreditOperation::Limit: return "limit";
  }
  return "";
}

}  // namespace app
