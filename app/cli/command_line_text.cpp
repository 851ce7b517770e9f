/*
 * Builds the command line's texts from counts, paths and journal data, and writes nothing itself.
 * Report lines such as the listing, the summaries and the "where" lines end in their own line
 * break. Texts that start with "usercredit:" have none, so the caller adds it or joins more words
 * on. Singular and plural are chosen for each count, and a dry run gets wording that claims no
 * change. Paths and reasons from outside mostly go through PlainLineText before they are joined
 * in. Larger texts reuse smaller ones, so a change to the ending of PassIdLine, for example,
 * reaches the lines built with IdPart.
 */
#include "app/cli/command_line_text.h"

#include <charconv>
#include <cstring>

#include "app/pass/pass_text.h"
#include "app/text/message_text.h"
#include "screen/cp437.h"

namespace app {

std::string ListingLine(std::int64_t number, std::string_view nameCp437, std::int32_t before,
                        std::int32_t after) {
  std::string line;
  AppendListingLine(line, number, nameCp437, before, after);
  return line;
}

// Appends to what out already holds, so a caller can gather many records in one buffer. Number 7,
// name "Al" and credits 10 and 20 add "7", "Al", "10" and "20" with tabs between them and a line
// break at the end, 11 bytes in all.
void AppendListingLine(std::string& out, std::int64_t number, std::string_view nameCp437,
                       std::int32_t before, std::int32_t after) {
  // Built in place, in room made once for the longest it can be: three numbers of at most 20
  // characters with their signs, four separators, and each name byte's glyph.
  constexpr std::size_t NumbersAndSeparators = 3 * 20 + 4;
  const std::size_t start = out.size();
  out.resize(start + NumbersAndSeparators + screen::MaxGlyphUtf8 * nameCp437.size());
  // Taken only after the resize, which may move the string's storage.
  char* at = out.data() + start;
  char* const end = out.data() + out.size();
  // The result's error code is not looked at because the room cannot run out: the longest 64-bit
  // number, the lowest negative one, has 20 characters.
  at = std::to_chars(at, end, number).ptr;
  *at++ = '\t';
  for (const char byte : nameCp437) {
    // The cast keeps bytes from 0x80 up positive where char is signed; without it they would turn
    // into huge or negative indexes.
    const screen::Utf8Glyph& glyph = screen::Utf8GlyphOf(static_cast<std::uint8_t>(byte));
    // Copies the full glyph width whatever the glyph's length, then moves on by the length alone.
    // The surplus bytes are overwritten by the next glyph or separator, and the room counted for
    // each name byte covers the widest copy.
    std::memcpy(at, glyph.bytes, screen::MaxGlyphUtf8);
    at += glyph.length;
  }
  *at++ = '\t';
  at = std::to_chars(at, end, before).ptr;
  *at++ = '\t';
  at = std::to_chars(at, end, after).ptr;
  *at++ = '\n';
  // Cuts off the room that was not used, so nothing past the line break stays in out.
  out.resize(static_cast<std::size_t>(at - out.data()));
}

std::string ClampedLine(std::int64_t clamped, bool dryRun) {
  const bool one = clamped == 1;
  const std::string verb = dryRun ? " would be held" : (one ? " was held" : " were held");
  return std::to_string(clamped) + (one ? " credit" : " credits") + verb +
         " at the limit of the Credit field (-2147483648 to 2147483647)\n";
}

// The two counts are worded apart, since a record can be rewritten without its credit changing: 3
// and 1 give "3 records rewritten, 1 credit changed".
std::string RewrittenChangedLine(std::int64_t rewritten, std::int64_t changed, bool dryRun) {
  const std::string records = std::to_string(rewritten) + (rewritten == 1 ? " record" : " records");
  const std::string credits = std::to_string(changed) + (changed == 1 ? " credit" : " credits");
  if (dryRun) return records + " would be rewritten, " + credits + " would change\n";
  return records + " rewritten, " + credits + " changed\n";
}

std::string PartialTailLine(std::size_t tailBytes) {
  return "The user file ends in a partial record of " + std::to_string(tailBytes) +
         (tailBytes == 1 ? " byte" : " bytes") + ", which was left unchanged.\n";
}

std::string DryRunLine(std::string_view usersFile) {
  return "Dry run: nothing was written to " + PlainLineText(usersFile) + "\n";
}

// Must end in exactly one line break: IdPart takes the last character off to join this text into a
// longer line.
std::string PassIdLine(std::string_view id) {
  return "ID " + PlainLineText(id) + ": 'usercredit undo " + PlainLineText(id) +
         "' takes this pass back\n";
}

std::string UndoIdLine(std::string_view id) {
  return "ID " + PlainLineText(id) + ": this undo's journal, as 'usercredit history' lists it\n";
}

namespace {

// The shared start of the next two lines, which differ only in what they say became of the partial
// record.
std::string EndsInPartialRecord(std::string_view usersFile, std::size_t tailBytes) {
  return "usercredit: " + PlainLineText(usersFile) + " ends in a partial record of " +
         std::to_string(tailBytes) + (tailBytes == 1 ? " byte" : " bytes");
}

}  // namespace

std::string StatsPartialTailLine(std::string_view usersFile, std::size_t tailBytes) {
  return EndsInPartialRecord(usersFile, tailBytes) + ", not counted";
}

std::string PartialTailProblemLine(std::string_view usersFile, std::size_t tailBytes) {
  return EndsInPartialRecord(usersFile, tailBytes) + ", which was left unchanged";
}

// The problem is followed by a period here, so it should come without one. The advice is added as
// it stands and brings its own punctuation; when empty, the line ends at the period.
std::string ConfigProblemLine(std::string_view problem, std::string_view advice) {
  return "usercredit: " + std::string(ConfigUnusableText) + " " + PlainLineText(problem) + "." +
         (advice.empty() ? std::string() : " " + std::string(advice));
}

std::string UsersFileProblemLine(const UsersFileOpen& opened, bool dryRun,
                                 std::chrono::milliseconds waited, bool looksOnly) {
  // A dry run counts as a look only, so from here on looksOnly covers both.
  looksOnly = looksOnly || dryRun;
  // In use: the screen's words, and how long the command waited and how to wait longer.
  if (opened.inUse) {
    // Cut down to whole seconds: 2000 ms reads "after waiting 2 seconds", and 0 takes the words
    // for no wait.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    const std::string how =
        seconds == 0 ? "without waiting for it (--wait=SECONDS waits for it)"
                     : "after waiting " + std::to_string(seconds) +
                           (seconds == 1 ? " second" : " seconds") +
                           " for it (--wait=SECONDS waits longer)";
    // The menu's words end in what it means for a pass, which a look at the file has not.
    std::string line =
        "usercredit: " + PlainLineText(looksOnly ? opened.file + " is in use by another program"
                                                 : opened.error);
    // The sentence goes on with ", after waiting ...", so a final period has to go first.
    if (!line.empty() && line.back() == '.') line.pop_back();
    return line + ", " + how;
  }
  // dryRun is tested first because looksOnly is true for a dry run as well; the other way round, a
  // dry run would be said to open the file for writing.
  const char* what = dryRun      ? "reading"
                     : looksOnly ? "reading and writing"
                                 : "reading and writing, so nothing was changed";
  return std::string("usercredit: The user file cannot be opened for ") + what + ": " +
         PlainLineText(opened.error);
}

// Only a read fault in a dry run has words of its own, naming the record. Every other fault, in a
// dry run too, takes the words of DescribeFault.
std::string FaultLine(std::string_view usersFile, const PassFault& fault, std::string_view reason,
                      bool dryRun) {
  const std::string why = PlainLineText(reason);
  if (dryRun && fault.kind == PassFaultKind::Read) {
    return "usercredit: " + PlainLineText(usersFile) + ": record " +
           std::to_string(fault.record) + " could not be read: " + why +
           ". The dry run stopped there; nothing was written.";
  }
  // The same words as the screen's box, on one line.
  const FaultWords words = DescribeFault(fault, PlainLineText(usersFile));
  return "usercredit: " + words.what + ": " + why + ". " + words.after;
}

std::string OutputProblemLine(std::string_view reason) {
  return "usercredit: write error on standard output: " + PlainLineText(reason);
}

namespace {

// The pass's ID line that its summary would have ended with, after the counts of a line that
// says the summary could not be written.
std::string IdPart(std::string_view id) {
  // A pass without an ID adds nothing, not even the separator.
  if (id.empty()) return {};
  std::string line = PassIdLine(id);
  line.pop_back();  // its line break
  return "; " + line;
}

}  // namespace

std::string CompletedPassLine(std::string_view usersFile, std::int64_t total, std::int64_t changed,
                              bool dryRun, std::string_view id) {
  return "usercredit: the " + std::string(dryRun ? "dry run" : "pass") + " over " +
         PlainLineText(usersFile) + " was complete all the same: " + std::to_string(total) +
         (total == 1 ? " record" : " records") + " read, " + std::to_string(changed) +
         (dryRun ? " selected" : " changed") + IdPart(id);
}

// Unlike CompletedPassLine, the dry run's wording leaves out id even if one is given.
std::string ListingCutShortLine(std::string_view usersFile, std::int64_t total,
                                std::int64_t changed, bool dryRun, std::string_view id) {
  const std::string counts = std::to_string(total) + (total == 1 ? " record" : " records") +
                             " read, " + std::to_string(changed) +
                             (dryRun ? " selected" : " changed");
  if (dryRun) {
    return "usercredit: the listing was cut short; the dry run over " +
           PlainLineText(usersFile) + " went on to its end and changed nothing: " + counts;
  }
  return "usercredit: the listing was cut short; the pass over " + PlainLineText(usersFile) +
         " went on to its end and rewrote the file in full: " + counts + IdPart(id);
}

// Says in words how a path was found. The root is shown for a relative path and for both drive
// kinds; a drive found by the walk also names the folder the search began in and the variable that
// was not set.
std::string OriginText(const PathOrigin& origin) {
  const std::string drive = std::string(1, origin.drive) + ":";
  switch (origin.kind) {
    case PathOrigin::Kind::None: return "not found";
    case PathOrigin::Kind::LinuxPath: return "a Linux path";
    case PathOrigin::Kind::Relative:
      return "relative to the current folder " + PlainLineText(origin.root);
    case PathOrigin::Kind::DriveVariable:
      return "drive " + drive + " is " + PlainLineText(origin.root) + ", from " +
             DriveVariable(origin.drive);
    case PathOrigin::Kind::DriveWalk:
      return "drive " + drive + " is " + PlainLineText(origin.root) +
             ", the folder the walk up from " + PlainLineText(origin.searchStart) +
             " settled on (" + DriveVariable(origin.drive) + " is not set)";
  }
  // Reached only when kind matches none of the cases above.
  return {};
}

// Fixed words without spaces for the same kinds that OriginText describes in a phrase. A kind that
// matches no case reads "not-found" here, where OriginText gives an empty text.
std::string_view OriginWord(const PathOrigin& origin) {
  switch (origin.kind) {
    case PathOrigin::Kind::None: return "not-found";
    case PathOrigin::Kind::LinuxPath: return "linux-path";
    case PathOrigin::Kind::Relative: return "relative";
    case PathOrigin::Kind::DriveVariable: return "drive-variable";
    case PathOrigin::Kind::DriveWalk: return "drive-search";
  }
  return "not-found";
}

// Three fields with tabs between them: the label, the path, and the DOS path with its origin. The
// label goes in as given, so it must hold no tab or line break.
std::string WhereLine(std::string_view label, std::string_view path, std::string_view dosPath,
                      const PathOrigin& origin) {
  return std::string(label) + '\t' + PlainLineText(path) + "\tfrom \"" + PlainLineText(dosPath) +
         "\": " + OriginText(origin) + '\n';
}

std::string WhereRecordsLine(std::int64_t records, std::size_t tailBytes) {
  std::string line = "Records\t" + std::to_string(records);
  // The third field appears only for a partial record: 12 records and 5 spare bytes give
  // "Records", "12" and "and a partial record of 5 bytes".
  if (tailBytes > 0) {
    line += "\tand a partial record of " + std::to_string(tailBytes) +
            (tailBytes == 1 ? " byte" : " bytes");
  }
  return line + '\n';
}

std::string ProgressText(std::int64_t done, std::int64_t total) {
  // The division rounds down, so 999 of 1000 shows 99% and 100% waits for the last record. An
  // empty file counts as 100%, which also avoids dividing by zero.
  const std::int64_t percent = total > 0 ? done * 100 / total : 100;
  return "usercredit: " + std::to_string(done) + " of " + std::to_string(total) + " records (" +
         std::to_string(percent) + "%)";
}

std::string JournalProblemLine(std::string_view problem) {
  return "usercredit: " + PlainLineText(problem) +
         ", so nothing was changed (--no-undo runs a pass without one)";
}

std::string NoMarkerLine(std::string_view problem) {
  return "usercredit: " + PlainLineText(problem) +
         "; no marker could be kept: an undo of an earlier pass will not know this pass ran";
}

std::string UndoProblemLine(std::string_view problem) {
  return "usercredit: " + PlainLineText(problem);
}

// Builds one sentence from clauses in a fixed order: the outcome, records that hold their
// before-credit, records changed again after an earlier undo, the mark, and what stays pending.
std::string UndoPartlyLine(const JournalInfo& reverted, const UndoTally& tally, bool partly,
                           bool marked) {
  const auto records = [](std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
  };
  std::string line = "usercredit: the pass " + reverted.id() + " (" +
                     OperationText(reverted.header.rule) + ") was ";
  // changedSince includes the records that hold their before-credit. They get a clause of their
  // own, so they are taken off here: 3 changed with 1 holding leaves 2.
  const std::int64_t elsewise = tally.changedSince - tally.holdingBefore;
  // Comes before the test of partly: with nothing restored now or earlier, "partly undone" would
  // claim too much.
  if (tally.restored == 0 && tally.alreadyRestored == 0 && tally.changedSince > 0) {
    line += "not undone: every record it rewrote was changed since";
  } else if (partly) {
    line += "partly undone";
    if (elsewise > 0) line += ": " + records(elsewise) + " changed since left alone";
  } else {
    line += "undone";
  }
  if (tally.holdingBefore > 0) {
    // After a bare "partly undone" this is the first detail and takes the colon; after "undone" or
    // a count of records left alone it takes a semicolon.
    line += std::string(elsewise > 0 || !partly ? "; " : ": ") + records(tally.holdingBefore) +
            (tally.holdingBefore == 1 ? " holds" : " hold") +
            " its before-credit, put there by another pass or program";
  }
  // Restored by an earlier undo of it, and changed again since: never restored twice.
  if (const std::int64_t again = tally.astray - elsewise; again > 0) {
    // The records in elsewise are taken off, so they are not counted twice: astray 3 and elsewise
    // 2 leave 1 here.
    line += "; " + records(again) + " an earlier undo of it restored " +
            (again == 1 ? "was" : "were") + " changed again since";
  }
  if (marked) line += "; it is marked so";
  // Depends on changedSince alone, so the way to finish the undo is given even for a pass already
  // marked.
  if (tally.changedSince > 0) {
    line += tally.changedSince == 1 ? "; that record stays pending: 'usercredit undo "
                                    : "; those records stay pending: 'usercredit undo ";
    line += reverted.id() + "' restores each that holds what the pass wrote again";
  }
  return line;
}

// Has neither the "usercredit:" start nor a line break.
std::string ByNameText(const JournalInfo& reverted, std::string_view usersFile) {
  return "The pass ID " + reverted.id() + " was taken back by name onto " +
         std::string(usersFile) +
         ", which was replaced since: a record was restored only where it holds the user the "
         "pass changed and what it wrote";
}

std::string NoHistoryLine(std::string_view folder, std::string_view usersFile) {
  return "usercredit: Nothing in the history: " + PlainLineText(folder) + " keeps no pass over " +
         PlainLineText(usersFile);
}

std::string UndoSummaryText(const JournalHeader& reverted, std::string_view journalName,
                            const UndoTally& tally, bool dryRun) {
  // The space after the word is part of the count, so the endings below start straight with their
  // verb.
  const auto records = [](std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " record " : " records ");
  };
  // The time as history shows it, and the pass's ID.
  std::string text = std::string(dryRun ? "Would undo " : "Undid ") + OperationText(reverted.rule) +
                     " of " + HistoryTime(reverted.timeNs) + " (ID " + JournalId(reverted.seed) +
                     ", " + PlainLineText(journalName) + ")\n";
  // This count and the next two are shown even at 0; only the count of records not reached is left
  // out when there are none.
  text += records(tally.restored) + (dryRun ? "would be restored\n" : "restored\n");
  text += records(tally.alreadyRestored) + "already restored\n";
  text += records(tally.changedSince) +
          (dryRun ? "changed since the pass, would be left alone\n"
                  : "changed since the pass, left alone\n");
  // Planned by a pass that stopped or was killed before it wrote them: never rewritten.
  if (tally.notReached > 0) text += records(tally.notReached) + "not reached by the stopped pass\n";
  return text;
}

}  // namespace app
