// The undo journal's bytes, and where journals are kept. Pure: no files are touched here.
//
// Every pass over USERS.BBS (and every undo) keeps one journal file, named after its start
// time, in the journal folder: $XDG_STATE_HOME/usercredit, or $HOME/.local/state/usercredit
// when XDG_STATE_HOME is unset, empty or not an absolute path.
//
// Layout. All integers are little-endian; unused bytes are zero.
//
//   Header, JournalHeaderSize (8192) bytes:
//     offset  size  field
//          0     8  magic "UCJOURNL"
//          8     4  version (1)
//         12     4  header size (8192)
//         16     4  entry size (16)
//         20     4  kind: 1 a pass, 2 an undo
//         24     4  operation: 1 Fix Zero, 2 Add, 3 Subtract, 4 Limit (an undo: the one it reverts)
//         28     4  amount, signed (an undo: the reverted pass's)
//         32     8  start time, signed nanoseconds since 1970-01-01 00:00 UTC
//         40     4  flags: bit 0 the walk ran to the end of the file, bit 1 undone
//         44     4  reserved
//         48     8  users file: st_dev
//         56     8  users file: st_ino
//         64     8  users file: size in bytes when the walk started
//         72     4  length of the users file's path (1 to 4095)
//         76     4  length of the reverted journal's name (an undo: 1 to 255; a pass: 0)
//        256   256  the reverted journal's file name (an undo), no folder
//       4096  4096  the users file's resolved Linux path
//
//   Entries from offset 8192, JournalEntrySize (16) bytes each, one per rewritten record in
//   the order the walk wrote them (so by ascending record number):
//          0     8  record number, from 1; 0 marks an unused slot
//          8     4  Credit before the rewrite, signed
//         12     4  Credit written, signed
//
//   The file is allocated in advance with a slot for every whole record of the users file;
//   the used entries are the slots before the first unused one. A walk that ran to its end
//   cuts the unused slots off.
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
inline constexpr std::uint32_t JournalVersion = 1;
inline constexpr std::size_t JournalHeaderSize = 8192;
inline constexpr std::size_t JournalEntrySize = 16;
inline constexpr std::size_t JournalFlagsOffset = 40;
inline constexpr std::size_t JournalMaxPathBytes = 4095;
inline constexpr std::size_t JournalMaxNameBytes = 255;
inline constexpr std::uint32_t JournalRanToEnd = 1u << 0;
inline constexpr std::uint32_t JournalUndone = 1u << 1;

// The newest pass journals kept per users file; older ones are deleted.
inline constexpr std::size_t JournalsKept = 20;

enum class JournalKind : std::uint32_t { Pass = 1, Undo = 2 };

// Which file a journal was kept for: the same path, device and inode, and the size it had.
struct UsersFileIdentity {
  std::string path;  // resolved Linux path
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};

struct JournalHeader {
  JournalKind kind = JournalKind::Pass;
  CreditRule rule;             // the operation and amount (an undo: those of the pass it reverts)
  std::int64_t timeNs = 0;     // start time, nanoseconds since the epoch
  std::uint32_t flags = 0;
  UsersFileIdentity usersFile;
  std::string reverts;         // an undo: the file name of the journal it reverts
  bool ranToEnd() const { return (flags & JournalRanToEnd) != 0; }
  bool undone() const { return (flags & JournalUndone) != 0; }
};

struct JournalEntry {
  std::int64_t number = 0;
  std::int32_t oldCredit = 0;
  std::int32_t newCredit = 0;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// A journal's used entries, in order.
class JournalEntries {
 public:
  virtual ~JournalEntries() = default;
  virtual std::int64_t size() const = 0;
  virtual JournalEntry entry(std::int64_t index) const = 0;
};

// Fills out[0, JournalHeaderSize) from the header. The caller keeps the path and name within
// their limits (EncodeJournalHeader cuts them).
void EncodeJournalHeader(const JournalHeader& header, std::uint8_t* out);
// Reads a header back; nullopt when the bytes are not a journal header this version knows.
std::optional<JournalHeader> DecodeJournalHeader(const std::uint8_t* bytes, std::size_t size);

void EncodeJournalEntry(const JournalEntry& entry, std::uint8_t* out);
JournalEntry DecodeJournalEntry(const std::uint8_t* bytes);

// Where the journals live, from the environment: the folder, or a problem text (no home).
struct JournalFolderChoice {
  std::string folder;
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
