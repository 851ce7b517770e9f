#include "app/cli/json_output.h"

#include <functional>

#include <nlohmann/json.hpp>

#include "app/cli/command_line_text.h"
#include "app/undo/undo_rules.h"
#include "screen/cp437.h"

namespace app {

namespace {

// Fields in the order they are set: a line reads as its text counterpart does.
using Json = nlohmann::ordered_json;

// nlohmann escapes U+0000 to U+001F; DEL and the C1 controls (U+0080 to U+009F, C2 80 to
// C2 9F in UTF-8) it leaves raw, and a terminal acts on those. They can only occur inside a
// string, where \u escapes mean the same characters.
void EscapeOtherControls(std::string& text) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Lies outside the byte range, so it cannot be confused with a code found below, which is 0x7f
    // or 0x80 to 0x9f.
    unsigned code = 0x100;  // none
    if (byte == 0x7f) {
      code = byte;
    } else if (byte == 0xc2 && i + 1 < text.size()) {
      // C2 is never a continuation byte in UTF-8, so this test cannot hit the middle of a longer
      // character.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        // After C2 the second byte equals the code point: C2 9B is U+009B.
        code = next;
        // Both bytes become one escape; without this step the second would be copied as a stray
        // byte.
        ++i;
      }
    }
    if (code == 0x100) {
      out += text[i];
    } else {
      out += "\\u00";
      out += Hex[code >> 4];
      out += Hex[code & 0xf];
    }
  }
  text = std::move(out);
}

std::string Line(const Json& object) {
  // replace: a path's bytes that are not UTF-8 become U+FFFD instead of an exception.
  std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Must follow dump: a backslash put into a value beforehand would itself be escaped, and the
  // reader would get the escape's letters instead of the character.
  EscapeOtherControls(text);
  text += '\n';
  return text;
}

// An operation's amount: none for Fix Zero, which takes none.
Json Amount(const CreditRule& rule) {
  // nullptr becomes JSON null, so the key stays in the line.
  if (rule.operation == CreditOperation::FixZero) return nullptr;
  return rule.amount;
}

// The fields of a history line, one entry each, in order: a new field is one more line here.
struct HistoryField {
  const char* name;
  std::function<Json(const JournalInfo&)> value;
};
const HistoryField HistoryFields[] = {
    {"id", [](const JournalInfo& i) -> Json { return i.id(); }},
    {"time", [](const JournalInfo& i) -> Json { return HistoryTime(i.header.timeNs); }},
    {"kind",
     [](const JournalInfo& i) -> Json {
       switch (i.header.kind) {
         case JournalKind::Undo: return "undo";
         case JournalKind::Unjournalled: return "no-undo";
         case JournalKind::Pass: break;
       }
       return "pass";
     }},
    {"operation",
     [](const JournalInfo& i) -> Json { return OperationName(i.header.rule.operation); }},
    {"amount", [](const JournalInfo& i) -> Json { return Amount(i.header.rule); }},
    {"records_rewritten", [](const JournalInfo& i) -> Json { return i.entries; }},
    // How far records_rewritten is known: "exact", "at_least" (a walk killed or running),
    // "at_most" (an older journal's walk that did not end).
    {"records_rewritten_bound",
     [](const JournalInfo& i) -> Json {
       switch (i.bound) {
         case CountBound::AtLeast: return "at_least";
         case CountBound::AtMost: return "at_most";
         case CountBound::Exact: break;
       }
       return "exact";
     }},
    // Of those, the records whose credit changed; null while not known.
    {"credits_changed",
     [](const JournalInfo& i) -> Json {
       if (i.changed < 0) return nullptr;
       return i.changed;
     }},
    {"running", [](const JournalInfo& i) -> Json { return i.running; }},
    {"ran_to_end", [](const JournalInfo& i) -> Json { return i.header.ranToEnd(); }},
    // An undo is never itself undone; for it these stay false. Undone: fully, nothing pending.
    {"undone", [](const JournalInfo& i) -> Json { return FullyUndone(i.header); }},
    {"partly_undone", [](const JournalInfo& i) -> Json { return i.header.partlyUndone(); }},
    {"journal", [](const JournalInfo& i) -> Json { return i.name; }},
    {"reverts",
     [](const JournalInfo& i) -> Json {
       if (i.header.kind != JournalKind::Undo) return nullptr;
       return i.header.reverts;
     }},
    {"reverts_id",
     [](const JournalInfo& i) -> Json {
       if (i.header.kind != JournalKind::Undo) return nullptr;
       return JournalId(i.header.revertsSeed);
     }},
};

// Null for none.
Json IdOrNull(std::string_view id) {
  if (id.empty()) return nullptr;
  return std::string(id);
}

}  // namespace

std::string JsonRecordLine(std::int64_t number, std::string_view nameCp437, std::int32_t before,
                           std::int32_t after) {
  Json line;
  line["type"] = "record";
  line["record"] = number;
  line["name"] = screen::Utf8FromCp437(nameCp437);
  line["before"] = before;
  line["after"] = after;
  return Line(line);
}

