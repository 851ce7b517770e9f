// The undo journal's bytes, and where journals are kept. Pure: no files are touched here.
//
// Every pass over USERS.BBS (and every undo) keeps one journal file, named after its start
// time, in the journal folder UCUNDO beside USERS.BBS (app/journal/journal_folder.h). Earlier
// versions kept them in the running account's state folder, $XDG_STATE_HOME/usercredit, or
// $HOME/.local/state/usercredit when XDG_STATE_HOME is unset, empty or not an absolute path:
// ChooseJournalFolder names it, for the journals still read there.
//
// Layout, version 3. All integers are little-endian; unused bytes are zero. Version 2 journals
// (the same layout without the birth time, the credits changed and the name checks: each
// entry's record number is 8 bytes there) are still read and undone as they were written.
// Version 1 journals (no checksums) are not read: to this version they are not journals.
//
//   Header, JournalHeaderSize (8192) bytes, two 4 KiB pages. Every field a walk changes after
//   the journal is made (flags, counts, checksum) is in the first page, so that one page write
//   changes them all at once; the second page, the users file's path, is written once.
//     offset  size  field
//          0     8  magic "UCJOURNL"
//          8     4  version (3; 2 is read too)
//         12     4  header size (8192)
//         16     4  entry size (16)
//         20     4  kind: 1 a pass, 2 an undo, 3 a pass run with --no-undo (no entries)
//         24     4  operation: 1 Fix Zero, 2 Add, 3 Subtract, 4 Limit (an undo: the one it reverts)
//         28     4  amount, signed (an undo: the reverted pass's)
//         32     8  start time, signed nanoseconds since 1970-01-01 00:00 UTC
//         40     4  flags: bit 0 the walk ran to the end of the file, bit 1 undone, bit 2
//                   partly undone (records changed since, or entries that could not be
//                   trusted, were left alone)
//         44     4  seed: random, chosen when the journal is made; its ID is the seed in hex
//         48     8  users file: st_dev
//         56     8  users file: st_ino
//         64     8  users file: size in bytes when the walk started
//         72     4  length of the users file's path (1 to 4095)
//         76     4  length of the reverted journal's name (an undo: 1 to 255; a pass: 0)
//         80     8  entries committed: told to the journal before their records were written
//         88     8  records rewritten, set when the walk ends; all ones while it has not
//         96     4  pages committed
//        100     4  pages flushed: those known to be on disk (see below)
//        104     4  an undo: the seed of the pass it reverts
//        108     4  CRC-32C of the 8192 bytes with these four zero, seeded with the seed
//        112     8  version 3: the users file's birth time (statx), signed nanoseconds since
//                   1970; 0 where its file system keeps none
//        120     8  version 3: entries reached. Once the walk ended (records rewritten set):
//                   the first entries whose records it may have rewritten, exactly; the
//                   records of the entries after them were never written. While it has not
//                   ended: a lower bound, raised every JournalProgressStep entries by a write of
//                   the first page that is not flushed (a kill keeps it, a power cut may not)
//        256   256  the reverted journal's file name (an undo), no folder
//       4096  4096  the users file's resolved Linux path
//
//   Entry pages from offset 8192, JournalPageSize (4096) bytes each:
//          0     4  page index, from 0
//          4     4  entries in the page, 1 to 255
//          8     4  CRC-32C of the page with these four zero, seeded with the seed
//         12     4  the seed again
//         16  16*n  entries, one per record whose credit the walk changes, in the order the
//                   walk writes them (so by ascending record number, across pages too):
//                     0  4  record number, from 1 (version 2: 8 bytes, and no name check)
//                     4  4  CRC-32C of the record's 36-byte Name field as read (seed 0):
//                           an undo leaves a record that holds another user alone
//                     8  4  Credit before the rewrite, signed
//                    12  4  Credit written, signed
//   A commit (one window of the walk: app/journal/journal.h) starts a new page, so a page is
//   written once, whole.
//
//   Which pages count. Pages before "pages flushed" were flushed before the header saying so
//   was written: each must verify. The pages from there to "pages committed" are the last
//   commit's, whose flush may not have finished when the system stopped; no record they cover
//   was written before it did, so they count while they verify. Pages after "pages
//   committed" do not count, nor pages past the file's end or after one that does not verify:
//   a reader stops at the first of those.
//
//   A header that never became whole. The header is written once (both pages) and flushed
//   before the first entry page is written. So a file whose header does not verify, one of
//   whose two header pages is all zeros and whose first entry page is all zeros (or missing)
//   was stopped while its header was being written: no record was written under it. It
//   covered nothing, and is set aside and pruned, never taken for a damaged journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/bbs/dos_path.h"
#include "app/pass/credit_rules.h"

