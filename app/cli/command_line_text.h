// The texts of the command-line face: what goes to standard output for people and scripts,
// and what goes to standard error. Pure. Inputs marked code page 437 are bytes from the data
// files; everything else is the host's UTF-8, and every result is safe for a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/bbs/dos_path.h"
#include "app/journal/journal.h"
#include "app/journal/journal_format.h"
#include "app/pass/walk.h"
#include "app/undo/undo_rules.h"

namespace app {

// One listed record, tab-separated and ended by a line break:
// "7\tJohn Doe\t-100\t150\n". The name (code page 437) as the UTF-8 of its glyphs.
std::string ListingLine(std::int64_t number, std::string_view nameCp437, std::int32_t before,
                        std::int32_t after);
// The same line added to the end of out, for a listing that reuses one string for all.
void AppendListingLine(std::string& out, std::int64_t number, std::string_view nameCp437,
                       std::int32_t before, std::int32_t after);

// After the summary lines, when there is something to say; each ends in a line break.
std::string ClampedLine(std::int64_t clamped, bool dryRun);
// A pass that rewrote records with the credit they held (Add 0, a credit held at the top of
// the field): "12 records rewritten, 0 credits changed\n" (a dry run: "12 records would be
// rewritten, 0 credits would change\n").
std::string RewrittenChangedLine(std::int64_t rewritten, std::int64_t changed, bool dryRun);
std::string PartialTailLine(std::size_t tailBytes);
std::string DryRunLine(std::string_view usersFile);
// The last summary line of a pass or an undo that kept a journal: its ID as history lists it,
// and for a pass the command that takes it back.
//   ID 1a2b3c4d: 'usercredit undo 1a2b3c4d' takes this pass back
//   ID 5be0d1a7: this undo's journal, as 'usercredit history' lists it
std::string PassIdLine(std::string_view id);
std::string UndoIdLine(std::string_view id);
// stats, on standard error, so that its data lines stay data: "usercredit: PATH ends in a
// partial record of 100 bytes, not counted".
std::string StatsPartialTailLine(std::string_view usersFile, std::size_t tailBytes);
// A pass or an undo with --silent, which says nothing of a run that went through but still
// tells of a damaged file, on standard error (cron mails it): "usercredit: PATH ends in a
// partial record of 100 bytes, which was left unchanged".
std::string PartialTailProblemLine(std::string_view usersFile, std::size_t tailBytes);

// Standard error, each "usercredit: ..." without a line break.
// The configuration problem, then advice (ConfigAdvice) when there is any.
std::string ConfigProblemLine(std::string_view problem, std::string_view advice);
// A users file that could not be opened (for reading only in a dry run), or is in use by
// another program.
// waited: how long the lock was waited for (--wait), which an in-use line names. looksOnly: a
// command that changes nothing in any case (where, stats, a dry run), whose line never says
// that nothing was changed.
std::string UsersFileProblemLine(const UsersFileOpen& opened, bool dryRun,
                                 std::chrono::milliseconds waited = std::chrono::seconds(2),
                                 bool looksOnly = false);
// A read, write, flush or close failure of the pass over usersFile; reason is the system's.
std::string FaultLine(std::string_view usersFile, const PassFault& fault, std::string_view reason,
                      bool dryRun);
// Standard output failed (a full disk, a closed pipe, a descriptor the caller closed), worded
// as coreutils words it: "usercredit: write error on standard output: Bad file descriptor".
std::string OutputProblemLine(std::string_view reason);
// After an output failure that came only once the pass was over: the file work was done. id:
// the pass's journal, named as its summary's last line would have named it (none: no journal).
std::string CompletedPassLine(std::string_view usersFile, std::int64_t total, std::int64_t changed,
                              bool dryRun, std::string_view id = {});

// Standard output failed during the pass, which went on to its end all the same: the listing
// stops at the failure, the file was rewritten in full. id as for CompletedPassLine.
std::string ListingCutShortLine(std::string_view usersFile, std::int64_t total,
                                std::int64_t changed, bool dryRun, std::string_view id = {});

// How a mapped path was found, for `where`: "a Linux path", "drive C: is /srv/dos, from
// USERCREDIT_DRIVE_C", ...
std::string OriginText(const PathOrigin& origin);
// The same as one fixed word, for scripts: "linux-path", "relative", "drive-variable",
// "drive-search" (the walk up to a drive root), "not-found".
std::string_view OriginWord(const PathOrigin& origin);
// "CONFIG.RA\t/srv/bbs/RA/CONFIG.RA\tfrom \"/srv/bbs/RA\\Config.ra\": a Linux path\n". The
// DOS path in UTF-8 (screen::Utf8FromCp437 for one stored in CONFIG.RA).
std::string WhereLine(std::string_view label, std::string_view path, std::string_view dosPath,
                      const PathOrigin& origin);
// "Records\t12\n", with the partial tail when there is one.
std::string WhereRecordsLine(std::int64_t records, std::size_t tailBytes);

// No undo journal can be kept, so a pass does not start: problem names the folder and the
// reason.
std::string JournalProblemLine(std::string_view problem);
// A pass with --no-undo whose marker (the header-only record that tells undo a pass ran after
// the ones it could take back) could not be kept; the pass itself went through. problem names
// the folder and the reason.
std::string NoMarkerLine(std::string_view problem);
// Any other trouble with the journals (nothing to undo, a file that is not the journal's):
// "usercredit: " and the problem.
std::string UndoProblemLine(std::string_view problem);
// An undo that left records alone, or after which records of its pass do not hold its
// before-credit: which pass, and whether it is partly undone (partly: records pending);
// marked: it is marked so. Records holding its before-credit all the same are said apart:
// with no other record left alone, the file is as it was before the pass, and only the
// bookkeeping is open.
std::string UndoPartlyLine(const JournalInfo& reverted, const UndoTally& tally, bool partly,
                           bool marked);
// undo --force onto a users file saved over the pass's: "The pass ID 3f2a9c01 was taken back
// by name onto PATH, which was replaced since: a record was restored only where it holds the
// user the pass changed and what it wrote".
std::string ByNameText(const JournalInfo& reverted, std::string_view usersFile);
// history with nothing to list.
std::string NoHistoryLine(std::string_view folder, std::string_view usersFile);

// The summary of an undo, each line ended by a line break: which pass was taken back, how
// many records were restored, already restored and changed since (left alone), and those a
// stopped or killed pass never reached (only when there are any).
//   Undid add 100 of 2025-01-31 23:59:59 (20250131-225959-000000001-7.journal)
//   1234 records restored
//   0 records already restored
//   2 records changed since the pass, left alone
//   766 records not reached by the stopped pass
std::string UndoSummaryText(const JournalHeader& reverted, std::string_view journalName,
                            const UndoTally& tally, bool dryRun);

// The progress line on a terminal's standard error: "usercredit: 5000 of 100000 records (5%)".
std::string ProgressText(std::int64_t done, std::int64_t total);

}  // namespace app
