// usercredit_bench: what one Add Credits pass costs, against what the file alone costs.
//
// For each user count it measures, on fresh user files from the sample generator:
//
//   floor          a bare loop: pread each 1016-byte record, add to its Credit, pwrite it back
//                  in place, then one fdatasync: the cost of moving one record per call.
//   block floor    the same 64 records at a time: pread 64, add to each Credit, pwrite the 64
//                  back, then one fdatasync; the least any pass can cost on this disk.
//   in-process     the real walk (app::WalkUserFile) with a listing that writes every block
//                  into a screen::Console over a CellGrid: the pass's own work, no terminal,
//                  without an undo journal.
//   in-process+undo the same walk keeping its undo journal, as every real pass does: the
//                  journal's cost is the difference; with the journal's size.
//   whole program  the built usercredit (which keeps its undo journal in the scratch folder)
//                  in an 80 x 25 pseudo-terminal read by libvterm: F3,
//                  Enter to accept the default amount, timed from that Enter until "Press a
//                  key to continue" is on the screen; with the bytes the program sent in that
//                  time and its peak resident memory (VmHWM just before it exits).
//   command line   the built usercredit run as cron runs it, `usercredit --quiet add 1` and
//                  `usercredit add 1` with its listing going to /dev/null, no terminal at all:
//                  timed from just before it is started until it has exited, with its peak
//                  resident memory (VmHWM at its exit, read while ptrace holds it there).
//
// Every file is generated, flushed to storage and read through once before it is measured,
// so each kind starts from a clean, fully cached file and the timed fdatasync writes only
// what the measured pass changed.
//
// At 100,000 users it also times the two passes that change few records or none, whose cost
// should be about what reading the file costs: Limit Credits (default limit 20000) over a
// file in which 1% of the users are over the limit, and Fix Zero Credits over one where
// nobody is below 1, each against its own block floor (for Fix Zero, reading the file).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bbs/file_system.h"
#include "app/bbs/user_record.h"
#include "app/journal/journal.h"
#include "app/menu/pass_screen.h"
#include "app/pass/credit_rules.h"
#include "app/pass/walk.h"
#include "bench/traced_run.h"
#include "screen/cells.h"
#include "screen/console.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/terminal.h"
#include "tests/support/user_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// The amount the prompt offers; the program run accepts it with Enter, so the floors and the
// in-process pass add the same. The command line adds 1, as a sysop's monthly job might; the
// amount costs nothing either way.
constexpr std::int32_t Amount = 100;
constexpr std::int32_t CommandAmount = 1;
constexpr std::string_view PressKeyText = "Press a key to continue";

// The operations timed. Add is timed at every size; the others over a reshaped file.
enum class Operation { Add, Limit, FixZero };
constexpr std::int32_t DefaultLimit = 20000;  // what the Limit prompt offers
constexpr std::int32_t OverLimit = 30000;
constexpr std::int32_t UnderLimit = 100;
constexpr std::int64_t OperationsUsers = 100000;

const char* OperationName(Operation op) {
  switch (op) {
    case Operation::Add: return "Add Credits";
    case Operation::Limit: return "Limit Credits, 1% over the limit";
    case Operation::FixZero: return "Fix Zero Credits, none below 1";
  }
  return "";
}

app::CreditRule RuleOf(Operation op) {
  switch (op) {
    case Operation::Add: return {app::CreditOperation::Add, Amount};
    case Operation::Limit: return {app::CreditOperation::Limit, DefaultLimit};
    case Operation::FixZero: return {app::CreditOperation::FixZero, 0};
  }
  return {};
}

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// ---------------------------------------------------------------------------------------------
// Files.

struct BenchFiles {
  std::string generator;
  std::string root;  // a scratch folder of our own, removed at the end
};

std::string UsersFile(const std::string& bbs) { return bbs + "/RA/MSGBASE/USERS.BBS"; }
// Where the passes keep their undo journals: never the real home.
std::string StateHome(const BenchFiles& files) { return files.root + "/state"; }

// What a file held before a measurement, to check afterwards that the pass did its job.
struct Contents {
  std::int64_t records = 0;
  std::int64_t creditSum = 0;
};

bool ReadContents(const std::string& path, Contents& contents, std::string& error) {
  test_support::CreditTotals totals;
  if (!test_support::SumCredits(path, totals, error)) return false;
  contents.records = totals.records;
  contents.creditSum = totals.sum;
  return true;
}