std::string JsonPassSummaryLine(const CreditRule& rule, const PassResult& result,
                                std::string_view usersFile, bool dryRun, std::string_view id) {
  Json line;
  line["type"] = "summary";
  line["operation"] = OperationName(rule.operation);
  line["amount"] = Amount(rule);
  line["users_file"] = usersFile;
  line["dry_run"] = dryRun;
  line["records"] = result.total;
  line["rewritten"] = result.changed;
  line["changed"] = result.creditsChanged;
  line["clamped"] = result.clamped;
  line["partial_tail_bytes"] = result.tailBytes;
  line["id"] = IdOrNull(id);
  return Line(line);
}

std::string JsonChangedSinceLine(const ChangedRecord& changed) {
  Json line;
  line["type"] = "changed_since";
  line["record"] = changed.number;
  line["name"] = screen::Utf8FromCp437(changed.name);
  line["pass_credit"] = changed.passCredit;
  line["credit"] = changed.credit;
  return Line(line);
}

std::string JsonUndoSummaryLine(const JournalInfo& reverted, const UndoTally& tally,
                                const PassResult& result, std::string_view usersFile,
                                bool dryRun, std::string_view undoId) {
  Json line;
  line["type"] = "summary";
  line["operation"] = OperationName(reverted.header.rule.operation);
  line["amount"] = Amount(reverted.header.rule);
  line["time"] = HistoryTime(reverted.header.timeNs);
  line["id"] = reverted.id();
  line["journal"] = reverted.name;
  line["users_file"] = usersFile;
  line["dry_run"] = dryRun;
  line["restored"] = tally.restored;
  line["already_restored"] = tally.alreadyRestored;
  line["changed_since"] = tally.changedSince;
  line["not_reached"] = tally.notReached;
  line["partial_tail_bytes"] = result.tailBytes;
  line["undo_id"] = IdOrNull(undoId);
  return Line(line);
}

std::string JsonHistoryLine(const JournalInfo& info, bool undoable,
                            const HistoryUndoState& state, bool undoableWithForce) {
  Json line;
  line["type"] = "journal";
  for (const HistoryField& field : HistoryFields) line[field.name] = field.value(info);
  line["undoable"] = undoable;
  // A pass's records not yet restored by one of its undos; null while not known (or not a pass).
  line["records_pending"] = state.pending >= 0 ? Json(state.pending) : Json(nullptr);
  // Saved over since (another inode or birth time): only 'undo --force' takes it back.
  line["file_replaced"] = state.file == HistoryUndoState::File::Replaced;
  line["undoable_with_force"] = undoableWithForce;
  return Line(line);
}

std::string JsonHistorySummaryLine(std::size_t journals) {
  Json line;
  line["type"] = "summary";
  line["journals"] = journals;
  return Line(line);
}

std::string JsonWhereFileLine(std::string_view label, std::string_view path,
                              std::string_view dosPath, const PathOrigin& origin) {
  Json line;
  line["type"] = "file";
  line["file"] = label;
  line["path"] = path;
  line["dos_path"] = dosPath;
  line["found"] = OriginWord(origin);
  line["found_text"] = OriginText(origin);
  // The folder the path was looked up from: a drive's root, or the current folder.
  line["root"] = origin.kind == PathOrigin::Kind::DriveVariable ||
                         origin.kind == PathOrigin::Kind::DriveWalk ||
                         origin.kind == PathOrigin::Kind::Relative
                     ? Json(origin.root)
                     : Json(nullptr);
  return Line(line);
}

// Kept to the signature of WhereRecordsLine for the same reason.
std::string JsonWhereSummaryLine(std::int64_t records, std::size_t tailBytes) {
  Json line;
  line["type"] = "summary";
  line["records"] = records;
  line["partial_tail_bytes"] = tailBytes;
  return Line(line);
}

std::string JsonStatsBandLine(const CreditBand& band, std::int64_t users) {
  Json line;
  line["type"] = "band";
  line["low"] = band.low;
  line["high"] = band.high;
  line["users"] = users;
  return Line(line);
}

std::string JsonStatsSummaryLine(const CreditStats& stats, std::size_t tailBytes) {
  // With no users there is no minimum, median or maximum, so these become null while the counts
  // and the sum are still given. Otherwise a doubled median of 250 gives the whole number 125 and
  // 251 gives 125.5; comparing the remainder with 0 also works for negatives, so -3 gives -1.5.
  const bool any = stats.users > 0;
  Json line;
  line["type"] = "summary";
  line["users"] = stats.users;
  line["sum"] = stats.sum;
  line["minimum"] = any ? Json(stats.minimum) : Json(nullptr);
  // Exact: a whole number, or one ending in .5, which a double holds exactly.
  line["median"] = !any ? Json(nullptr)
                   : stats.medianTimesTwo % 2 == 0
                       ? Json(stats.medianTimesTwo / 2)
                       : Json(static_cast<double>(stats.medianTimesTwo) / 2.0);
  line["maximum"] = any ? Json(stats.maximum) : Json(nullptr);
  line["zero_or_below"] = stats.zeroOrBelow;
  line["above_20000"] = stats.aboveHigh;
  line["partial_tail_bytes"] = tailBytes;
  return Line(line);
}

}  // namespace app
