// What --json writes to standard output: one JSON object per line, first one for each listed
// record (a pass's changed records, an undo's records changed since, the journals of
// history, the files of where, the bands of stats), then one summary object with the counts.
// Each object's "type" says which it is, so a script can pick lines with jq's select().
//
// Every string goes out as UTF-8: a name from USERS.BBS (code page 437) through the same
// glyph table the text listing uses, so its control bytes are DOS glyphs; other text (paths)
// as it is, a byte that is not UTF-8 becoming U+FFFD. No control character reaches the output
// raw: the JSON escapes carry them. The field names are documented in usercredit(1). Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/bbs/dos_path.h"
#include "app/journal/journal.h"
#include "app/pass/credit_rules.h"
#include "app/pass/credit_stats.h"
#include "app/pass/walk.h"
#include "app/undo/undo_rules.h"

namespace app {

// Each of these is one line, ended by a line break.

// {"type":"record","record":7,"name":"John Doe","before":-100,"after":150}
std::string JsonRecordLine(std::int64_t number, std::string_view nameCp437, std::int32_t before,
                           std::int32_t after);
// The summary of a pass (or a dry run) that went through. id: the ID of the journal that takes
// the pass back, as history lists it; empty (null in the line) when none was kept (a dry run,
// --no-undo, a pass that rewrote nothing).
std::string JsonPassSummaryLine(const CreditRule& rule, const PassResult& result,
                                std::string_view usersFile, bool dryRun,
                                std::string_view id = {});

// A record an undo left alone: {"type":"changed_since","record":..,"name":..,
// "pass_credit":..,"credit":..}
std::string JsonChangedSinceLine(const ChangedRecord& changed);
// "id" is the pass taken back; "undo_id" the undo's own journal (null when none was kept).
std::string JsonUndoSummaryLine(const JournalInfo& reverted, const UndoTally& tally,
                                const PassResult& result, std::string_view usersFile,
                                bool dryRun, std::string_view undoId = {});

// One journal of history: {"type":"journal","time":..,"operation":..,...}.
// undoable: `usercredit undo ID` can take it back (UndoableText in app/undo/undo_target.h), the
// list the bash completion offers after undo.
// state: the records still pending ("records_pending") and whether the file was replaced since
// ("file_replaced"); undoableWithForce: `usercredit undo --force ID` can take it back.
std::string JsonHistoryLine(const JournalInfo& info, bool undoable = false,
                            const HistoryUndoState& state = {}, bool undoableWithForce = false);
std::string JsonHistorySummaryLine(std::size_t journals);

// One file of where, then the records of USERS.BBS. "found" is a fixed word for how the path
// was found (OriginWord), "found_text" the sentence the text form shows.
std::string JsonWhereFileLine(std::string_view label, std::string_view path,
                              std::string_view dosPath, const PathOrigin& origin);
std::string JsonWhereSummaryLine(std::int64_t records, std::size_t tailBytes);

// One band of stats, then the figures.
std::string JsonStatsBandLine(const CreditBand& band, std::int64_t users);
std::string JsonStatsSummaryLine(const CreditStats& stats, std::size_t tailBytes);

}  // namespace app