// A fresh BBS with `users` generated users: written, flushed to storage (so that no dirty
// page of the generator's is left for a measured fdatasync to write) and read through once
// (so every page of it is in the page cache).
struct FreshBbs {
  std::string dir;
  Contents before;
  std::shared_ptr<test_support::SampleBbs> sample;  // the folder's owner, should RemoveBbs not run
};

// For the operations that change few records: every 100th user over the limit, the rest at a
// small positive credit, so Limit selects 1% and Fix Zero nobody.
bool ShapeCredits(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> block(app::UserRecordSize * 1024);
  bool ok = true;
  std::int64_t number = 0;
  for (off_t at = 0;; at += static_cast<off_t>(block.size())) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), at);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    const std::size_t whole = static_cast<std::size_t>(n) / app::UserRecordSize;
    for (std::size_t i = 0; i < whole; ++i) {
      const std::int32_t credit = number++ % 100 == 0 ? OverLimit : UnderLimit;
      std::memcpy(block.data() + i * app::UserRecordSize + app::CreditOffset, &credit,
                  sizeof credit);
    }
    if (::pwrite(fd, block.data(), static_cast<std::size_t>(n), at) != n) {
      ok = false;
      break;
    }
  }
  if (!ok) error = path + ": " + std::strerror(errno);
  ::close(fd);
  return ok;
}

std::optional<FreshBbs> MakeFreshBbs(const BenchFiles& files, std::int64_t users,
                                     std::string& error, Operation op = Operation::Add) {
  FreshBbs bbs;
  bbs.sample = std::make_shared<test_support::SampleBbs>(users, files.root);
  if (!bbs.sample->Ok()) {
    error = "the sample generator failed for " + std::to_string(users) + " users: " +
            bbs.sample->Error();
    return std::nullopt;
  }
  bbs.dir = bbs.sample->Root();
  const std::string count = std::to_string(users);
  const std::string path = UsersFile(bbs.dir);
  if (op != Operation::Add && !ShapeCredits(path, error)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    error = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  ::close(fd);
  if (!ReadContents(path, bbs.before, error)) return std::nullopt;
  if (bbs.before.records != users) {
    error = path + " holds " + std::to_string(bbs.before.records) + " records, not " + count;
    return std::nullopt;
  }
  return bbs;
}

// After a measurement: every record must have gained the amount (Add), every one over the
// limit come down to it (Limit), or nothing have changed (Fix Zero).
bool CheckPassed(const FreshBbs& bbs, Operation op, std::int32_t amount, std::string& error) {
  Contents after;
  if (!ReadContents(UsersFile(bbs.dir), after, error)) return false;
  std::int64_t expected = bbs.before.creditSum;
  if (op == Operation::Add) expected += bbs.before.records * amount;
  if (op == Operation::Limit) {
    expected -= (bbs.before.records + 99) / 100 * (OverLimit - DefaultLimit);
  }
  if (after.records != bbs.before.records || after.creditSum != expected) {
    error = UsersFile(bbs.dir) + ": credits sum to " + std::to_string(after.creditSum) +
            " after the pass, expected " + std::to_string(expected);
    return false;
  }
  return true;
}

void RemoveBbs(const FreshBbs& bbs) {
  std::error_code ignored;
  std::filesystem::remove_all(bbs.dir, ignored);
}

// ---------------------------------------------------------------------------------------------
// The floor.

// The two floors open the file the same way, and end it the same way: its failure, or one
// flush and the close, with the time taken from start.
int OpenFloorFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) error = path + ": " + std::strerror(errno);
  return fd;
}

std::optional<double> EndFloor(int fd, bool ok, Clock::time_point start, const std::string& path,
                               std::string& error) {
  if (!ok) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  const bool synced = ::fdatasync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  const Clock::time_point end = Clock::now();
  if (!synced || !closed) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return MsBetween(start, end);
}

std::optional<double> MeasureFloor(const std::string& path, std::string& error) {
  const Clock::time_point start = Clock::now();
  const int fd = OpenFloorFile(path, error);
  if (fd < 0) return std::nullopt;
  bool ok = true;
  std::uint8_t record[app::UserRecordSize];
  for (off_t offset = 0;; offset += static_cast<off_t>(sizeof record)) {
    const ssize_t n = ::pread(fd, record, sizeof record, offset);
    if (n != static_cast<ssize_t>(sizeof record)) break;
    std::int32_t credit;
    std::memcpy(&credit, record + app::CreditOffset, sizeof credit);
    credit += Amount;
    std::memcpy(record + app::CreditOffset, &credit, sizeof credit);
    if (::pwrite(fd, record, sizeof record, offset) != static_cast<ssize_t>(sizeof record)) {
      ok = false;
      break;
    }
  }
  return EndFloor(fd, ok, start, path, error);
}

