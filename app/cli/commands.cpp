// The commands of the command line, each one function and one entry in the table below.
//
// The credit commands find CONFIG.RA and USERS.BBS exactly as the menu does and run the same
// walk with the same rule; what differs is only where the words go: the listing and the
// summary to standard output, problems to standard error, and no screen at all, so they run
// under cron with no terminal and no TERM.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/bbs/account_rights.h"
#include "app/bbs/bbs_config.h"
#include "app/bbs/file_system.h"
#include "app/bbs/user_record.h"
#include "app/cli/command_line.h"
#include "app/cli/command_line_text.h"
#include "app/cli/json_output.h"
#include "app/cli/output_stream.h"
#include "app/cli/progress_line.h"
#include "app/cli/stats_text.h"
#include "app/cli/stop_signals.h"
#include "app/journal/best_effort_observer.h"
#include "app/journal/journal.h"
#include "app/pass/credit_rules.h"
#include "app/pass/credit_stats.h"
#include "app/pass/pass_report.h"
#include "app/pass/pass_text.h"
#include "app/pass/size_check.h"
#include "app/pass/walk.h"
#include "app/text/message_text.h"
#include "app/undo/undo_target.h"
#include "app/undo/undo_walk.h"
#include "screen/cp437.h"

namespace app {

namespace {

void Complain(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // nowhere to say it: the exit status still tells
    done += static_cast<std::size_t>(n);
  }
}

// The reader of standard output has gone (a closed pipe: `usercredit history | head -1`). A
// command that changes nothing (history, where, stats, a dry run) then ends at once, quietly,
// with the status it would have had: the reader took what it wanted. A pass or an undo goes on
// to its end and says that its listing was cut short (WalkEnding).
bool ReaderGone(const OutputStream& out) { return out.error() == EPIPE; }

// The configuration and the users file as the menu finds them. Every command that opens a
// file of the BBS comes through here: a root run takes the rights of the BBS's account before
// CONFIG.RA is read and again (the same account, or a refusal) before USERS.BBS is opened
// (app/bbs/account_rights.h). The journals beside USERS.BBS are then made and read with the
// same rights; only the old per-account folder is used with the process's own ids.
struct Located {
  BbsConfigState config;
  UsersFileLocation users;
};

Located Locate() {
  Located located;
  located.config = LoadProcessBbsConfig();
  if (located.config.ok()) located.users = LocateUsersFile(located.config);
  return located;
}

// What every walk of the command line starts from: USERS.BBS located, opened (read-only in a
// dry run) and locked, or the exit status that ends the command before anything was read.
struct WalkStart {
  UsersFileOpen opened;
  std::string path;
  std::string name;  // as messages name the file: DOS path and Linux path
  std::int64_t records = 0;
  int status = ExitDone;  // anything else: the walk does not start
};

WalkStart StartWalk(bool dryRun, std::string_view what, std::chrono::milliseconds patience) {
  WalkStart start;
  const Located located = Locate();
  if (!located.config.ok()) {
    Complain(ConfigProblemLine(located.config.error, ConfigAdvice(located.config)));
    start.status = ExitTrouble;
    return start;
  }
  if (StopSignalled()) {
    // A look at the file (a dry run, stats) changes nothing in any case: no need to say so.
    Complain("usercredit: stopped before the " + std::string(what) + " began" +
             (dryRun ? "" : ": nothing was changed"));
    start.status = ExitStopped;
    return start;
  }
  start.opened =
      OpenUsersFile(located.users, [] { return StopSignalled(); }, patience, dryRun);
  if (start.opened.stopped) {
    Complain("usercredit: stopped while waiting for " + PlainLineText(start.opened.file) +
             (dryRun ? "" : ": nothing was changed"));
    start.status = ExitStopped;
  } else if (!start.opened.ok()) {
    Complain(UsersFileProblemLine(start.opened, dryRun, patience));
    start.status = ExitTrouble;
  } else {
    start.path = located.users.path;
    start.name = UsersFileName(located.users);
    start.records = RecordsNow(start.opened.fd.get());
  }
  return start;
}

// How every walk of the command line ends when it did not go through: its fault, a failed
// standard output and a stop each get their line. The exit status then; nullopt when the walk
// went through and its summary is to be written. undoable: the walk is a pass that kept its
// journal, so the stop line can point to `usercredit undo` with its ID (an undo stopped part
// way is simply run again).
std::optional<int> WalkEnding(const PassResult& result, const WalkStart& start,
                              const OutputStream& out, bool dryRun, bool undoable,
                              const std::string& id = {}) {
  // A dry run whose reader has gone stopped there (DryRunStop): nothing to report.
  if (dryRun && ReaderGone(out) && result.ok() && !StopSignalled()) return ExitDone;
  if (!result.ok()) {
    Complain(FaultLine(start.path, result.fault, FaultReason(result.fault), dryRun));
  }
  if (out.failed() && !StopSignalled()) Complain(OutputProblemLine(SystemErrorText(out.error())));
  // A signal after the last record still means the program was told to stop: the line then
  // says that every record was done.
  if (result.stopped || StopSignalled()) {
    Complain(StopReportLine(
        StoppedPass{result, start.records, start.path, dryRun, undoable}, id));
    return StopSignalled() ? ExitStopped : ExitTrouble;
  }
  if (!result.ok()) return ExitTrouble;
  if (result.replaced) {
    Complain("usercredit: " + PlainLineText(UsersFileReplacedText(start.name, result.changed)));
    return ExitTrouble;
  }
  if (out.failed()) {
    // The output failed, the file work did not stop for it: say that the file is whole.
    Complain(ListingCutShortLine(start.path, result.total, result.changed, dryRun, id));
    return ExitTrouble;
  }
  return std::nullopt;
}

// What stops a walk between blocks: a signal, and for a dry run also a reader that has gone,
// since nothing is left for it to do.
StopPredicate DryRunStop(bool dryRun, const OutputStream& out) {
  return [dryRun, &out] { return StopSignalled() || (dryRun && ReaderGone(out)); };
}

// The width of the terminal on standard output, 80 when it cannot be told.
int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// One line per listed record; the new credit is the rule's own update of the old one.
class CommandLineListing final : public ListingSink {
 public:
  CommandLineListing(OutputStream& out, const CreditRule& rule, bool quiet, bool json)
      : out_(out), rule_(rule), quiet_(quiet), json_(json) {}

