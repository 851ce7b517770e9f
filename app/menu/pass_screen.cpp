#include "app/menu/pass_screen.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fcntl.h>

#include "app/bbs/file_system.h"
#include "app/journal/journal.h"
#include "app/menu/config_screen.h"
#include "app/menu/screen_frame.h"
#include "app/pass/pass_report.h"
#include "app/pass/pass_text.h"
#include "app/pass/size_check.h"
#include "app/text/message_text.h"
#include "screen/kit.h"

namespace app {

// ---------------------------------------------------------------------------------------------
// Texts.

std::string BlockHeaderLine(std::int64_t number) {
  // The listing window is 37 columns wide. Up to five digits the header is the 14 trailing
  // dashes the sysop knows (37 columns at five digits); from six digits on the trailing
  // dashes give way, so that the header never wraps onto a line holding a dash or two. Even
  // the widest 64-bit number (19 digits) still fits with none.
  constexpr std::size_t WindowColumns = 37;
  constexpr std::size_t TrailingDashes = 14;
  const std::string head = "----------------[" + std::to_string(number) + "]";
  const std::size_t room = head.size() < WindowColumns ? WindowColumns - head.size() : 0;
  return head + std::string(std::min(TrailingDashes, room), '-');
}

std::string CreditLine(std::int32_t credit) { return "Credit: " + std::to_string(credit); }

ListingFeed::ListingFeed(int rows, LineWriter write)
    : write_(std::move(write)),
      keep_(std::clamp<std::size_t>((static_cast<std::size_t>(std::max(rows, 1)) + 3) / 4, 1,
                                    MaxKept)) {}

void ListingFeed::Listed(std::int64_t number, const UserRecord& before) {
  if (count_ == keep_) {
    // The oldest would scroll out of the window under the blocks kept after it.
    first_ = (first_ + 1) % keep_;
    --count_;
  }
  Kept& kept = kept_[(first_ + count_) % keep_];
  ++count_;
  kept.number = number;
  kept.credit = UserCredit(before);
  kept.name.assign(UserNameView(before));
}

void ListingFeed::Flush() {
  for (std::size_t i = 0; i < count_; ++i) {
    const Kept& kept = kept_[(first_ + i) % keep_];
    write_(BlockHeaderLine(kept.number));
    write_(kept.name);
    write_(CreditLine(kept.credit));
    write_({});
  }
  first_ = count_ = 0;
}

namespace {

// A name and then a reason: the reason starts a line of its own, so that it is never broken
// across lines when it fits on one.
std::string NameThenReason(std::string_view file, std::string_view reason) {
  if (reason.empty()) return MessageBoxLines(file);
  return MessageBoxLines(std::string(file) + ":") + "|" + MessageBoxLines(reason);
}

}  // namespace

BoxText OpenFailureBox(std::string_view file, std::string_view reason) {
  return {" User File ",
          "The user file cannot be opened for reading and writing,|so nothing was changed.||" +
              NameThenReason(file, reason)};
}

BoxText InUseBox(std::string_view file) {
  return {" User File ", MessageBoxLines(UsersFileInUseText(file))};
}

BoxText UsersFileBox(const UsersFileOpen& opened) {
  return opened.inUse ? InUseBox(screen::Cp437FromUtf8(opened.file))
                      : OpenFailureBox(screen::Cp437FromUtf8(opened.file),
                                       screen::Cp437FromUtf8(opened.reason));
}

BoxText ReplacedBox(std::string_view file, std::int64_t rewritten) {
  return {" User File ", MessageBoxLines(UsersFileReplacedText(file, rewritten))};
}
BoxText FaultBox(const PassFault& fault, std::string_view reason, std::string_view file) {
  const FaultWords words = DescribeFault(fault, file);
  return {" User File Error ",
          NameThenReason(words.what, reason) + "||" + MessageBoxLines(words.after)};
}

BoxText ClampedBox(std::int64_t clamped) {
  const std::string count = std::to_string(clamped);
  const std::string text =
      (clamped == 1 ? "1 credit would have passed" : count + " credits would have passed") +
      std::string(" the limit of the Credit field (-2147483648 to 2147483647) and ") +
      (clamped == 1 ? "was" : "were") + " held at that limit instead.";
  return {" Credit Limit ", MessageBoxLines(text)};
}

BoxText PartialTailBox(std::size_t tailBytes) {
  return {" Partial Record ",
          MessageBoxLines("The user file ends in a partial record of " +
                          std::to_string(tailBytes) + (tailBytes == 1 ? " byte" : " bytes") +
                          ", which was left unchanged.")};
}

BoxText JournalFailureBox(std::string_view problem) {
  return {" Undo Journal ", MessageBoxLines(problem) + "||" +
                                MessageBoxLines("A pass is not started without its undo "
                                                "journal, so nothing was changed. From the "
                                                "command line, --no-undo runs a pass without "
                                                "one.")};
}

BoxText NoAmountBox() {
  return {" Amount ",
          MessageBoxLines("The amount prompt could not be shown, so no credits were changed.")};
}

// ---------------------------------------------------------------------------------------------
// Screen side.

namespace {

// The listing window's rows (OutputWindow 23, 5, 59, 20).
constexpr int ListingRows = 16;

void Show(const BoxText& box) { screen::MessageBox(box.title, box.text); }

}  // namespace

void ShowFailure(const BoxText& box) {
  // Keys typed while the work ran were not meant for this box: it stays until a key pressed
  // after it appeared.
  screen::DiscardTypeAhead();
  Show(box);
}

namespace {

void EndPass() {
  screen::ClearOutputWindow();
  DrawScreenFrame();
}

// The walk with the listing window fed from it. Every descriptor of the users file is closed
// when this returns (the walk's own and the watchdog's), which lets go of its lock.
PassResult WalkWithScreen(const CreditRule& rule, RecordIo& io, UniqueFd users,
                          const std::string& path, std::int64_t records,
                          JournalWriter& journal, const StopPredicate& stopRequested) {
  // Names go out as their raw code page 437 bytes: the kit maps every byte, so a name cannot
  // reach the terminal as control codes. The lines are held, never shown part way through a
  // block's listing.
  ListingFeed listing(ListingRows, [](std::string_view line) { screen::WriteLineHeld(line); });
  WalkOptions options;
  options.watchedPath = path;
  options.observer = &journal;
  // Once a block is listed and before it is written, the window is brought up to date and
  // shown if the last showing is a few tens of milliseconds old, also when a long stretch of
  // unselected records lists nothing at all. Every frame is then a whole state of the
  // listing. On a slow disk the block being written is shown at once, whatever the last
  // showing's age, so it is the one on the screen while it is written: the first block too,
  // which follows "Scanning user file ..." within the interval, and a lone change in a later
  // block. A fast disk keeps its few frames.
  options.beforeWrites = [&listing] {
    listing.Flush();
    screen::KeepScreenFresh();
  };
  options.slowWrites = [] { screen::Flush(); };
  // Should the program be ended before the walk returns (a stop honoured while the screen is
  // shown, or the watchdog ending a program stuck on a stalled terminal), this is the line it
  // leaves: how far the pass had got at its last block, with nothing half done.
  options.progress = [&](const PassResult& soFar) {
    screen::SetStopReport(StopReportLine(StoppedPass{soFar, records, path, false, true}));
  };
  // The walk closes the users file as it returns; the watchdog flushes a descriptor of its
  // own, which shares the file's lock and so is closed here as well. The journal first: once
  // the records are on disk, so are their entries.
  UniqueFd flushUsers(::fcntl(users.get(), F_DUPFD_CLOEXEC, 0));
  screen::SetStopFlushFiles(journal.fd(), flushUsers.get());
  const PassResult result =
      WalkUserFile(std::move(users), rule, listing, io, stopRequested, options);
  screen::SetStopFlushFiles(-1, -1);
  flushUsers.close();
  return result;
}

}  // namespace

void CreditPass(const CreditRule& rule) {
  RecordIo io;
  CreditPass(rule, io);
}

void CreditPass(const CreditRule& rule, RecordIo& io) {
  if (!ConfigUsable()) {
    ShowNoConfigMessage();
    return;
  }
  // The file is located, opened and locked before anything is drawn, so a file that cannot
  // be used never shows a pass as if it had run.
  const auto stopRequested = [] { return screen::StopRequested(); };
  const UsersFileLocation location = ResolveUsersFile();
  // The prompt that led here is gone from the screen at once, also when the lock is waited for.
  screen::Flush();
  UsersFileOpen opened = OpenUsersFile(location, stopRequested, std::chrono::milliseconds{0});
  bool waited = false;
  if (opened.inUse) {
    // Another program holds the file: say so while its lock is waited for.
    waited = true;
    screen::OutputWindow(21, 4, 60, 21);
    screen::ClearOutputWindow();
    screen::OutputWindow(23, 5, 59, 20);
    screen::WriteLine(WaitingText);
    screen::WriteLine(WaitingWhyText);
    screen::Flush();
    opened = OpenUsersFile(location, stopRequested);
  }
  if (opened.stopped) screen::EndOnStopRequest();
  if (!opened.ok()) {
    ShowFailure(UsersFileBox(opened));
    if (waited) EndPass();
    return;
  }
  const std::string file = screen::Cp437FromUtf8(UsersFileName(location));
  // The journal exists, sized for every record, before anything is drawn or written: a pass
  // that could not be undone does not start.
  JournalIo journalIo;
  JournalCreation journal =
      StartJournal(ProcessEnvironment, location.path, opened.fd.get(), rule, journalIo);
  if (!journal.ok()) {
    // Let go of the file (and its lock) before the box waits for a key.
    opened.fd.close();
    Show(JournalFailureBox(screen::Cp437FromUtf8(journal.error)));
    if (waited) EndPass();
    return;
  }

  screen::OutputWindow(21, 4, 60, 21);
  screen::ClearOutputWindow();
  screen::OutputWindow(23, 5, 59, 20);
  screen::WriteLine(ScanningText);
  // Shown before the first read: on a slow disk the first block may take a while.
  screen::Flush();

  const std::int64_t records = RecordsNow(opened.fd.get());
  const PassResult result = WalkWithScreen(rule, io, std::move(opened.fd), location.path,
                                           records, *journal.journal, stopRequested);
  // The file work is over: the journal is closed too before anything waits for a key, so
  // that a cron run, `where` or a dry run meanwhile finds the file free.
  journal.journal.reset();
  if (result.stopped) {
    screen::SetStopReport(StopReportLine(StoppedPass{result, records, location.path, false, true}));
    screen::EndOnStopRequest();
  }
  // A pass that went to its end leaves no stop line: a stop asked for from here on (at the
  // summary's key wait, say) ends a program whose file work is all done.
  screen::SetStopReport({});

  if (!result.ok()) {
    ShowFailure(
        FaultBox(result.fault, screen::Cp437FromUtf8(FaultReason(result.fault)), file));
    EndPass();
    return;
  }
  if (result.replaced) {
    ShowFailure(ReplacedBox(file, result.changed));
    EndPass();
    return;
  }

  // The key wait begins here: keys typed while the pass ran are dropped before the summary
  // can be seen, so it stays until a key pressed after it appeared.
  screen::DiscardTypeAhead();
  screen::ClearOutputWindow();
  for (const std::string& line : SummaryLines(rule.operation, result.total, result.changed)) {
    screen::WriteLine(line);
  }
  screen::WriteLine();
  screen::WriteLine(PressKeyText);
  screen::GetKey();

  if (result.clamped > 0) Show(ClampedBox(result.clamped));
  if (result.tailBytes > 0) Show(PartialTailBox(result.tailBytes));
  EndPass();
}

}  // namespace app