// 64 records per call: the floor of a pass that moves a block at a time. Each block is read
// with one pread, the operation's records in it changed and each run of them written back
// with one pwrite (for Add, the whole block), then one fdatasync at the end. For Fix Zero over
// a file where nobody is below 1, that is reading the file.
constexpr std::size_t FloorBlockRecords = 64;

std::optional<double> MeasureBlockFloor(const std::string& path, Operation op,
                                        std::string& error) {
  const app::CreditRule rule = RuleOf(op);
  const Clock::time_point start = Clock::now();
  const int fd = OpenFloorFile(path, error);
  if (fd < 0) return std::nullopt;
  static std::uint8_t block[FloorBlockRecords * app::UserRecordSize];
  bool ok = true;
  for (off_t offset = 0; ok; offset += static_cast<off_t>(sizeof block)) {
    const ssize_t n = ::pread(fd, block, sizeof block, offset);
    if (n <= 0) break;
    const std::size_t whole = static_cast<std::size_t>(n) / app::UserRecordSize;
    std::size_t runStart = 0, runLength = 0;
    auto writeRun = [&] {
      const std::size_t at = runStart * app::UserRecordSize;
      const std::size_t bytes = runLength * app::UserRecordSize;
      ok = ok && ::pwrite(fd, block + at, bytes, offset + static_cast<off_t>(at)) ==
                     static_cast<ssize_t>(bytes);
      runLength = 0;
    };
    for (std::size_t i = 0; i < whole; ++i) {
      std::uint8_t* credit = block + i * app::UserRecordSize + app::CreditOffset;
      std::int32_t value;
      std::memcpy(&value, credit, sizeof value);
      if (!app::Selects(rule, value)) {
        if (runLength > 0) writeRun();
        continue;
      }
      value = app::Apply(rule, value).credit;
      std::memcpy(credit, &value, sizeof value);
      if (runLength++ == 0) runStart = i;
    }
    if (runLength > 0) writeRun();
    if (whole < FloorBlockRecords) break;
  }
  return EndFloor(fd, ok, start, path, error);
}

// ---------------------------------------------------------------------------------------------
// The pass in-process: the same listing the program writes, into the same kind of console
// window, over a grid of cells instead of a terminal.

// With stateHome, the walk keeps its undo journal as the program does (beside the file; the
// old state folder is stateHome's), and journalBytes gets the journal's size.
std::optional<double> MeasureInProcess(const std::string& path, Operation op,
                                       std::string& error, const std::string& stateHome = {},
                                       std::uint64_t* journalBytes = nullptr) {
  screen::CellGrid grid(80, 25);
  screen::Console console(grid);
  const Clock::time_point start = Clock::now();
  app::OpenResult opened = app::OpenExistingReadWrite(path);
  if (!opened.error.empty()) {
    error = path + ": " + opened.error;
    return std::nullopt;
  }
  console.setWindow(21, 4, 60, 21);
  console.clear();
  console.setWindow(23, 5, 59, 20);
  console.write(app::ScanningText);
  console.lineBreak();
  app::ListingFeed listing(16, [&console](std::string_view line) {
    console.write(line);
    console.lineBreak();
  });
  app::WalkOptions options;
  options.watchedPath = path;
  options.beforeWrites = [&listing] { listing.Flush(); };  // where the menu flushes it
  app::JournalIo journalIo;
  app::JournalCreation journal;
  if (!stateHome.empty()) {
    const app::EnvLookup env = [&stateHome](const std::string& name) {
      return name == "XDG_STATE_HOME" ? std::optional<std::string>(stateHome) : std::nullopt;
    };
    journal = app::StartJournal(env, path, opened.fd.get(), RuleOf(op), journalIo);
    if (!journal.ok()) {
      error = journal.error;
      return std::nullopt;
    }
    options.observer = journal.journal.get();
  }
  app::RecordIo io;
  const app::PassResult result =
      app::WalkUserFile(std::move(opened.fd), RuleOf(op), listing, io, {}, options);
  console.settle();
  const Clock::time_point end = Clock::now();
  if (journal.ok() && journalBytes != nullptr) {
    std::error_code ignored;
    *journalBytes = std::filesystem::file_size(journal.journal->path(), ignored);
  }
  if (!result.ok()) {
    error = path + ": the walk stopped at record " + std::to_string(result.fault.record) + ": " +
            app::SystemErrorText(result.fault.error);
    return std::nullopt;
  }
  return MsBetween(start, end);
}