  void Listed(std::int64_t number, const UserRecord& before) override {
    if (quiet_) return;
    const std::int32_t credit = UserCredit(before);
    const std::int32_t after = Apply(rule_, credit).credit;
    if (json_) {
      out_.Write(JsonRecordLine(number, UserNameView(before), credit, after));
      return;
    }
    line_.clear();
    AppendListingLine(line_, number, UserNameView(before), credit, after);
    out_.Write(line_);
  }

 private:
  OutputStream& out_;
  const CreditRule& rule_;
  bool quiet_;
  bool json_;
  std::string line_;  // one line at a time, in the same string: no allocation per record
};

int RunPass(const CreditRule& rule, const Invocation& invocation) {
  StopSignalGuard signals;
  OutputStream out(STDOUT_FILENO, [] { return StopSignalled(); });

  WalkStart start = StartWalk(invocation.dryRun, "pass", invocation.lockPatience);
  if (start.status != ExitDone) return start.status;
  UsersFileOpen& opened = start.opened;
  const std::string& path = start.path;
  WalkOptions options;
  options.dryRun = invocation.dryRun;
  // Another program that saves a copy over USERS.BBS while the pass runs: the pass stops and
  // says so, as the menu's does, and its journal is not marked as run to its end. A dry run
  // writes nothing, so it has nothing to stop for.
  if (!invocation.dryRun) options.watchedPath = path;
  // The journal exists, sized for every record, before the first record is read: a pass
  // that could not be undone does not start, unless asked for with --no-undo.
  JournalIo journalIo;
  JournalCreation journal;
  std::optional<BestEffortObserver> marker;  // of a --no-undo pass
  if (!invocation.dryRun && !invocation.noUndo) {
    journal = StartJournal(ProcessEnvironment, path, opened.fd.get(), rule, journalIo);
    if (!journal.ok()) {
      Complain(JournalProblemLine(journal.error));
      return ExitTrouble;
    }
    options.observer = journal.journal.get();
  } else if (!invocation.dryRun) {
    // A header alone, so that an undo knows this file was rewritten after the passes it could
    // take back. Best effort: --no-undo runs where no journal can be kept, and says when the
    // marker could not be kept either.
    journal = StartJournal(ProcessEnvironment, path, opened.fd.get(), rule, journalIo, nullptr,
                           true);
    if (journal.ok()) {
      marker.emplace(*journal.journal);
      options.observer = &*marker;
    }
  }

  ProgressLine progress(STDERR_FILENO, start.records);
  options.progress = [&progress](const PassResult& soFar) { progress.Update(soFar.total); };
  CommandLineListing listing(out, rule, invocation.quiet, invocation.json);
  // On a slow disk the records of the block being written are out before its write ends,
  // not held in the buffer until it fills.
  options.slowWrites = [&out] { out.Flush(); };
  RecordIo io;
  // The file work is the job: a listing that cannot be written (a closed pipe, a full disk)
  // is cut short where it failed, and the pass goes on to its end. Half a pass would leave a
  // file that a second run changes twice. Only a signal stops it, between blocks.
  // A dry run changes nothing, so it stops as soon as its reader has gone.
  const PassResult result = WalkUserFile(std::move(opened.fd), rule, listing, io,
                                         DryRunStop(invocation.dryRun, out), options);
  progress.Clear();
  // A marker matters only for a pass that changed a credit: one that changed none keeps none.
  if (invocation.noUndo && !invocation.dryRun && result.creditsChanged > 0) {
    if (!journal.ok()) {
      Complain(NoMarkerLine(journal.error));
    } else if (marker->error() != 0) {
      const std::string& file = journal.journal->path();
      const std::string folder = file.substr(0, file.size() - journal.journal->name().size() - 1);
      Complain(NoMarkerLine(JournalProblem(folder, SystemErrorText(marker->error()))));
    }
  }
  // Only a kept journal can take the pass back: a --no-undo pass's header-only record cannot.
  const bool undoable = options.observer != nullptr && !invocation.noUndo;
  // Its ID, as history lists it; none when the pass rewrote nothing and the journal went.
  const std::string id =
      undoable && !journal.journal->discarded() ? journal.journal->id() : std::string();
  if (const std::optional<int> ended =
          WalkEnding(result, start, out, invocation.dryRun, undoable, id)) {
    return *ended;
  }

  if (invocation.silent) {
    // Nothing to say when all went well; a damaged file is not that.
    if (result.tailBytes > 0) Complain(PartialTailProblemLine(path, result.tailBytes));
  } else if (invocation.json) {
    out.Write(JsonPassSummaryLine(rule, result, path, invocation.dryRun, id));
  } else {
    for (const std::string& line : SummaryLines(rule.operation, result.total, result.changed)) {
      out.Write(line + "\n");
    }
    if (result.clamped > 0) out.Write(ClampedLine(result.clamped, invocation.dryRun));
    if (result.creditsChanged != result.changed) {
      out.Write(RewrittenChangedLine(result.changed, result.creditsChanged, invocation.dryRun));
    }
    if (result.tailBytes > 0) out.Write(PartialTailLine(result.tailBytes));
    if (invocation.dryRun) out.Write(DryRunLine(path));
    if (!id.empty()) out.Write(PassIdLine(id));
  }
  if (!out.Flush()) {
    if (invocation.dryRun && ReaderGone(out)) return ExitDone;
    Complain(OutputProblemLine(SystemErrorText(out.error())));
    Complain(CompletedPassLine(path, result.total, result.changed, invocation.dryRun, id));
    return ExitTrouble;
  }
  return ExitDone;
}

int RunFixZero(const Invocation& invocation) {
  return RunPass({CreditOperation::FixZero, 0}, invocation);
}
int RunAdd(const Invocation& invocation) {
  return RunPass({CreditOperation::Add, invocation.amount}, invocation);
}
int RunSubtract(const Invocation& invocation) {
  return RunPass({CreditOperation::Subtract, invocation.amount}, invocation);
}
int RunLimit(const Invocation& invocation) {
  return RunPass({CreditOperation::Limit, invocation.amount}, invocation);
}

// The undo lists only what it could not take back; the records it restores are counted.
class NoListing final : public ListingSink {
 public:
  void Listed(std::int64_t, const UserRecord&) override {}
};

// Takes back the newest pass with a record to restore (or the one its ID names): the same walk
// as a pass, with a rule that restores the records of that pass's journal.
int RunUndo(const Invocation& invocation) {
  StopSignalGuard signals;
  OutputStream out(STDOUT_FILENO, [] { return StopSignalled(); });

  WalkStart start = StartWalk(invocation.dryRun, "undo", invocation.lockPatience);
  if (start.status != ExitDone) return start.status;
  const std::string& path = start.path;
  WalkOptions options;
  options.dryRun = invocation.dryRun;
  if (!invocation.dryRun) options.watchedPath = path;
  ProgressLine progress(STDERR_FILENO, start.records);
  options.progress = [&progress](const PassResult& soFar) { progress.Update(soFar.total); };
  NoListing listing;
  RecordIo io;
  JournalIo journalIo;
  UndoChoice choice;
  choice.force = invocation.force;
  if (!invocation.operands.empty()) choice.id = invocation.operands.front();
  const UndoOutcome outcome = UndoPass(
      std::move(start.opened.fd), path, ProcessEnvironment, listing, io, journalIo,
      DryRunStop(invocation.dryRun, out), options, !invocation.noUndo, choice);
  progress.Clear();
  if (!outcome.note.empty()) Complain(UndoProblemLine(outcome.note));
  for (const std::string& setAside : outcome.setAside) {
    Complain(UndoProblemLine(SetAsideText(setAside)));
  }
  // Also before "Nothing to undo": each says why that pass was not taken.
  if (outcome.ok() || outcome.nothingToUndo) {
    for (const PassedOver& passed : outcome.passedOver) {
      Complain(UndoProblemLine(PassedOverText(passed.info.header, passed.pending, outcome.ok())));
    }
  }
  if (!outcome.ok()) {
    Complain(UndoProblemLine(outcome.error));
    return ExitTrouble;
  }

  const PassResult& result = outcome.result;
  if (const std::optional<int> ended =
          WalkEnding(result, start, out, invocation.dryRun, false)) {
    return *ended;
  }

  if (!invocation.quiet) {  // --silent is quiet too
    for (const ChangedRecord& changed : outcome.tally.changed) {
      out.Write(invocation.json ? JsonChangedSinceLine(changed)
                                : ListingLine(changed.number, changed.name, changed.passCredit,
                                              changed.credit));
    }
  }
  if (invocation.silent) {
    // Nothing on standard output; what went wrong still goes to standard error, a damaged
    // file too.
    if (result.tailBytes > 0) Complain(PartialTailProblemLine(path, result.tailBytes));
  } else if (invocation.json) {
    out.Write(JsonUndoSummaryLine(outcome.reverted, outcome.tally, result, path,
                                  invocation.dryRun, outcome.ownId));
  } else {
    out.Write(UndoSummaryText(outcome.reverted.header, outcome.reverted.name, outcome.tally,
                              invocation.dryRun));
    if (result.tailBytes > 0) out.Write(PartialTailLine(result.tailBytes));
    if (invocation.dryRun) out.Write(DryRunLine(path));
    if (!outcome.ownId.empty()) out.Write(UndoIdLine(outcome.ownId));
  }
  if (!outcome.untrusted.empty()) Complain(UndoProblemLine(outcome.untrusted));
  if (outcome.byName && !invocation.silent) {
    Complain(UndoProblemLine(ByNameText(outcome.reverted, path)));
  }
  // A pass whose every record holds its before-credit went through, even where some got it
  // from elsewhere; those stay pending, which is said but is no failure.
  if (!invocation.dryRun && (outcome.partly() || outcome.tally.astray > 0) &&
      (!outcome.succeeded() || !invocation.silent)) {
    Complain(UndoPartlyLine(outcome.reverted, outcome.tally, outcome.partly(), outcome.marked));
  }
  if (!outcome.markProblem.empty()) Complain(UndoProblemLine(outcome.markProblem));
  // Only a pass taken back whole, and marked so, is a success (a dry run: would be).
  const int status = outcome.succeeded() ? ExitDone : ExitTrouble;
  if (!out.Flush()) {
    if (invocation.dryRun && ReaderGone(out)) return status;
    Complain(OutputProblemLine(SystemErrorText(out.error())));
    return ExitTrouble;
  }
  return status;
}

// The journals kept for the users file, newest first.
int RunHistory(const Invocation& invocation) {
  OutputStream out(STDOUT_FILENO);
  const Located located = Locate();
  if (!located.config.ok()) {
    Complain(ConfigProblemLine(located.config.error, ConfigAdvice(located.config)));
    return ExitTrouble;
  }
  if (!located.users.ok()) {
    Complain("usercredit: " + PlainLineText(located.users.error));
    return ExitTrouble;
  }
  // Only looked at, never locked: the history may be asked for while a pass runs.
  const OpenResult opened = OpenBbsFile(located.users.path, false);
  if (!opened.ok()) {
    Complain("usercredit: " + PlainLineText(UsersFileName(located.users)) + ": " + opened.error);
    return ExitTrouble;
  }
  // Only read: the folder beside the file is not made where there is none yet.
  const JournalPlacesOpen places =
      OpenJournalPlaces(ProcessEnvironment, located.users.path, opened.fd.get(), false);
  if (!places.ok()) {
    Complain(UndoProblemLine(places.error));
    return ExitTrouble;
  }
  if (!places.places->oldStateNote.empty()) {
    Complain(UndoProblemLine(places.places->oldStateNote));
  }
  const JournalList list = ListJournalHistory(*places.places);
  for (const JournalInfo& info : list.journals) {
    if (ReaderGone(out)) break;
    const HistoryUndoState state = HistoryStateOf(*places.places, list.journals, info);
    const UsersFileIdentity& now = places.places->usersFile;
    out.Write(invocation.json
                  ? JsonHistoryLine(info, NotUndoableText(info, now).empty(), state,
                                    NotUndoableText(info, now, true).empty())
                  : HistoryLine(info.header, info.entries, info.running, info.bound,
                                info.changed, state) +
                        "\n");
  }
  if (invocation.json) out.Write(JsonHistorySummaryLine(list.journals.size()));
  for (const DamagedJournal& damaged : list.damaged) {
    Complain(UndoProblemLine("The undo journal " + damaged.path + " is damaged"));
  }
  for (const std::string& path : list.neverStarted) Complain(UndoProblemLine(SetAsideText(path)));
  if (list.journals.empty()) {
    Complain(NoHistoryLine(places.places->folder.path(), places.places->usersFile.path));
  }
  if (!out.Flush()) {
    if (ReaderGone(out)) return ExitDone;
    Complain(OutputProblemLine(SystemErrorText(out.error())));
    return ExitTrouble;
  }
  return ExitDone;
}

// Which files a run would use, and whether it could: the check before a first real run.
int RunWhere(const Invocation& invocation) {
  OutputStream out(STDOUT_FILENO);
  const Located located = Locate();
  int status = ExitDone;
  if (!located.config.ok()) {
    Complain(ConfigProblemLine(located.config.error, ConfigAdvice(located.config)));
    status = ExitTrouble;
  } else {
    const auto fileLine = invocation.json ? JsonWhereFileLine : WhereLine;
    out.Write(fileLine("CONFIG.RA", located.config.configFile,
                       ConfigDosPath(located.config.systemPath), located.config.configOrigin));
    // Checked as a pass opens it, for reading and writing; nothing is read or written. A
    // file that can be read but not written (chmod 444) is still shown, as a dry run would
    // read it, and the check fails for the pass that could not write it.
    UsersFileOpen opened = OpenUsersFile(located.users, {}, invocation.lockPatience);
    if (!opened.ok()) {
      Complain(UsersFileProblemLine(opened, false, invocation.lockPatience, /*looksOnly=*/true));
      status = ExitTrouble;
      if (!opened.inUse && !opened.stopped && located.users.ok()) {
        opened = OpenUsersFile(located.users, {}, invocation.lockPatience, /*readOnly=*/true);
      }
    }
    if (opened.ok()) {
      out.Write(fileLine("USERS.BBS", located.users.path,
                         screen::Utf8FromCp437(located.users.dosPath), located.users.origin));
      struct stat st {};
      const std::uint64_t size = ::fstat(opened.fd.get(), &st) == 0 && st.st_size > 0
                                     ? static_cast<std::uint64_t>(st.st_size)
                                     : 0;
      const auto recordsLine = invocation.json ? JsonWhereSummaryLine : WhereRecordsLine;
      out.Write(recordsLine(static_cast<std::int64_t>(size / UserRecordSize),
                            static_cast<std::size_t>(size % UserRecordSize)));
    }
  }
  if (!out.Flush()) {
    if (ReaderGone(out)) return status;
    Complain(OutputProblemLine(SystemErrorText(out.error())));
    return ExitTrouble;
  }
  return status;
}

// Reads every credit and changes none: the walk of a dry run, with a rule that only looks.
class StatsRule final : public RecordRule {
 public:
  explicit StatsRule(CreditStatsBuilder& stats) : stats_(stats) {}
  std::optional<CreditChange> Decide(std::int64_t, const UserRecord& record) override {
    stats_.Add(UserCredit(record));
    return std::nullopt;
  }