namespace app {

inline constexpr std::string_view JournalMagic = "UCJOURNL";
inline constexpr std::uint32_t JournalVersion = 3;
// The oldest version still read (without birth time, name checks or entries reached).
inline constexpr std::uint32_t JournalOldestVersion = 2;
inline constexpr std::size_t JournalHeaderSize = 8192;
inline constexpr std::size_t JournalEntrySize = 16;
inline constexpr std::size_t JournalPageSize = 4096;
inline constexpr std::size_t JournalPageHeaderSize = 16;
inline constexpr std::size_t JournalEntriesPerPage =
    (JournalPageSize - JournalPageHeaderSize) / JournalEntrySize;  // 255
inline constexpr std::size_t JournalFlagsOffset = 40;
inline constexpr std::size_t JournalMaxPathBytes = 4095;
inline constexpr std::size_t JournalMaxNameBytes = 255;
inline constexpr std::uint32_t JournalRanToEnd = 1u << 0;
inline constexpr std::uint32_t JournalUndone = 1u << 1;
inline constexpr std::uint32_t JournalPartlyUndone = 1u << 2;
inline constexpr std::uint64_t JournalRewrittenUnknown = ~std::uint64_t{0};
// How many more entries reached a walk lets pass before it writes the header's first page
// again (not flushed) to say so: about one write of 4 KiB per thousand records changed.
inline constexpr std::uint64_t JournalProgressStep = 1024;
// The most records a journal can name (its record numbers are 4 bytes).
inline constexpr std::uint64_t JournalMaxRecords = 0xFFFFFFFFu;

// The newest pass journals kept per users file; older ones are deleted.
inline constexpr std::size_t JournalsKept = 20;

// Unjournalled: a pass run with --no-undo leaves a header alone, so that an undo knows the
// file was rewritten after the passes it could take back.
enum class JournalKind : std::uint32_t { Pass = 1, Undo = 2, Unjournalled = 3 };

// Which file a journal was kept for: the same path, device and inode, and the size it had;
// and, where the file system keeps one, its birth time, which tells it apart from a later
// file given the same inode.
struct UsersFileIdentity {
  std::string path;  // resolved Linux path
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t birthNs = 0;  // 0: not known (no birth time kept, or a version 2 journal)
};
// Whether two birth times can be of the same file: equal, or one of them not known.
inline bool SameBirth(const UsersFileIdentity& a, const UsersFileIdentity& b) {
  return a.birthNs == 0 || b.birthNs == 0 || a.birthNs == b.birthNs;
}

struct JournalHeader {
  JournalKind kind = JournalKind::Pass;
  CreditRule rule;             // the operation and amount (an undo: those of the pass it reverts)
  std::int64_t timeNs = 0;     // start time, nanoseconds since the epoch
  std::uint32_t flags = 0;
  UsersFileIdentity usersFile;
  std::string reverts;         // an undo: the file name of the journal it reverts
  std::uint32_t seed = 0;
  std::uint32_t revertsSeed = 0;  // an undo: the seed of the pass it reverts
  std::uint64_t committedEntries = 0;
  std::uint64_t rewritten = JournalRewrittenUnknown;
  std::uint32_t committedPages = 0;
  std::uint32_t flushedPages = 0;
  std::uint32_t version = JournalVersion;  // as read; a journal is always written as this one
  // Entries reached: exact once the walk ended, a lower bound while it has not (a version 2
  // journal: the records rewritten once ended, else 0).
  std::uint64_t reached = 0;
  bool ranToEnd() const { return (flags & JournalRanToEnd) != 0; }
  // Undone as far as it can be: wholly, or with records changed since left alone.
  bool undone() const { return (flags & (JournalUndone | JournalPartlyUndone)) != 0; }
  bool partlyUndone() const { return (flags & JournalPartlyUndone) != 0; }
  bool ended() const { return rewritten != JournalRewrittenUnknown; }
};

// How far a count of records rewritten is known: exactly (the walk ended), at least (a walk
// still running or killed, by the entries it had reached), or at most (a version 2 walk that
// did not end: the entries it had committed).
enum class CountBound { Exact, AtLeast, AtMost };

struct JournalEntry {
  std::int64_t number = 0;
  std::int32_t oldCredit = 0;
  std::int32_t newCredit = 0;
  // The check of the Name the record held (UserNameCheck); none in a version 2 journal.
  std::optional<std::uint32_t> nameCheck = std::nullopt;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// A journal's used entries, in order.
class JournalEntries {
 public:
  virtual ~JournalEntries() = default;
  virtual std::int64_t size() const = 0;
  virtual JournalEntry entry(std::int64_t index) const = 0;
};

// Fills out[0, JournalHeaderSize) from the header, in its version (JournalVersion, or 2 for a
// test's old journal). The caller keeps the path and name within their limits
// (EncodeJournalHeader cuts them).
void EncodeJournalHeader(const JournalHeader& header, std::uint8_t* out);
// Reads a header back; nullopt when the bytes are not a journal header this version knows or
// its checksum does not match.
std::optional<JournalHeader> DecodeJournalHeader(const std::uint8_t* bytes, std::size_t size);
// Puts the header's checksum in place over bytes already encoded (after a field changed).
void SealJournalHeader(std::uint8_t* bytes);

// The short ID of a journal: its seed as eight lowercase hex digits.
std::string JournalId(std::uint32_t seed);

// One entry page: fills out[0, JournalPageSize) from up to JournalEntriesPerPage entries.
// version: the journal's (a test writes a version 2 journal as one was written).
void EncodeJournalPage(std::uint32_t index, std::uint32_t seed, const JournalEntry* entries,
                       std::size_t count, std::uint8_t* out,
                       std::uint32_t version = JournalVersion);
// The entries of a page that verifies as page `index` under seed: in out, their count
// returned; nullopt for a page that does not verify. version: the journal's.
std::optional<std::size_t> DecodeJournalPage(const std::uint8_t* page, std::uint32_t index,
                                             std::uint32_t seed, JournalEntry* out,
                                             std::uint32_t version = JournalVersion);
// Where page index starts in the file.
std::uint64_t JournalPageOffset(std::uint64_t index);

// The start time a journal's file name gives (UTC), for a journal whose header cannot be read.
std::optional<std::int64_t> JournalFileNameTime(std::string_view name);

void EncodeJournalEntry(const JournalEntry& entry, std::uint8_t* out,
                        std::uint32_t version = JournalVersion);
JournalEntry DecodeJournalEntry(const std::uint8_t* bytes, std::uint32_t version = JournalVersion);

// Whether the first bytes of a file that is not a journal (its header does not verify) are a
// header that never became whole, followed by no entry page: bytes holds its header and the
// first entry page, or as much of them as the file has (see "A header that never became
// whole" above).
bool JournalHeaderNeverWhole(const std::uint8_t* bytes, std::size_t size);

// The old per-account state folder, from the environment: the folder, or a problem text (no
// home). No new journal goes there (app/journal/journal_state_folder.h reads what is left).
struct JournalFolderChoice {
  std::string folder;
  std::string base;  // the folder that must exist already: nothing above the state folder is made
  bool baseIsHome = true;  // base is the home folder (else XDG_STATE_HOME's parent)
  std::string error;
  bool ok() const { return error.empty(); }
};
JournalFolderChoice ChooseJournalFolder(const EnvLookup& env);

// The file name of a journal started at timeNs by process pid: "20250131-235959-123456789-42"
// in UTC, then ".journal" (or "-2.journal" and so on when attempt > 1). Names sort by time.
std::string JournalFileName(std::int64_t timeNs, long pid, int attempt = 1);
inline constexpr std::string_view JournalSuffix = ".journal";

// "The undo journal cannot be kept in FOLDER: REASON".
std::string JournalProblem(std::string_view folder, std::string_view reason);

// The operation's command-line name: "fix-zero", "add", "subtract", "limit".
std::string_view OperationName(CreditOperation operation);

}  // namespace app