// ---------------------------------------------------------------------------------------------
// The whole program in a pseudo-terminal: the tests' own terminal, which reads output as soon
// as it arrives and feeds it to libvterm, so the program never waits on us for long.

class PtyProgram {
 public:
  bool Start(const std::string& program, const std::string& ra, const std::string& stateHome,
             std::string& error) {
    test_support::Options options;
    options.argv = {program};
    options.Set("RA", ra);
    options.Set("XDG_STATE_HOME", stateHome);
    if (!terminal_.Start(options)) {
      error = terminal_.Error();
      return false;
    }
    return true;
  }

  void Key(VTermKey key) {
    using test_support::Key;
    if (key == VTERM_KEY_ENTER) {
      terminal_.Press(Key::Enter);
    } else if (key == VTERM_KEY_ESCAPE) {
      terminal_.Press(Key::Esc);
    } else if (key >= VTERM_KEY_FUNCTION(1) && key <= VTERM_KEY_FUNCTION(12)) {
      terminal_.Press(static_cast<Key>(static_cast<int>(Key::F1) + (key - VTERM_KEY_FUNCTION(1))));
    }
  }

  // Reads output until the screen shows text, or the deadline passes, or the program ends.
  bool WaitForText(std::string_view text, int timeout_ms) {
    return bool(terminal_.WaitForText(text, timeout_ms));
  }
  bool WaitForTextGone(std::string_view text, int timeout_ms) {
    return bool(terminal_.WaitUntil([&] { return !terminal_.ScreenContains(text); },
                                    "the text to go", timeout_ms));
  }

  // Bytes read from the program so far.
  std::uint64_t BytesRead() const { return terminal_.Output().size(); }

  // The program's peak resident set so far, in KiB, from /proc: per process image, so it
  // does not include the forked parent the way ru_maxrss can.
  long PeakRssKiB() const {
    std::ifstream status("/proc/" + std::to_string(terminal_.Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
  }

  // Waits for the program to end, reading its last output; the exit code, or nullopt.
  std::optional<int> WaitExit(int timeout_ms) {
    const std::optional<test_support::ExitStatus> status = terminal_.WaitExit(timeout_ms);
    if (!status) return std::nullopt;
    return status->exited ? status->code : 128 + status->signal;
  }

  std::string ScreenText() const { return terminal_.Dump(); }

 private:
  test_support::Terminal terminal_;
};

struct ProgramFigures {
  double ms = 0;
  std::uint64_t bytesSent = 0;
  long peakRssKiB = 0;
};

std::optional<ProgramFigures> MeasureProgram(const std::string& program, const std::string& bbs,
                                             const std::string& stateHome, std::int64_t users,
                                             Operation op, std::string& error) {
  // Generous deadlines for the pass itself: a slow disk must not turn into a false failure.
  const int passTimeoutMs = static_cast<int>(60000 + users / 10);
  PtyProgram run;
  if (!run.Start(program, bbs + "/RA", stateHome, error)) return std::nullopt;
  auto fail = [&](const std::string& what) {
    error = what + "; the screen was:\n" + run.ScreenText();
    return std::nullopt;
  };
  // Start-up shows the configuration for a second, then the menu.
  if (!run.WaitForText("Exit Program", 10000)) return fail("the main menu did not appear");
  // Timed from the key that starts the pass: Enter in the prompt, or F2 for Fix Zero.
  if (op != Operation::FixZero) {
    const bool add = op == Operation::Add;
    run.Key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(add ? 3 : 5)));
    if (!run.WaitForText(add ? "ADD TO ALL USERS CREDIT" : "LIMIT USER CREDITS TO SET AMOUNT",
                         5000)) {
      return fail("the amount prompt did not open");
    }
  }

  ProgramFigures figures;
  const std::uint64_t bytesBefore = run.BytesRead();
  const Clock::time_point start = Clock::now();
  if (op == Operation::FixZero) {
    run.Key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(2)));
  } else {
    run.Key(VTERM_KEY_ENTER);
  }
  if (!run.WaitForText(PressKeyText, passTimeoutMs)) return fail("the pass did not finish");
  const Clock::time_point end = Clock::now();
  figures.ms = MsBetween(start, end);
  figures.bytesSent = run.BytesRead() - bytesBefore;

  run.Key(VTERM_KEY_ENTER);
  if (!run.WaitForTextGone(PressKeyText, 5000)) return fail("the key after the pass was not taken");
  if (!run.WaitForText("Exit Program", 5000)) return fail("the menu did not come back");
  figures.peakRssKiB = run.PeakRssKiB();
  run.Key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(7)));
  const std::optional<int> code = run.WaitExit(5000);
  if (!code) return fail("the program did not end after F7");
  if (*code != 0) return fail("the program ended with exit code " + std::to_string(*code));
  return figures;
}