 private:
  CreditStatsBuilder& stats_;
};

// Reads of the file stats makes at most: the two its median takes, and as many again should
// another program change credits between them (CreditStatsBuilder).
constexpr int StatsMostReads = 4;

// The credits as they are, before choosing a Limit or an Add amount. Opened read-only under a
// shared lock, as a dry run is: a pass waits for it, other looks do not. Each read walks its
// own duplicate of the descriptor, which the walk closes; the locks belong to the open file,
// which start keeps open until the last read is done, so they hold across the reads.
int RunStats(const Invocation& invocation) {
  StopSignalGuard signals;
  OutputStream out(STDOUT_FILENO, [] { return StopSignalled(); });
  WalkStart start = StartWalk(true, "count", invocation.lockPatience);
  if (start.status != ExitDone) return start.status;
  WalkOptions options;
  options.dryRun = true;
  CreditStatsBuilder builder;
  StatsRule rule(builder);
  NoListing listing;
  RecordIo io;
  PassResult result;
  std::optional<CreditStats> figures;
  while (!figures) {
    UniqueFd read(::fcntl(start.opened.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!read) {
      Complain("usercredit: " + PlainLineText(start.path) +
               " could not be read again: " + PlainLineText(SystemErrorText(errno)));
      return ExitTrouble;
    }
    result = WalkUserFile(std::move(read), rule, listing, io, [] { return StopSignalled(); },
                          options);
    if (!result.ok()) {
      Complain("usercredit: " + PlainLineText(start.path) + ": record " +
               std::to_string(result.fault.record) +
               " could not be read: " + PlainLineText(SystemErrorText(result.fault.error)));
      return ExitTrouble;
    }
    if (result.stopped || StopSignalled()) {
      Complain("usercredit: stopped while counting " + PlainLineText(start.path));
      return ExitStopped;
    }
    figures = builder.EndRead();
    if (!figures && builder.reads() == StatsMostReads) {
      Complain("usercredit: " + PlainLineText(start.path) +
               ": the credits changed while they were counted (another program writes the "
               "file without its lock); run stats again");
      return ExitTrouble;
    }
  }
  const CreditStats& stats = *figures;
  if (invocation.json) {
    for (std::size_t band = 0; band < CreditBands.size(); ++band) {
      out.Write(JsonStatsBandLine(CreditBands[band], stats.bands[band]));
    }
    out.Write(JsonStatsSummaryLine(stats, result.tailBytes));
  } else {
    out.Write(::isatty(STDOUT_FILENO) == 1 ? StatsChart(stats, TerminalColumns())
                                           : StatsTsv(stats));
  }
  // A note about the file, not a figure: standard error, so the data lines stay data (the
  // JSON summary has it as a field too).
  if (result.tailBytes > 0) Complain(StatsPartialTailLine(start.path, result.tailBytes));
  if (!out.Flush()) {
    if (ReaderGone(out)) return ExitDone;
    Complain(OutputProblemLine(SystemErrorText(out.error())));
    return ExitTrouble;
  }
  return ExitDone;
}

constexpr std::array<Command, 8> Table = {{
    {"fix-zero", "", "raise every credit of 0 or less to 1", 0, 0, false, RunFixZero},
    {"add", "AMOUNT", "add AMOUNT to every user's credit", 1, 1, true, RunAdd},
    {"subtract", "AMOUNT", "take AMOUNT from every user's credit", 1, 1, true, RunSubtract},
    {"limit", "AMOUNT", "lower every credit above AMOUNT to AMOUNT", 1, 1, true, RunLimit},
    {"undo", "[ID]", "take back the newest pass not wholly undone (or pass ID)", 0, 1, false,
     RunUndo},
    {"history", "", "list the passes kept for undo, newest first", 0, 0, false, RunHistory,
     false, false},
    {"where", "", "show the CONFIG.RA and USERS.BBS a run would use", 0, 0, false, RunWhere,
     false},
    {"stats", "", "count, sum, median and spread of the credits", 0, 0, false,
     RunStats, false},
}};

}  // namespace

std::span<const Command> Commands() { return Table; }

}  // namespace app