// ---------------------------------------------------------------------------------------------
// The command line: the built program with no terminal, as cron starts it, through
// bench/traced_run.h (so a listing costs its formatting and its write calls, and nothing reads
// it). Not a terminal, so there is no progress line.

struct CommandFigures {
  double ms = 0;
  long peakRssKiB = 0;
  bool traced = false;  // peakRssKiB is the program's own VmHWM, not ru_maxrss
};

std::optional<CommandFigures> MeasureCommand(const std::string& program, const std::string& bbs,
                                             const std::string& stateHome, bool quiet,
                                             const std::string& scratch, std::string& error) {
  const std::string amount = std::to_string(CommandAmount);
  std::vector<std::string> args = {program};
  if (quiet) args.push_back("--quiet");
  args.push_back("add");
  args.push_back(amount);
  // The benchmark's own environment without TERM (as under cron), with RA for this BBS and
  // the undo journals kept in the scratch folder.
  std::vector<std::string> env = bench::EnvironmentWithout({"RA=", "TERM=", "XDG_STATE_HOME="});
  env.push_back("RA=" + bbs + "/RA");
  env.push_back("XDG_STATE_HOME=" + stateHome);
  const std::optional<bench::TracedRun> run =
      bench::RunTraced(args, env, scratch + "/command.stderr", error);
  if (!run) return std::nullopt;
  if (!run->exitedZero) {
    error = args[0] + (quiet ? " --quiet" : "") + " add " + amount + " ended with " +
            run->status + "; its standard error said:\n" + run->errText;
    return std::nullopt;
  }
  if (!run->errText.empty()) {
    error = "the command wrote to standard error:\n" + run->errText;
    return std::nullopt;
  }
  return CommandFigures{run->ms, run->peakRssKiB, run->traced};
}

// ---------------------------------------------------------------------------------------------
// Running and reporting.

struct Figures {
  std::vector<double> floorMs, blockFloorMs, inProcessMs, inProcessJournalMs, programMs;
  std::vector<double> commandQuietMs, commandListingMs;
  std::uint64_t journalBytes = 0;
  std::uint64_t maxBytesSent = 0;
  long maxPeakRssKiB = 0;
  long maxCommandRssKiB = 0;
  bool commandTraced = true;  // every command figure of memory is the program's own
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Add: the floor, the block floor, in-process without and with the undo journal, whole
// program, the command line quiet and with its listing. The other operations: the block
// floor, in-process without and with the journal, whole program.
bool MeasureSize(const BenchFiles& files, const std::string& program, std::int64_t users,
                 Operation op, int repeat, Figures& figures, std::string& error) {
  const int kinds = op == Operation::Add ? 7 : 5;
  for (int round = 0; round < repeat; ++round) {
    for (int kind = op == Operation::Add ? 0 : 1; kind < kinds; ++kind) {
      const std::optional<FreshBbs> bbs = MakeFreshBbs(files, users, error, op);
      if (!bbs) return false;
      const std::string path = UsersFile(bbs->dir);
      bool ok = false;
      if (kind == 0) {
        const std::optional<double> ms = MeasureFloor(path, error);
        if (ms) figures.floorMs.push_back(*ms);
        ok = ms.has_value();
      } else if (kind == 1) {
        const std::optional<double> ms = MeasureBlockFloor(path, op, error);
        if (ms) figures.blockFloorMs.push_back(*ms);
        ok = ms.has_value();
      } else if (kind == 2) {
        const std::optional<double> ms = MeasureInProcess(path, op, error);
        if (ms) figures.inProcessMs.push_back(*ms);
        ok = ms.has_value();
      } else if (kind == 3) {
        std::uint64_t bytes = 0;
        const std::optional<double> ms = MeasureInProcess(path, op, error, StateHome(files), &bytes);
        if (ms) figures.inProcessJournalMs.push_back(*ms);
        figures.journalBytes = std::max(figures.journalBytes, bytes);
        ok = ms.has_value();
      } else if (kind == 4) {
        const std::optional<ProgramFigures> run =
            MeasureProgram(program, bbs->dir, StateHome(files), users, op, error);
        if (run) {
          figures.programMs.push_back(run->ms);
          figures.maxBytesSent = std::max(figures.maxBytesSent, run->bytesSent);
          figures.maxPeakRssKiB = std::max(figures.maxPeakRssKiB, run->peakRssKiB);
        }
        ok = run.has_value();
      } else {
        const bool quiet = kind == 5;
        const std::optional<CommandFigures> run =
            MeasureCommand(program, bbs->dir, StateHome(files), quiet, files.root, error);
        if (run) {
          (quiet ? figures.commandQuietMs : figures.commandListingMs).push_back(run->ms);
          figures.maxCommandRssKiB = std::max(figures.maxCommandRssKiB, run->peakRssKiB);
          figures.commandTraced = figures.commandTraced && run->traced;
        }
        ok = run.has_value();
      }
      ok = ok && CheckPassed(*bbs, op, kind >= 5 ? CommandAmount : Amount, error);
      RemoveBbs(*bbs);
      // Each pass starts with no journals kept, as the first pass of a day would.
      std::error_code ignored;
      std::filesystem::remove_all(StateHome(files), ignored);
      if (!ok) return false;
    }
  }
  return true;
}

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown CPU";
}

std::string FileSystemNote(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return "";
  constexpr long TmpfsMagic = 0x01021994;
  if (static_cast<long>(fs.f_type) == TmpfsMagic) {
    return " (tmpfs: fdatasync costs nothing here; use --dir on a disk for real figures)";
  }
  return "";
}

bool ParseSizes(std::string_view text, std::vector<std::int64_t>& sizes) {
  sizes.clear();
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    if (ec != std::errc() || end != item.data() + item.size() || n < 1) return false;
    sizes.push_back(n);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return !sizes.empty();
}

// The usage text: on stdout for --help, on stderr (exit 2) for a wrong argument.
int Usage(std::FILE* to = stderr) {
  std::fputs(
      "Usage: usercredit_bench [--users N,N,...] [--repeat R] [--dir DIR]\n"
      "Times one Add Credits pass: bare read-modify-write loops one record and 64 records\n"
      "per call (the floors), the pass in-process, the whole program in an 80x25\n"
      "pseudo-terminal, and the command line (usercredit add 1, with --quiet and with its\n"
      "listing to /dev/null); median of R runs (default 3) for each user count (default\n"
      "1000,100000,1000000). With 100000 among the counts, also Limit Credits with 1% of\n"
      "the users over the limit and Fix Zero Credits with none below 1, against their\n"
      "block floors.\n"
      "Scratch files go into a new folder under DIR (default: $TMPDIR, else /tmp) and\n"
      "need 1016 bytes per user of the largest count: about 1 GB at 1,000,000 users.\n"
      "Give --dir on a disk: a tmpfs /tmp is often too small, and its figures say\n"
      "little about a real disk.\n",
      to);
  return to == stdout ? 0 : 2;
}

// The user files are made one at a time and removed after their measurement, so the largest
// one and its undo journal are all the scratch space there must be; a little more for the
// configuration and the file system's own blocks.
bool EnoughSpace(const std::string& dir, std::int64_t largestUsers) {
  const std::uint64_t needed =
      static_cast<std::uint64_t>(largestUsers) * (app::UserRecordSize + app::JournalEntrySize) +
      (std::uint64_t{16} << 20);
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) {
    std::fprintf(stderr, "usercredit_bench: cannot use %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return false;
  }
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free >= needed) return true;
  std::fprintf(stderr,
               "usercredit_bench: %s has %s MB free, but the user file of %s users needs about "
               "%s MB there; give a folder with more room with --dir DIR (or set TMPDIR)\n",
               dir.c_str(), Grouped(static_cast<std::int64_t>(free >> 20)).c_str(),
               Grouped(largestUsers).c_str(),
               Grouped(static_cast<std::int64_t>(needed >> 20)).c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> sizes = {1000, 100000, 1000000};
  int repeat = 3;
  std::string dir = std::filesystem::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--users" && i + 1 < argc) {
      if (!ParseSizes(argv[++i], sizes)) return Usage();
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
      if (repeat < 1) return Usage();
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--help") {
      return Usage(stdout);
    } else {
      return Usage();
    }
  }

  if (!EnoughSpace(dir, *std::max_element(sizes.begin(), sizes.end()))) return 2;
  std::string pattern = dir + "/usercredit-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "usercredit_bench: cannot create a folder in %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return 2;
  }
  const BenchFiles files{test_support::SampleToolPath(), pattern};
  const std::string program = test_support::ProgramPath();

  std::printf("usercredit_bench: %ld CPUs (nproc), %s\n", ::sysconf(_SC_NPROCESSORS_ONLN),
              CpuModel().c_str());
  std::printf("files in %s%s\n", files.root.c_str(), FileSystemNote(files.root).c_str());
  std::printf("program %s\n", program.c_str());
#if defined(__SANITIZE_ADDRESS__)
  std::printf("NOTE: built with AddressSanitizer; times and memory say little\n");
#endif
  std::printf("Add Credits of %d to every user (the command line: add %d; x floor: against one\n"
              "record per call, x block: against 64); median of %d run%s, each on a fresh file\n"
              "that was flushed to storage and read through once (page cache warm, no dirty\n"
              "pages) before it was measured\n\n",
              Amount, CommandAmount, repeat, repeat == 1 ? "" : "s");
  std::printf("%12s  %-15s %11s %8s %8s %14s %14s\n", "users", "kind", "time ms", "x floor",
              "x block", "sent bytes", "peak RSS KiB");
  std::fflush(stdout);
  auto line = [](const std::string& users, const char* kind, double ms, double floorMs,
                 double blockMs, const std::string& bytes, const std::string& rss) {
    const std::string x = floorMs > 0 ? std::to_string(ms / floorMs).substr(0, 4) : "-";
    std::printf("%12s  %-15s %11.1f %8s %8.2f %14s %14s\n", users.c_str(), kind, ms, x.c_str(),
                ms / blockMs, bytes.c_str(), rss.c_str());
  };

  struct Row {
    std::int64_t users;
    double floorMs, blockFloorMs, programMs, commandQuietMs, commandListingMs;
    std::uint64_t bytes;
    long rss, commandRss;
    double inProcessMs, inProcessJournalMs;
    std::uint64_t journalBytes;
  };
  bool commandTraced = true;
  std::vector<Row> rows;
  int status = 0;
  for (const std::int64_t users : sizes) {
    Figures figures;
    std::string error;
    if (!MeasureSize(files, program, users, Operation::Add, repeat, figures, error)) {
      std::fprintf(stderr, "usercredit_bench: %s users: %s\n", Grouped(users).c_str(),
                   error.c_str());
      status = 2;
      break;
    }
    const double floorMs = Median(figures.floorMs);
    const double blockFloorMs = Median(figures.blockFloorMs);
    const double inProcessMs = Median(figures.inProcessMs);
    const double programMs = Median(figures.programMs);
    const double commandQuietMs = Median(figures.commandQuietMs);
    const double commandListingMs = Median(figures.commandListingMs);
    commandTraced = commandTraced && figures.commandTraced;
    const std::string commandRss =
        Grouped(figures.maxCommandRssKiB) + (figures.commandTraced ? "" : "*");
    line(Grouped(users), "floor", floorMs, floorMs, blockFloorMs, "-", "-");
    line("", "block floor", blockFloorMs, floorMs, blockFloorMs, "-", "-");
    const double inProcessJournalMs = Median(figures.inProcessJournalMs);
    line("", "in-process", inProcessMs, floorMs, blockFloorMs, "-", "-");
    line("", "in-process+undo", inProcessJournalMs, floorMs, blockFloorMs, "-", "-");
    line("", "whole program", programMs, floorMs, blockFloorMs,
         Grouped(static_cast<std::int64_t>(figures.maxBytesSent)),
         Grouped(figures.maxPeakRssKiB));
    line("", "cli --quiet", commandQuietMs, floorMs, blockFloorMs, "-", commandRss);
    line("", "cli listing", commandListingMs, floorMs, blockFloorMs, "-", commandRss);
    std::fflush(stdout);
    std::printf("%12s  undo journal: %s bytes\n", "",
                Grouped(static_cast<std::int64_t>(figures.journalBytes)).c_str());
    rows.push_back({users, floorMs, blockFloorMs, programMs, commandQuietMs, commandListingMs,
                    figures.maxBytesSent, figures.maxPeakRssKiB, figures.maxCommandRssKiB,
                    inProcessMs, inProcessJournalMs, figures.journalBytes});
  }

  // The passes that change few records or none, against reading the file.
  struct OperationRow {
    Operation op;
    double readFloorMs, programMs;
  };
  std::vector<OperationRow> operationRows;
  if (status == 0 && std::find(sizes.begin(), sizes.end(), OperationsUsers) != sizes.end()) {
    std::printf("\n%12s  %-15s %11s %8s %14s\n", "users", "kind", "time ms", "x block",
                "sent bytes");
    for (const Operation op : {Operation::Limit, Operation::FixZero}) {
      Figures figures;
      std::string error;
      if (!MeasureSize(files, program, OperationsUsers, op, repeat, figures, error)) {
        std::fprintf(stderr, "usercredit_bench: %s: %s\n", OperationName(op), error.c_str());
        status = 2;
        break;
      }
      const double readMs = Median(figures.blockFloorMs);
      const double inProcessMs = Median(figures.inProcessMs);
      const double programMs = Median(figures.programMs);
      std::printf("  %s\n", OperationName(op));
      std::printf("%12s  %-15s %11.1f %8.2f %14s\n", Grouped(OperationsUsers).c_str(),
                  "block floor", readMs, 1.0, "-");
      std::printf("%12s  %-15s %11.1f %8.2f %14s\n", "", "in-process", inProcessMs,
                  inProcessMs / readMs, "-");
      const double inProcessJournalMs = Median(figures.inProcessJournalMs);
      std::printf("%12s  %-15s %11.1f %8.2f %14s\n", "", "in-process+undo", inProcessJournalMs,
                  inProcessJournalMs / readMs, "-");
      std::printf("%12s  %-15s %11.1f %8.2f %14s\n", "", "whole program", programMs,
                  programMs / readMs,
                  Grouped(static_cast<std::int64_t>(figures.maxBytesSent)).c_str());
      std::fflush(stdout);
      operationRows.push_back({op, readMs, programMs});
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(files.root, ignored);
  if (status != 0) return status;

  if (!commandTraced) {
    std::printf("\n* ptrace was refused: the command line's peak RSS is its ru_maxrss, which also\n"
                "  counts the benchmark's pages it shared until exec, so it only bounds the figure\n");
  }

  // The targets, for whichever of their sizes were run.
  std::printf("\ntargets (sent bytes and peak RSS are the largest of the runs):\n");
  bool missed = false;
  auto verdict = [&](bool met) {
    missed = missed || !met;
    return met ? "met" : "MISSED";
  };
  const Row* smallest = nullptr;
  const Row* largest = nullptr;
  std::uint64_t mostBytes = 0;
  for (const Row& row : rows) {
    if (row.users == 100000) {
      const double ratio = row.programMs / row.blockFloorMs;
      std::printf(
          "  whole program at 100,000 users within 1.5x the block floor (aim 1.2x): %.2fx  %s\n",
          ratio, verdict(ratio <= 1.5));
      // The command line keeps a journal, as the in-process pass with its journal does: what
      // is measured here is what the face adds to the walk.
      const double quiet = row.commandQuietMs / row.inProcessJournalMs;
      const double listing = row.commandListingMs / row.inProcessJournalMs;
      std::printf("  command line at 100,000 users within 1.2x the in-process pass with its "
                  "journal: --quiet %.2fx  %s\n",
                  quiet, verdict(quiet <= 1.2));
      std::printf("  %82s listing %.2fx  %s\n", "", listing, verdict(listing <= 1.2));
      const double journalRatio = row.inProcessJournalMs / row.inProcessMs;
      std::printf("  pass with its undo journal at 100,000 users within 1.25x the pass without: "
                  "%.2fx  %s (journal %s bytes)\n",
                  journalRatio, verdict(journalRatio <= 1.25),
                  Grouped(static_cast<std::int64_t>(row.journalBytes)).c_str());
    }
    // A pass reads a few megabytes at a time whatever the user base: its memory must not grow
    // with it.
    if (row.users == 100000) smallest = &row;
    if (row.users == 1000000) largest = &row;
    mostBytes = std::max(mostBytes, row.bytes);
  }
  std::printf("  at most 1 MB (1,000,000 bytes) sent to the terminal per pass: at most %s  %s\n",
              Grouped(static_cast<std::int64_t>(mostBytes)).c_str(), verdict(mostBytes <= 1000000));
  for (const OperationRow& row : operationRows) {
    std::printf("  (%s: %.2fx its block floor)\n", OperationName(row.op),
                row.programMs / row.readFloorMs);
  }
  if (smallest != nullptr && largest != nullptr) {
    const long growthKiB = largest->rss - smallest->rss;
    std::printf("  peak RSS at 1,000,000 users within 1 MB of that at 100,000: %+ld KiB  %s\n",
                growthKiB, verdict(growthKiB * 1024 <= 1000000));
    const long commandGrowthKiB = largest->commandRss - smallest->commandRss;
    std::printf("  command line's peak RSS, the same: %+ld KiB  %s\n", commandGrowthKiB,
                verdict(commandGrowthKiB * 1024 <= 1000000));
  }
  return missed ? 1 : 0;
}
