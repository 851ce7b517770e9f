// Faults around a credit pass, end to end: the program killed outright or told to stop in the
// middle of a long pass over a large user base, and user names made to attack the terminal.
//
// What must hold after any interruption: every record is either exactly as it was or exactly
// as the pass makes it, the rewritten records are a prefix of the file, and the file keeps its
// length. A stop request (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) also ends the program with 255
// and leaves the terminal as it was found.
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using test_support::CreditOf;
using test_support::CreditOffset;
using test_support::Int32At;
using test_support::NameMax;
using test_support::NameOffset;
using test_support::PressKeyText;
using test_support::RecordSize;
using test_support::ScanningText;

// Large enough that a pass lasts well beyond the moment a signal is sent into it.
constexpr int LargeBase = 100000;
constexpr std::int32_t DefaultAdd = 100;

std::string UsersPath(const SampleBbs& bbs) { return bbs.UsersFile(); }
const std::string_view MenuHint = PickHint(1);
const std::string_view LimitHint = PickHint(5);

// Credits are held at the limits of the field instead of wrapping.
std::int32_t SaturatingAdd(std::int32_t credit, std::int32_t amount) {
  const std::int64_t sum = std::int64_t{credit} + amount;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

struct PassTrace {
  std::int64_t records = 0;    // whole records in the file
  std::int64_t rewritten = 0;  // records holding the new credit
  std::int64_t last_rewritten = 0;  // the number of the last of them, 0 when none
};

// Compares, record by record, the file an interrupted "add amount" pass left with the file
// as it was before: each record is old or new as a whole (bytes outside Credit untouched,
// Credit either the old value or the saturated sum), no new record follows an old one, and
// the length is the same. A record the pass leaves as it was counts as either.
// empty_records: the file the pass ran on was before_path (whole records) followed by that
// many empty records, all zero bytes, as ExtendWithEmptyRecords adds them.
testing::AssertionResult OldOrNewPrefix(const std::string& before_path,
                                        const std::string& after_path, std::int32_t amount,
                                        PassTrace* trace, std::int64_t empty_records = 0) {
  std::error_code ec;
  const auto before_size = std::filesystem::file_size(before_path, ec);
  if (ec) return testing::AssertionFailure() << before_path << ": " << ec.message();
  const auto after_size = std::filesystem::file_size(after_path, ec);
  if (ec) return testing::AssertionFailure() << after_path << ": " << ec.message();
  if (empty_records != 0 && before_size % RecordSize != 0) {
    return testing::AssertionFailure() << before_path << " does not end on a whole record";
  }
  const std::uint64_t was_size =
      before_size + static_cast<std::uint64_t>(empty_records) * RecordSize;
  if (was_size != after_size) {
    return testing::AssertionFailure()
           << "the file was " << was_size << " bytes and is now " << after_size;
  }
  std::ifstream before(before_path, std::ios::binary);
  std::ifstream after(after_path, std::ios::binary);
  if (!before || !after) return testing::AssertionFailure() << "cannot read the files";

  constexpr std::size_t Batch = 4096;
  std::vector<char> a(Batch * RecordSize), b(Batch * RecordSize);
  std::int64_t number = 0;      // 1-based number of the record being compared
  std::int64_t first_old = 0;   // first record left as it was (0: none yet)
  std::int64_t rewritten = 0;
  std::int64_t last_rewritten = 0;
  std::uint64_t left = after_size;
  std::uint64_t before_left = before_size;  // the rest of the before file; then empty records
  while (left > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, a.size()));
    const std::size_t from_before =
        static_cast<std::size_t>(std::min<std::uint64_t>(before_left, chunk));
    if (from_before > 0 && !before.read(a.data(), static_cast<std::streamsize>(from_before))) {
      return testing::AssertionFailure() << "short read comparing the files";
    }
    std::fill(a.begin() + static_cast<std::ptrdiff_t>(from_before),
              a.begin() + static_cast<std::ptrdiff_t>(chunk), '\0');
    after.read(b.data(), static_cast<std::streamsize>(chunk));
    if (!after) return testing::AssertionFailure() << "short read comparing the files";
    before_left -= from_before;
    left -= chunk;
    const std::size_t whole = chunk / RecordSize;
    for (std::size_t i = 0; i < whole; ++i) {
      ++number;
      const char* old_rec = a.data() + i * RecordSize;
      const char* now_rec = b.data() + i * RecordSize;
      for (std::size_t at = 0; at < RecordSize; ++at) {
        if (at >= CreditOffset && at < CreditOffset + 4) continue;
        if (old_rec[at] != now_rec[at]) {
          return testing::AssertionFailure()
                 << "record " << number << ": byte " << at << " outside Credit changed from "
                 << int{static_cast<unsigned char>(old_rec[at])} << " to "
                 << int{static_cast<unsigned char>(now_rec[at])};
        }
      }
      const std::int32_t old_credit = CreditOf(old_rec);
      const std::int32_t new_credit = SaturatingAdd(old_credit, amount);
      const std::int32_t credit = CreditOf(now_rec);
      if (new_credit == old_credit) continue;  // the same either way
      if (credit == new_credit) {
        if (first_old != 0) {
          return testing::AssertionFailure()
                 << "record " << number << " was rewritten (Credit " << old_credit << " -> "
                 << credit << ") after record " << first_old
                 << " was left as it was: the rewritten records are no prefix";
        }
        ++rewritten;
        last_rewritten = number;
      } else if (credit == old_credit) {
        if (first_old == 0) first_old = number;
      } else {
        return testing::AssertionFailure()
               << "record " << number << ": Credit " << old_credit << " became " << credit
               << ", neither the old value nor " << new_credit;
      }
    }
    // A trailing partial record: byte for byte the same.
    const std::size_t tail = chunk - whole * RecordSize;
    if (tail != 0 &&
        std::memcmp(a.data() + whole * RecordSize, b.data() + whole * RecordSize, tail) != 0) {
      return testing::AssertionFailure() << "the trailing partial record changed";
    }
  }
  if (trace) {
    trace->records = number;
    trace->rewritten = rewritten;
    trace->last_rewritten = last_rewritten;
  }
  return testing::AssertionSuccess();
}

// The line an interrupted "add" pass leaves on standard error, checked against the file: the
// record it stopped after is the last one rewritten, and the rest are named as untouched.
// id: the pass's, which the command line's line names ('usercredit undo 1a2b3c4d'); the menu's
// line has none.
testing::AssertionResult StopLineMatches(const std::string& output, const std::string& path,
                                         const PassTrace& trace, bool undoable = true,
                                         const std::string& id = {}) {
  const std::string head = "usercredit: stopped after record ";
  const std::size_t at = output.find(head);
  if (at == std::string::npos) {
    return testing::AssertionFailure() << "no stop line in the output: " << output.substr(0, 400);
  }
  std::size_t end = output.find_first_of("\r\n", at);
  if (end == std::string::npos) end = output.size();
  const std::string line = output.substr(at, end - at);
  const std::string n = std::to_string(trace.last_rewritten);
  const std::string total = std::to_string(trace.records);
  // A pass that kept its journal: the line says how to take back what it did.
  const std::string want = head + n + " of " + total + " of " + path + ": records 1-" + n +
                           " were changed, " + std::to_string(trace.last_rewritten + 1) + "-" +
                           total + " were not" +
                           (undoable ? "; 'usercredit undo" + (id.empty() ? "" : " " + id) +
                                           "' takes the changes back"
                                     : "");
  if (line != want) {
    return testing::AssertionFailure() << "the stop line\n  " << line << "\nis not\n  " << want;
  }
  if (output.find(head, end) != std::string::npos) {
    return testing::AssertionFailure() << "more than one stop line";
  }
  return testing::AssertionSuccess();
}

// The Credit field of record `number` of the file at path; nullopt when it cannot be read.
std::optional<std::int32_t> CreditInFile(const std::string& path, std::int64_t number) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char bytes[4];
  const ssize_t n = ::pread(fd, bytes, sizeof bytes,
                            static_cast<off_t>(static_cast<std::size_t>(number - 1) * RecordSize +
                                               CreditOffset));
  ::close(fd);
  if (n != 4) return std::nullopt;
  return Int32At(bytes);
}

// Waits, reading the program's output all the while, until record `number` of the file holds
// `credit`: the moment a pass has reached it, whatever the program's speed. timeout_ms is
// scaled as every wait's is.
testing::AssertionResult WaitForCredit(Terminal& t, const std::string& path, std::int64_t number,
                                       std::int32_t credit, int timeout_ms = 30000) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(test_support::ScaledMs(timeout_ms));
  while (CreditInFile(path, number) != credit) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return testing::AssertionFailure() << "record " << number << " of " << path
                                         << " never came to hold " << credit << "\n"
                                         << t.Dump();
    }
    t.Pump(1);
  }
  return testing::AssertionSuccess();
}

// The large user base as the generator writes it, made once: the generator is deterministic,
// so every fresh copy a test runs on starts out equal to this one.
class InterruptedPassTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    reference_ = std::make_unique<SampleBbs>(LargeBase);
    if (reference_->Ok()) FindFirstChange();
  }
  static void TearDownTestSuite() { reference_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(reference_ && reference_->Ok()) << (reference_ ? reference_->Error() : "");
  }

  static std::string ReferenceUsers() { return UsersPath(*reference_); }

  // The first record at or after `from` that an add pass changes, with its new credit.
  static std::pair<std::int64_t, std::int32_t> ChangedRecordFrom(std::int64_t from) {
    for (std::int64_t n = from; n <= LargeBase; ++n) {
      const std::optional<std::int32_t> old = CreditInFile(ReferenceUsers(), n);
      if (old && SaturatingAdd(*old, DefaultAdd) != *old) return {n, SaturatingAdd(*old, DefaultAdd)};
    }
    return {0, 0};
  }

  // Starts the program on bbs, chooses Add Credits, accepts the default amount and returns
  // once the pass has begun. no_core: under sh with core dumps off, for a run that crashes.
  static testing::AssertionResult StartAddPass(Terminal& t, const SampleBbs& bbs,
                                               bool no_core = false) {
    if (!bbs.Ok()) return testing::AssertionFailure() << bbs.Error();
    Options options = ProgramOptions(bbs.Ra());
    if (no_core) options.argv = {"/bin/sh", "-c", "ulimit -c 0 && exec \"$0\"", USERCREDIT_BINARY};
    if (auto up = StartOnMenu(t, options); !up) return up;
    t.Press(Key::F3);
    if (auto prompt = t.WaitForRow(12, test_support::AddPromptTitle); !prompt) return prompt;
    // The screen goes out at most every few tens of milliseconds, so "Scanning user file ..."
    // is often scrolled away before it is ever sent: the first listed block marks the start
    // as well, and both are looked for in what the program wrote, not on the screen.
    const std::size_t from = t.Output().size();
    t.Press(Key::Enter);
    return t.WaitUntil(
        [&] {
          return t.Output().find(std::string(ScanningText), from) != std::string::npos ||
                 t.Output().find("Credit: ", from) != std::string::npos;
        },
        "the pass to begin");
  }

  // Waits until bbs's user file shows the first record the pass changes rewritten: then the
  // pass is under way for certain, whatever its speed and however many records it writes at
  // once.
  static testing::AssertionResult WaitForFirstRewrite(Terminal& t, const SampleBbs& bbs) {
    if (first_change_ < 0) return testing::AssertionFailure() << "the pass changes no record";
    const std::string path = UsersPath(bbs);
    return t.WaitUntil(
        [&] {
          std::ifstream file(path, std::ios::binary);
          char credit[4];
          file.seekg(first_change_ * static_cast<std::streamoff>(RecordSize) +
                     static_cast<std::streamoff>(CreditOffset));
          return file.read(credit, sizeof credit) && Int32At(credit) == changed_to_;
        },
        "record " + std::to_string(first_change_ + 1) + " to be rewritten");
  }

  static inline std::unique_ptr<SampleBbs> reference_;

 private:
  static void FindFirstChange() {
    std::ifstream file(ReferenceUsers(), std::ios::binary);
    std::vector<char> record(RecordSize);
    for (std::int64_t at = 0; file.read(record.data(), RecordSize); ++at) {
      const std::int32_t credit = CreditOf(record.data());
      if (SaturatingAdd(credit, DefaultAdd) != credit) {
        first_change_ = at;
        changed_to_ = SaturatingAdd(credit, DefaultAdd);
        return;
      }
    }
  }

  static inline std::int64_t first_change_ = -1;  // 0-based record number
  static inline std::int32_t changed_to_ = 0;
};

// Five times the usual base, the rest empty records (every one of them changed by Add): a
// pass signalled once it has rewritten its first record is then still far from its end when
// the signal arrives, however fast the machine and however late the test gets to send it.
constexpr std::int64_t LongPassRecords = 5 * LargeBase;
constexpr std::int64_t EmptyRecordsAdded = LongPassRecords - LargeBase;

// Makes bbs's user file of LargeBase records one of LongPassRecords: a sparse tail of empty
// records, read quickly but never instantly.
testing::AssertionResult ExtendWithEmptyRecords(const SampleBbs& bbs) {
  if (!bbs.Ok()) return testing::AssertionFailure() << bbs.Error();
  std::error_code ec;
  std::filesystem::resize_file(UsersPath(bbs), LongPassRecords * RecordSize, ec);
  if (ec) return testing::AssertionFailure() << "could not extend USERS.BBS: " << ec.message();
  return testing::AssertionSuccess();
}

// Each point on a fresh copy, a test of its own: the kill is sent as soon as the file shows
// the pass has reached a record, at the start, a quarter, half and three quarters of the way.
// Records are written many at a time, so a kill lands inside a write as well as between
// writes; one that lands after the last record is fine too, except at the start, where the
// pass has nearly all of its records to go: otherwise nothing would show a kill in the middle
// of the pass. Whatever the kill left, `usercredit undo` then makes the file again exactly what
// it was before the pass: the journal was always ahead.
struct KillPoint {
  const char* name;
  std::int64_t record;
};

void PrintTo(const KillPoint& p, std::ostream* out) { *out << p.name; }

class KilledPassTest : public InterruptedPassTest, public testing::WithParamInterface<KillPoint> {};

TEST_P(KilledPassTest, LeavesOldOrNewRecordsInAPrefixThatUndoTakesBack) {
  const std::int64_t point = GetParam().record;
  // The kill sent at the start must land in the middle of the pass. On a loaded machine the
  // test may be slow enough to send it that the pass has ended by then: that is no fault of
  // the program, so the pass is run again on a fresh copy, a few times at most.
  constexpr int Attempts = 3;
  for (int attempt = 1;; ++attempt) {
    SampleBbs bbs(LargeBase);
    Terminal t;
    ASSERT_TRUE(StartAddPass(t, bbs)) << t.Dump();
    const auto [record, credit] = ChangedRecordFrom(point);
    ASSERT_GT(record, 0);
    ASSERT_TRUE(WaitForCredit(t, UsersPath(bbs), record, credit));
    const bool signalled = t.Signal(SIGKILL);
    if (!signalled && point == 1 && attempt < Attempts) {
      std::printf("  the pass ended before the kill (attempt %d); again\n", attempt);
      continue;
    }
    ASSERT_TRUE(signalled) << "the program ended before the kill\n" << t.Dump();
    const auto status = t.WaitExit();
    ASSERT_TRUE(status) << t.Dump();
    EXPECT_FALSE(status->exited) << status->ToString();
    EXPECT_EQ(status->signal, SIGKILL) << status->ToString();

    PassTrace trace;
    ASSERT_TRUE(OldOrNewPrefix(ReferenceUsers(), UsersPath(bbs), DefaultAdd, &trace));
    EXPECT_EQ(trace.records, LargeBase);
    std::printf("  kill at record %lld: %lld of %lld records rewritten\n",
                static_cast<long long>(point), static_cast<long long>(trace.rewritten),
                static_cast<long long>(trace.records));
    if (point == 1) {
      if (trace.rewritten == trace.records && attempt < Attempts) continue;
      EXPECT_TRUE(trace.rewritten > 0 && trace.rewritten < trace.records)
          << "the kill sent at the start did not land in the middle of the pass: "
          << trace.rewritten << " of " << trace.records << " records rewritten";
    }

    std::string output;
    const std::optional<ExitStatus> undo = RunToCompletion(
        {"env", "RA=" + bbs.Ra(), USERCREDIT_BINARY, "undo", "--quiet"}, FixtureTimeoutMs,
        &output);
    ASSERT_TRUE(undo) << "the undo did not finish";
    EXPECT_TRUE(undo->exited && undo->code == 0) << undo->ToString() << "\n" << output;
    EXPECT_NE(output.find(std::to_string(trace.rewritten) + " records restored"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("0 records changed since the pass"), std::string::npos) << output;
    EXPECT_TRUE(test_support::ReadFileBytes(UsersPath(bbs)) ==
                test_support::ReadFileBytes(ReferenceUsers()))
        << "the undo did not give back the file as it was";
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SigKill, KilledPassTest,
    testing::Values(KillPoint{"AtTheStart", 1}, KillPoint{"AQuarterIn", LargeBase / 4},
                    KillPoint{"HalfWay", LargeBase / 2},
                    KillPoint{"ThreeQuartersIn", LargeBase / 4 * 3}),
    [](const testing::TestParamInfo<KillPoint>& p) { return std::string(p.param.name); });

struct StopCase {
  const char* name;
  std::function<void(Terminal&)> send;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class PassStopTest : public InterruptedPassTest, public testing::WithParamInterface<StopCase> {};

TEST_P(PassStopTest, EndsWith255BetweenWritesAndRestoresTheTerminal) {
  SampleBbs bbs(LargeBase);
  ASSERT_TRUE(ExtendWithEmptyRecords(bbs));
  Terminal t;
  ASSERT_TRUE(StartAddPass(t, bbs)) << t.Dump();
  // Sent once the file shows the first rewritten record: the pass has begun and has nearly
  // all of its records still to go, at any speed.
  const auto [record, credit] = ChangedRecordFrom(1);
  ASSERT_GT(record, 0);
  ASSERT_TRUE(WaitForCredit(t, UsersPath(bbs), record, credit));
  ASSERT_TRUE(t.Running()) << t.Dump();
  // The restore below would prove nothing if the screen had not been taken over.
  ASSERT_TRUE(t.AltScreen()) << t.Dump();
  GetParam().send(t);
  const auto status = t.WaitExit(10000);
  ASSERT_TRUE(status) << "the program did not end\n" << t.Dump();
  EXPECT_TRUE(status->exited) << "ended by " << status->ToString() << "\n" << t.Dump();
  EXPECT_EQ(status->code, 255) << status->ToString();
  EXPECT_FALSE(t.AltScreen()) << "the alternate screen is still on\n" << t.Dump();
  EXPECT_TRUE(t.CursorVisible()) << "the cursor is still hidden\n" << t.Dump();
  EXPECT_EQ(t.MouseMode(), 0) << "mouse reporting is still on";

  PassTrace trace;
  EXPECT_TRUE(
      OldOrNewPrefix(ReferenceUsers(), UsersPath(bbs), DefaultAdd, &trace, EmptyRecordsAdded));
  EXPECT_EQ(trace.records, LongPassRecords);
  // A stop honoured only once the pass was done would pass everything above.
  EXPECT_LT(trace.rewritten, trace.records) << "the stop took effect only after the last record";
  // Once the terminal is restored, the shell is told how far the pass got.
  EXPECT_TRUE(StopLineMatches(t.Output(), UsersPath(bbs), trace));
  const std::size_t restored = t.Output().rfind("\033[?1049l");
  EXPECT_LT(restored, t.Output().find("usercredit: stopped after")) << "the line came before the "
                                                                       "terminal was restored";
  std::printf("  %s: %lld of %lld records rewritten\n", GetParam().name,
              static_cast<long long>(trace.rewritten), static_cast<long long>(trace.records));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PassStopTest,
    testing::Values(StopCase{"SIGTERM", [](Terminal& term) { term.Signal(SIGTERM); }},
                    StopCase{"SIGHUP", [](Terminal& term) { term.Signal(SIGHUP); }},
                    StopCase{"SIGQUIT", [](Terminal& term) { term.Signal(SIGQUIT); }},
                    StopCase{"CtrlC", [](Terminal& term) { term.PressCtrl('c'); }}),
    [](const testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

// The first record's Credit as the file holds it now.
std::optional<std::int32_t> FirstCredit(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char record[RecordSize];
  if (!in.read(record, RecordSize)) return std::nullopt;
  return CreditOf(record);
}

// `usercredit add 100` with no terminal, RA and one XDG_STATE_HOME= entry its whole
// environment, its standard output and error read by the test through pipes.
class CommandLineAdd {
 public:
  ~CommandLineAdd() {
    for (int fd : {out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }

  // outputPipeSize: when not 0, the capacity of standard output's pipe (one page at least).
  bool Start(const SampleBbs& bbs, const std::string& stateEntry, bool noUndo = false,
             int outputPipeSize = 0) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    if (outputPipeSize != 0 && fcntl(out[0], F_SETPIPE_SZ, outputPipeSize) < 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
      dup2(out[1], 1);
      dup2(err[1], 2);
      const std::string ra = "RA=" + bbs.Ra();
      char* envp[] = {const_cast<char*>(ra.c_str()), const_cast<char*>(stateEntry.c_str()),
                      nullptr};
      char* argv[] = {const_cast<char*>(USERCREDIT_BINARY), const_cast<char*>("add"),
                      const_cast<char*>("100"), nullptr, nullptr};
      if (noUndo) argv[3] = const_cast<char*>("--no-undo");
      execve(argv[0], argv, envp);
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    return true;
  }

  // Reads the listing until record 1 of users no longer holds `before`: the pass is under way.
  // Reading stops there, so the program is held at its next write of the listing.
  bool WaitForFirstRewrite(const std::string& users, std::optional<std::int32_t> before) {
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline_) {
      if (FirstCredit(users) != before) return true;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return FirstCredit(users) != before;
        listing.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return false;
  }

  // Reads both streams to their end, then waits for the program: its wait status.
  std::optional<int> Finish() {
    char buffer[4096];
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* into[2] = {&listing, &errors};
    for (int open_ends = 2; open_ends > 0 && std::chrono::steady_clock::now() < deadline_;) {
      if (poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          into[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
          fds[i].fd = -1;
          --open_ends;
        }
      }
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    return status;
  }

  // Bytes of standard output written and not read yet.
  int OutputWaiting() const {
    int bytes = 0;
    return ioctl(out_, FIONREAD, &bytes) == 0 ? bytes : -1;
  }
  // Waits, reading nothing, until standard output's pipe holds `bytes`.
  bool WaitForOutputWaiting(int bytes) const {
    while (std::chrono::steady_clock::now() < deadline_) {
      if (OutputWaiting() >= bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  pid_t pid() const { return pid_; }
  std::string listing;
  std::string errors;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::ScaledMs(20000));
};

// A key typed while the pass runs was not meant for its summary: the summary comes and stays
// until a key pressed after it appeared.
TEST_F(InterruptedPassTest, KeyTypedDuringThePassDoesNotSkipTheSummary) {
  // A long pass, so that it is still far from its end when the key arrives.
  constexpr std::int64_t Records = LongPassRecords;
  SampleBbs bbs(LargeBase);
  ASSERT_TRUE(ExtendWithEmptyRecords(bbs));
  Terminal t;
  ASSERT_TRUE(StartAddPass(t, bbs)) << t.Dump();
  ASSERT_TRUE(WaitForFirstRewrite(t, bbs));
  t.Type("x");
  ASSERT_TRUE(t.WaitForText(PressKeyText, 60000)) << t.Dump();
  // Given time to act on the key, the wait is still there.
  ASSERT_TRUE(t.WaitStable(300));
  EXPECT_TRUE(t.ScreenContains(PressKeyText)) << "the key typed during the pass ended the wait\n"
                                              << t.Dump();
  EXPECT_TRUE(t.ScreenContains(std::to_string(Records) + " Total users")) << t.Dump();
  t.Type("y");
  ASSERT_TRUE(t.WaitUntil([&] { return !t.ScreenContains(PressKeyText); }, "the wait to end"))
      << t.Dump();
}

TEST_F(InterruptedPassTest, CtrlCDrawsNothingMoreAfterTheStop) {
  const std::optional<std::int32_t> before = FirstCredit(ReferenceUsers());
  ASSERT_TRUE(before);
  const std::int32_t rewritten = SaturatingAdd(*before, DefaultAdd);
  ASSERT_NE(rewritten, *before) << "record 1 would not show the pass";
  SampleBbs bbs(LargeBase);
  ASSERT_TRUE(ExtendWithEmptyRecords(bbs));
  Terminal t;
  ASSERT_TRUE(StartAddPass(t, bbs)) << t.Dump();
  // Signalled once the pass has certainly begun rewriting; the pass is long enough to be far
  // from its end by the time the stop arrives.
  ASSERT_TRUE(t.WaitUntil([&] { return FirstCredit(UsersPath(bbs)) == rewritten; },
                          "the first record rewritten"))
      << t.Dump();
  const std::size_t from = t.Output().size();
  t.PressCtrl('c');
  const auto status = t.WaitExit(10000);
  ASSERT_TRUE(status) << "the program did not end\n" << t.Dump();
  EXPECT_TRUE(status->exited && status->code == 255) << status->ToString();

  PassTrace trace;
  ASSERT_TRUE(
      OldOrNewPrefix(ReferenceUsers(), UsersPath(bbs), DefaultAdd, &trace, EmptyRecordsAdded));
  EXPECT_EQ(trace.records, LongPassRecords);
  // A pass that ended on its own before the stop would rightly show its summary.
  ASSERT_LT(trace.rewritten, trace.records) << "the pass was over before the stop";
  const std::string after = t.Output().substr(from);
  EXPECT_EQ(after.find("Total users"), std::string::npos) << "the summary was drawn after the stop";
  EXPECT_EQ(after.find(PressKeyText), std::string::npos) << "the key wait was drawn after the stop";
}

// --- other programs beside a pass ----------------------------------------------------------

// Every record of after_path is the record of before_path with `passes` add passes applied:
// each pass that ran changed every record exactly once.
testing::AssertionResult AddedTimes(const std::string& before_path, const std::string& after_path,
                                    int passes) {
  const std::vector<std::uint8_t> a = test_support::ReadFileBytes(before_path);
  const std::vector<std::uint8_t> b = test_support::ReadFileBytes(after_path);
  if (a.size() != b.size()) return testing::AssertionFailure() << "the file changed length";
  for (std::size_t at = 0; at + RecordSize <= a.size(); at += RecordSize) {
    std::int32_t want = CreditOf(a.data() + at);
    for (int i = 0; i < passes; ++i) want = SaturatingAdd(want, DefaultAdd);
    const std::int32_t got = CreditOf(b.data() + at);
    if (got != want) {
      return testing::AssertionFailure()
             << "record " << at / RecordSize + 1 << ": Credit " << CreditOf(a.data() + at)
             << " became " << got << ", not " << want << " (" << passes << " passes ran)";
    }
    if (std::memcmp(a.data() + at, b.data() + at, CreditOffset) != 0 ||
        std::memcmp(a.data() + at + CreditOffset + 4, b.data() + at + CreditOffset + 4,
                    RecordSize - CreditOffset - 4) != 0) {
      return testing::AssertionFailure() << "record " << at / RecordSize + 1
                                         << ": a byte outside Credit changed";
    }
  }
  return testing::AssertionSuccess();
}

const char* const InUseText = "is in use by another program, so nothing was changed.";

// The screen's words in reading order as one line: anything but printable ASCII (the frame,
// the backdrop) and the ends of rows become blanks and runs of blanks one, so the text of a
// box reads as given however the box broke its lines.
std::string ScreenWords(const Terminal& t) {
  std::string words;
  for (int row = 1; row <= t.Rows(); ++row) {
    for (const char ch : t.Row(row) + " ") {
      const auto byte = static_cast<unsigned char>(ch);
      const char c = byte >= 0x21 && byte < 0x7F ? ch : ' ';
      if (c != ' ' || (!words.empty() && words.back() != ' ')) words += c;
    }
  }
  return words;
}

bool InUseShown(const Terminal& t) { return ScreenWords(t).find(InUseText) != std::string::npos; }

// Two copies of the program start an Add pass on the same file at once. The second waits for
// the first one's lock (or, on a machine too slow for the wait, is refused): no update is lost
// either way, and each pass that ran changed every record once.
TEST_F(InterruptedPassTest, TwoProgramsAtOnceLoseNoUpdate) {
  SampleBbs bbs(LargeBase);
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  Terminal first, second;
  // Started together: each stands a second on its configuration lines first.
  for (Terminal* t : {&first, &second}) ASSERT_TRUE(t->Start(ProgramOptions(bbs.Ra()))) << t->Error();
  for (Terminal* t : {&first, &second}) {
    ASSERT_TRUE(t->WaitForRow(24, PickHint(1), 2 * DefaultTimeoutMs)) << t->Dump();
    ASSERT_TRUE(t->WaitStable(100));
    t->Press(Key::F3);
    ASSERT_TRUE(t->WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t->Dump();
  }
  first.Press(Key::Enter);
  second.Press(Key::Enter);
  int ran = 0;
  for (Terminal* t : {&first, &second}) {
    ASSERT_TRUE(t->WaitUntil(
        [&] { return t->ScreenContains(PressKeyText) || InUseShown(*t); },
        "the summary or the in-use box", 30000));
    if (t->ScreenContains(PressKeyText)) ++ran;
  }
  EXPECT_GE(ran, 1);
  std::printf("  %d of 2 passes ran\n", ran);
  EXPECT_TRUE(AddedTimes(ReferenceUsers(), UsersPath(bbs), ran));
}

// Another program holds the file's lock the whole time: after its wait the pass says the file
// is in use and changes nothing; once the lock is let go the same pass runs.
TEST(LockWaitTest, FileLockedByAnotherProgramIsLeftAloneUntilItLetsGo) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string before = bbs.Root() + "/USERS.BBS.before";
  std::filesystem::copy_file(UsersPath(bbs), before);
  const int holder = ::open(UsersPath(bbs).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);

  Terminal t;
  ASSERT_TRUE(StartOnMenu(t, ProgramOptions(bbs.Ra()))) << t.Dump();
  // The file is tried before the amount is asked for, so the box comes in place of the
  // prompt.
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitUntil([&] { return InUseShown(t); }, "the in-use box", 30000));
  EXPECT_FALSE(t.ScreenContains("ADD TO ALL USERS CREDIT")) << t.Dump();
  EXPECT_NE(ScreenWords(t).find(UsersPath(bbs) + ") " + InUseText), std::string::npos)
      << t.Dump();
  EXPECT_FALSE(t.ScreenContains(ScanningText)) << t.Dump();
  EXPECT_TRUE(AddedTimes(before, UsersPath(bbs), 0));

  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitUntil([&] { return !InUseShown(t); }, "the box to close"));
  ::close(holder);
  ASSERT_TRUE(t.WaitStable(100));
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t.Dump();
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitForText(PressKeyText, 30000));
  EXPECT_TRUE(AddedTimes(before, UsersPath(bbs), 1));
}

// The file is free when the amount is asked for, and taken by another program before it is
// accepted: the prompt closes at once after Enter, the window says that the file is waited
// for, and once the other program lets go the pass runs. Let go before the wait is over only
// once the waiting line has been seen.
TEST(LockWaitTest, PromptClosesAtOnceAndTheWaitForTheFileIsShown) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  Terminal t;
  ASSERT_TRUE(StartOnMenu(t, ProgramOptions(bbs.Ra()))) << t.Dump();
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, "ADD TO ALL USERS CREDIT")) << t.Dump();
  ASSERT_TRUE(t.WaitStable(100));
  const std::vector<std::uint8_t> before = test_support::ReadFileBytes(UsersPath(bbs));
  const int holder = ::open(UsersPath(bbs).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
  t.Press(Key::Enter);
  // Shown while the wait goes on, not once its two seconds are over: the deadline is 1.5 s of
  // real time whatever the scale, since the program's own wait does not stretch with it; the
  // screen that shows it takes a key, one try of the lock and a few lines.
  ASSERT_TRUE(t.WaitUntil(
      [&] {
        return !t.ScreenContains("ADD TO ALL USERS CREDIT") &&
               t.ScreenContains("Waiting for user file ...") &&
               t.ScreenContains("(in use by another program)");
      },
      "the prompt gone and the wait for the file shown",
      static_cast<int>(1500 / test_support::TimeScale())));
  EXPECT_TRUE(test_support::ReadFileBytes(UsersPath(bbs)) == before);
  ::close(holder);
  ASSERT_TRUE(t.WaitForText(PressKeyText)) << t.Dump();
  EXPECT_FALSE(t.ScreenContains("Waiting for user file")) << t.Dump();
  EXPECT_TRUE(t.ScreenContains("12 Total users")) << t.Dump();
}

// Whether another program could take the file's locks now (and let go of them at once),
// as a cron run or a dry run would try it.
bool LockableByAnotherProgram(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Both kinds the program takes: a record lock, and a flock as flock(1) would ask for it.
  const bool locked = ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return locked;
}

// Once a pass is through, the file is let go before its totals wait for a key: another
// program can lock it and run a pass of its own meanwhile. A stop asked for afterwards, at
// the key wait or back at the menu, ends the program with no stop line: only a pass that was
// stopped leaves one. A test for each place and way of stopping.
struct AfterPassStop {
  const char* name;
  bool atMenu;  // false: at the summary's key wait
  bool ctrlC;   // false: SIGTERM from outside
};

void PrintTo(const AfterPassStop& c, std::ostream* out) { *out << c.name; }

class FinishedPassTest : public testing::TestWithParam<AfterPassStop> {};

TEST_P(FinishedPassTest, FileIsLetGoBeforeTheKeyWaitAndAStopThenLeavesNoStopLine) {
  const AfterPassStop& c = GetParam();
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  Terminal t;
  ASSERT_TRUE(StartOnMenu(t, ProgramOptions(bbs.Ra()))) << t.Dump();
  t.Press(Key::F3);
  ASSERT_TRUE(t.WaitForRow(12, test_support::AddPromptTitle)) << t.Dump();
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitForText(PressKeyText)) << t.Dump();
  EXPECT_TRUE(LockableByAnotherProgram(UsersPath(bbs)))
      << "the file is still locked while the summary waits for a key";
  std::string dryRun;
  const auto other = test_support::RunToCompletion(
      {"/usr/bin/env", "RA=" + bbs.Ra(), USERCREDIT_BINARY, "--dry-run", "--quiet", "add", "1"},
      DefaultTimeoutMs, &dryRun);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->exited && other->code == 0) << other->ToString() << "\n" << dryRun;
  if (c.atMenu) {
    t.Type("x");
    ASSERT_TRUE(t.WaitUntil([&] { return !t.ScreenContains(PressKeyText); }, "the menu back"));
    ASSERT_TRUE(t.WaitStable(100));
  }
  if (c.ctrlC) {
    t.PressCtrl('c');
  } else {
    ASSERT_TRUE(t.Signal(SIGTERM));
  }
  const auto status = t.WaitExit();
  ASSERT_TRUE(status) << "the program did not end\n" << t.Dump();
  EXPECT_TRUE(status->exited && status->code == 255) << status->ToString();
  EXPECT_EQ(t.Output().find("usercredit: stopped"), std::string::npos)
      << "a finished pass left a stop line: "
      << t.Output().substr(t.Output().find("usercredit: stopped"));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, FinishedPassTest,
    testing::Values(AfterPassStop{"CtrlCAtTheSummary", false, true},
                    AfterPassStop{"SigtermAtTheSummary", false, false},
                    AfterPassStop{"CtrlCBackAtTheMenu", true, true},
                    AfterPassStop{"SigtermBackAtTheMenu", true, false}),
    [](const testing::TestParamInfo<AfterPassStop>& p) { return std::string(p.param.name); });

// Limit Credits over a long user base in which only record 1 is over the limit: the listing of
// record 1 is followed by nothing but a long quiet stretch (a sparse file of empty records), and
// it is on the screen, with "Scanning user file ...", before the summary replaces it.
TEST(QuietPassTest, ListingIsShownDuringAQuietStretch) {
  constexpr std::int64_t Records = 1000000;
  SampleBbs bbs(1);
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  {
    std::fstream file(UsersPath(bbs), std::ios::in | std::ios::out | std::ios::binary);
    char credit[4] = {static_cast<char>(0x9F), static_cast<char>(0x86), 0x01, 0};  // 99999
    file.seekp(CreditOffset);
    file.write(credit, sizeof credit);
    ASSERT_TRUE(file.good());
  }
  std::filesystem::resize_file(UsersPath(bbs), Records * RecordSize);

  Terminal t;
  ASSERT_TRUE(StartOnMenu(t, ProgramOptions(bbs.Ra()))) << t.Dump();
  t.Press(Key::F5);
  ASSERT_TRUE(t.WaitForRow(12, "LIMIT USER CREDITS TO SET AMOUNT")) << t.Dump();
  ASSERT_TRUE(t.WaitStable(100));
  // Watched rather than looked for on the screen after a read: one read may bring the listing
  // and the summary that replaces it, and a test that is slow to run may look only after
  // the quiet stretch is over. The summary shows none of these texts, so having seen them
  // once it is up means that the screen showed them before it.
  const std::vector<std::string> listing = {std::string(ScanningText),
                                            "----------------[1]--------------", "Credit: 99999"};
  t.Watch(listing);
  for (const std::string& text : listing) ASSERT_FALSE(t.Seen(text)) << text << "\n" << t.Dump();
  t.Press(Key::Enter);
  ASSERT_TRUE(t.WaitForText(PressKeyText, 30000));
  for (const std::string& text : listing) {
    EXPECT_TRUE(t.Seen(text)) << "the summary came before \"" << text << "\" was ever shown\n"
                              << t.Dump();
  }
  EXPECT_TRUE(t.ScreenContains("1000000 Total users")) << t.Dump();
  EXPECT_TRUE(t.ScreenContains("1 Users had credit reduced")) << t.Dump();
}

// --- the command line, stopped -----------------------------------------------------------------

// `usercredit add 100` with its output in pipes, as under cron; the test reads standard output
// only until the file shows the first rewritten record, so the listing then fills the pipe and
// the pass waits there, well inside the file, whatever its speed or how many records it writes
// at a time. Then the signal.
// Another program saves a copy over USERS.BBS while `usercredit add 100` runs: the command
// notices, stops, says so on standard error (exit 1, no summary), leaves the new file alone,
// and its journal is not marked as run to its end, so `history` tells the true story. The
// copy goes in once the first record is rewritten; the listing, not read meanwhile, fills its
// pipe and holds the pass well inside the file until then.
TEST_F(InterruptedPassTest, TheCommandLineNoticesAReplacedFile) {
  SampleBbs bbs(LargeBase);
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = UsersPath(bbs);
  const std::optional<std::int32_t> first_before = FirstCredit(users);
  // A state folder of its own, below one that exists: only its last part is made.
  std::filesystem::create_directories(std::getenv("XDG_STATE_HOME"));
  const std::string state = std::string("XDG_STATE_HOME=") + std::getenv("XDG_STATE_HOME") +
                            "/replaced-" + std::to_string(::getpid());

  CommandLineAdd pass;
  ASSERT_TRUE(pass.Start(bbs, state));
  ASSERT_TRUE(pass.WaitForFirstRewrite(users, first_before)) << "the file showed no rewritten record";
  // The copy as the other program saves it: the file as it is now, under a new inode.
  const std::vector<std::uint8_t> copy = test_support::ReadFileBytes(users);
  {
    std::ofstream saved(users + ".new", std::ios::binary);
    saved.write(reinterpret_cast<const char*>(copy.data()),
                static_cast<std::streamsize>(copy.size()));
    ASSERT_TRUE(saved.good());
  }
  ASSERT_EQ(::rename((users + ".new").c_str(), users.c_str()), 0);

  const std::optional<int> status = pass.Finish();
  ASSERT_TRUE(status);
  const std::string& errors = pass.errors;
  const std::string& listing = pass.listing;
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1) << errors;
  const std::string said = " was replaced by another file during the pass. ";
  EXPECT_EQ(errors.rfind("usercredit: \"C:\\RA\\MSGBASE\\USERS.BBS\" (" + users + ")" + said,
                         0),
            0u)
      << errors;
  EXPECT_NE(errors.find("; the new file was not changed.\n"), std::string::npos) << errors;
  EXPECT_EQ(listing.find("Total users"), std::string::npos) << "a summary of a stopped pass";
  EXPECT_TRUE(test_support::ReadFileBytes(users) == copy) << "the new file was changed";

  std::string history;
  const auto shown = test_support::RunToCompletion(
      {"/usr/bin/env", "RA=" + bbs.Ra(), state, USERCREDIT_BINARY, "history"}, DefaultTimeoutMs,
      &history);
  ASSERT_TRUE(shown && shown->exited && shown->code == 0) << history;
  EXPECT_NE(history.find("\tadd 100\t"), std::string::npos) << history;
  EXPECT_NE(history.find("\tstopped part way\t"), std::string::npos) << history;
  EXPECT_EQ(history.find("ran to its end"), std::string::npos) << history;
}

// `usercredit -q add 100` in a terminal, its pass held up (stopped and continued) for over a
// second once under way, so that its progress line is certainly shown: the line is wiped
// before the summary, which starts a line of its own, and nothing of it stays on the screen.
TEST_F(InterruptedPassTest, TheProgressLineIsWipedBeforeTheSummary) {
  SampleBbs bbs(LargeBase);
  ASSERT_TRUE(ExtendWithEmptyRecords(bbs));
  Terminal t;
  Options options;
  options.argv = {USERCREDIT_BINARY, "--quiet", "add", "100"};
  options.Set("RA", bbs.Ra());
  t.Watch({"records ("});
  ASSERT_TRUE(t.Start(options)) << t.Error();
  ASSERT_TRUE(WaitForFirstRewrite(t, bbs));
  ASSERT_TRUE(t.Signal(SIGSTOP));
  // Held, not timed: the pass's own clock runs on meanwhile, past its second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_TRUE(t.Signal(SIGCONT));
  const auto status = t.WaitExit(60000);
  ASSERT_TRUE(status) << t.Dump();
  EXPECT_TRUE(status->exited && status->code == 0) << status->ToString() << t.Dump();
  ASSERT_TRUE(t.Seen("records (")) << "no progress line was shown\n" << t.Dump();
  const std::string summary = std::to_string(LongPassRecords) + " Total users";
  bool found = false;
  for (int row = 1; row <= t.Rows(); ++row) {
    const std::string text = t.Row(row);
    EXPECT_EQ(text.find("records ("), std::string::npos) << "row " << row << ": " << text;
    if (text.find("Total users") != std::string::npos) {
      found = true;
      EXPECT_EQ(text, summary) << "the summary does not start a line of its own";
    }
  }
  EXPECT_TRUE(found) << t.Dump();
}

TEST_P(PassStopTest, TheCommandLineSaysHowFarItGot) {
  // Without a terminal, Ctrl-C is the SIGINT a terminal would send.
  const std::string name = GetParam().name;
  const int sig = name == "SIGHUP" ? SIGHUP : name == "SIGQUIT" ? SIGQUIT
                                            : name == "CtrlC"   ? SIGINT
                                                                : SIGTERM;
  SampleBbs bbs(LargeBase);
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = UsersPath(bbs);
  const std::optional<std::int32_t> first_before = FirstCredit(users);

  CommandLineAdd pass;
  // The test process's scratch state folder, for the pass's undo journal.
  ASSERT_TRUE(pass.Start(bbs, std::string("XDG_STATE_HOME=") + std::getenv("XDG_STATE_HOME")));
  ASSERT_TRUE(pass.WaitForFirstRewrite(users, first_before)) << "the file showed no rewritten record";
  ASSERT_EQ(kill(pass.pid(), sig), 0);
  const std::optional<int> status = pass.Finish();
  ASSERT_TRUE(status);
  const std::string& errors = pass.errors;
  const std::string& listing = pass.listing;
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 255);

  PassTrace trace;
  ASSERT_TRUE(OldOrNewPrefix(ReferenceUsers(), users, DefaultAdd, &trace));
  EXPECT_GT(trace.last_rewritten, 0);
  EXPECT_LT(trace.last_rewritten, trace.records) << "the stop took effect only at the end";
  // The stop line and nothing else: no summary of a pass that did not finish. It names the
  // pass by the ID history lists first.
  std::string history;
  ASSERT_TRUE(RunToCompletion({"env", "RA=" + bbs.Ra(), USERCREDIT_BINARY, "history"},
                              DefaultTimeoutMs, &history));
  EXPECT_TRUE(StopLineMatches(errors, users, trace, true, history.substr(0, 8)));
  EXPECT_EQ(errors.back(), '\n');
  EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  EXPECT_EQ(listing.find("Total users"), std::string::npos);
  std::printf("  %s: %lld of %lld records rewritten\n", GetParam().name,
              static_cast<long long>(trace.rewritten), static_cast<long long>(trace.records));
}

// A signal that comes once the last block is under way, where the walk no longer asks whether
// to stop: the pass ends with every record done and still says it was told to stop, exit 255
// and the stop line, so that a cron wrapper does not log the run as a success. The signal
// arrives while the pass waits to write its listing: the listing is held in memory until it
// fills 64 KB, and the file is cut to end in the block where it does; standard output is a pipe
// of a page, not read until then.
TEST(CommandLineStop, ASignalDuringTheLastBlockIsStillAStop) {
  SampleBbs bbs(4000);
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = UsersPath(bbs);
  // The record whose line takes the listing to 64 KB, from a dry run's listing of the same
  // file; the file ends with it.
  std::string dryRun;
  const auto listed = test_support::RunToCompletion(
      {"/usr/bin/env", "RA=" + bbs.Ra(), USERCREDIT_BINARY, "--dry-run", "add", "100"},
      DefaultTimeoutMs, &dryRun);
  ASSERT_TRUE(listed && listed->exited && listed->code == 0) << dryRun;
  std::int64_t last = 0;
  for (std::size_t at = 0, lines = 0; at < dryRun.size(); ++lines) {
    const std::size_t end = dryRun.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    at = end + 1;
    if (at >= 64 * 1024) {
      last = static_cast<std::int64_t>(lines) + 1;
      break;
    }
  }
  ASSERT_GT(last, 64) << "the listing of the sample does not reach 64 KB";
  std::filesystem::resize_file(users, static_cast<std::uintmax_t>(last) * RecordSize);
  const std::vector<std::uint8_t> before = test_support::ReadFileBytes(users);

  CommandLineAdd pass;
  ASSERT_TRUE(pass.Start(bbs, std::string("XDG_STATE_HOME=") + std::getenv("XDG_STATE_HOME"),
                         false, 4096));
  // The listing's first write fills the pipe's page and waits there: the last block is listed.
  ASSERT_TRUE(pass.WaitForOutputWaiting(4096)) << "the listing never filled its pipe";
  ASSERT_EQ(kill(pass.pid(), SIGTERM), 0);
  const std::optional<int> status = pass.Finish();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 255) << pass.errors;
  const std::string n = std::to_string(last);
  // The line names the pass's ID (random): masked before the comparison.
  std::string errors = pass.errors;
  const std::string undo = "'usercredit undo ";
  if (const std::size_t at = errors.find(undo); at != std::string::npos) {
    errors.replace(at + undo.size(), std::min<std::size_t>(8, errors.size() - at - undo.size()),
                   "@ID");
  }
  EXPECT_EQ(errors, "usercredit: stopped after record " + n + " of " + n + " of " + users +
                        ": records 1-" + n +
                        " were changed; 'usercredit undo @ID' takes the changes back\n");
  EXPECT_EQ(pass.listing.find("Total users"), std::string::npos) << "a summary of a stopped pass";
  const std::vector<std::uint8_t> after = test_support::ReadFileBytes(users);
  ASSERT_EQ(after.size(), before.size());
  for (std::int64_t r = 0; r < last; ++r) {
    ASSERT_EQ(CreditOf(&after[static_cast<std::size_t>(r) * RecordSize]),
              SaturatingAdd(CreditOf(&before[static_cast<std::size_t>(r) * RecordSize]), 100))
        << "record " << r + 1 << " was not done";
  }
}

// A pass run with --no-undo keeps no journal: its stop line must not offer an undo it cannot do.
TEST_F(InterruptedPassTest, ANoUndoPassStoppedOffersNoUndo) {
  SampleBbs bbs(LargeBase);
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string users = UsersPath(bbs);
  CommandLineAdd pass;
  ASSERT_TRUE(pass.Start(bbs, std::string("XDG_STATE_HOME=") + std::getenv("XDG_STATE_HOME"),
                         /*noUndo=*/true));
  ASSERT_TRUE(pass.WaitForFirstRewrite(users, FirstCredit(ReferenceUsers())))
      << "the file showed no rewritten record";
  ASSERT_EQ(kill(pass.pid(), SIGTERM), 0);
  const std::optional<int> status = pass.Finish();
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 255) << pass.errors;
  PassTrace trace;
  ASSERT_TRUE(OldOrNewPrefix(ReferenceUsers(), users, DefaultAdd, &trace));
  EXPECT_TRUE(StopLineMatches(pass.errors, users, trace, /*undoable=*/false));
}


// A stalled connection: the terminal stops reading and the program's screen writes block. A
// stop request must still end it, with the record being rewritten finished, the file flushed
// and the terminal put back once it reads again; a crash must still die of its signal, the
// terminal put back too. Without a way around the blocked write the program would wait for
// the terminal for ever, so any deadline shows the fault.
struct StalledCase {
  const char* name;
  int signal;
  bool stop;  // ends with 255; otherwise dies of the signal
};

void PrintTo(const StalledCase& c, std::ostream* out) { *out << c.name; }

// Whether the program's main thread is blocked in a write to its terminal (standard output),
// as the system reports the system call a sleeping thread is in.
bool BlockedWritingToTheTerminal(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  if (!(in >> number >> fd)) return false;
  return number == SYS_write && fd == "0x1";
}

// Why /proc/<pid>/syscall cannot be read; empty when it can. The system shows it only to a
// process allowed to trace pid, so Yama's ptrace_scope 2 or more, or a container without
// CAP_SYS_PTRACE, hides it even from the program's parent.
std::string SyscallUnreadable(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path + ": " + std::strerror(errno);
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  const int error = errno;
  ::close(fd);
  if (n < 0) return path + ": " + std::strerror(error);
  if (n == 0) return path + ": empty";
  return "";
}

class StalledTerminalTest : public InterruptedPassTest,
                            public testing::WithParamInterface<StalledCase> {};

TEST_P(StalledTerminalTest, EndsThePassWhileTheTerminalIsNotRead) {
  const StalledCase& c = GetParam();
  SampleBbs bbs(LargeBase);
  Terminal t;
  ASSERT_TRUE(StartAddPass(t, bbs, !c.stop)) << t.Dump();
  // Checked once, on the program itself: without it nothing shows when its writes block.
  if (const std::string why = SyscallUnreadable(t.Pid()); !why.empty()) {
    GTEST_SKIP() << "cannot see which system call the program is in (" << why
                 << "): reading it needs the right to trace the program";
  }
  const std::string users = UsersPath(bbs);
  const auto first_before = CreditInFile(ReferenceUsers(), 1);
  ASSERT_TRUE(first_before);
  ASSERT_TRUE(t.WaitUntil(
      [&] {
        const auto now = CreditInFile(users, 1);
        return now && *now != *first_before;
      },
      "the file to show a first rewritten record"));
  ASSERT_TRUE(t.AltScreen()) << t.Dump();

  t.PauseReading();
  // Once the pseudo-terminal's buffer is full the program stands still in a screen write. The
  // listing alone sends little, since only what changed on the screen goes out, so the buffer
  // would take longer to fill than the pass takes to end. Each resize makes the program send
  // its whole screen again (some 5 KB, against a buffer of some tens of KB): resizes follow
  // until the system says the program is blocked writing to the terminal. That is most often
  // still inside the pass; on a fast machine it may be the summary's key wait, which must end
  // just as promptly.
  bool large = false;
  bool blocked = false;
  const auto give_up = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(test_support::ScaledMs(20000));
  while (!blocked && std::chrono::steady_clock::now() < give_up) {
    large = !large;
    t.Resize(large ? 100 : 80, large ? 30 : 25);
    for (int look = 0; look < 4 && !blocked; ++look) {
      t.Pump(25);
      blocked = BlockedWritingToTheTerminal(t.Pid());
    }
  }
  ASSERT_TRUE(blocked) << "the program never blocked with its output unread";
  // Blocked for good: it is still in that write a moment later.
  t.Pump(100);
  ASSERT_TRUE(BlockedWritingToTheTerminal(t.Pid()));
  ASSERT_TRUE(t.Running()) << t.Dump();

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.Signal(c.signal));
  const auto status = t.WaitExit(10000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - sent);
  ASSERT_TRUE(status) << "the program did not end while its terminal was not read";
  if (c.stop) {
    EXPECT_TRUE(status->exited && status->code == 255) << status->ToString();
  } else {
    EXPECT_TRUE(!status->exited && status->signal == c.signal) << status->ToString();
  }
  std::printf("  ended %lld ms after %s with its output unread\n",
              static_cast<long long>(took.count()), c.name);

  PassTrace trace;
  EXPECT_TRUE(OldOrNewPrefix(ReferenceUsers(), users, DefaultAdd, &trace));
  EXPECT_GT(trace.rewritten, 0);
  std::printf("  %lld of %lld records rewritten when it blocked\n",
              static_cast<long long>(trace.rewritten), static_cast<long long>(trace.records));

  // What the terminal gets once it reads again: the reset, not the rest of a stale frame.
  t.ResumeReading();
  ASSERT_TRUE(t.WaitExit());
  EXPECT_FALSE(t.AltScreen()) << "the alternate screen is still on\n" << t.Dump();
  EXPECT_TRUE(t.CursorVisible()) << "the cursor is still hidden\n" << t.Dump();
  EXPECT_EQ(t.MouseMode(), 0) << "mouse reporting is still on";
  const auto fresh = FreshPtyModes();
  const auto modes = t.Modes();
  ASSERT_TRUE(fresh && modes);
  EXPECT_EQ(DiffModes(*fresh, *modes), "") << "the terminal modes were not put back";
  // The watchdog's stop report, when there is one, comes last as a whole line: the shell's
  // prompt must not land on it. (A block after the pass, in the summary's key wait, need not
  // leave one; the numbers may trail the file by the write the halt let finish.)
  const std::string& output = t.Output();
  if (const std::size_t line = output.rfind("usercredit: stopped after record ");
      c.stop && line != std::string::npos) {
    const std::size_t end = output.find_first_of("\r\n", line);
    EXPECT_TRUE(end != std::string::npos && output.compare(end, std::string::npos, "\r\n") == 0)
        << "the stop report does not end the output with its line break: "
        << testing::PrintToString(output.substr(line));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StalledTerminalTest,
    testing::Values(StalledCase{"SIGTERM", SIGTERM, true}, StalledCase{"SIGSEGV", SIGSEGV, false}),
    [](const testing::TestParamInfo<StalledCase>& p) { return std::string(p.param.name); });

// --- names that carry terminal controls ------------------------------------------------------

// The code page 437 glyphs of the bytes the hostile names below use; printable ASCII stands
// for itself.
std::string Glyphs(const std::string& cp437) {
  static const std::map<unsigned char, const char*> Controls = {
      {0x07, "\u2022"}, {0x08, "\u25D8"}, {0x0A, "\u25D9"}, {0x0D, "\u266A"},
      {0x0E, "\u266B"}, {0x0F, "\u263C"}, {0x1B, "\u2190"}, {0x7F, "\u2302"},
      {0x9B, "\u00A2"},
  };
  std::string out;
  for (char c : cp437) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      const auto glyph = Controls.find(byte);
      out += glyph != Controls.end() ? glyph->second : "?";
    }
  }
  return out;
}

// Byte strings shown readably in a failure message.
std::string Escaped(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

// Where the program's output holds a control that is not part of its own drawing: a C0 byte
// other than the ESC that starts a sequence, CR, LF, BS and TAB (which curses moves the
// cursor with), DEL, a C1 control, or a byte that is not UTF-8. Empty when there is none.
std::string FirstRawControl(const std::string& output) {
  for (std::size_t i = 0; i < output.size();) {
    const auto byte = static_cast<unsigned char>(output[i]);
    std::size_t length = 1;
    char32_t c = byte;
    if (byte >= 0x80) {
      length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
      c = byte & (0x3F >> (length > 1 ? length - 1 : 0));
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = i + k < output.size() ? static_cast<unsigned char>(output[i + k]) : 0;
        if ((next & 0xC0) != 0x80) length = 0;
        c = (c << 6) | (next & 0x3F);
      }
    }
    const bool c0 = c < 0x20 && c != 0x1B && c != '\r' && c != '\n' && c != '\b' && c != '\t';
    if (length == 0 || c0 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      char where[96];
      std::snprintf(where, sizeof where, "byte %zu of %zu: 0x%02x", i, output.size(), byte);
      return where;
    }
    i += length;
  }
  return "";
}

struct HostileName {
  std::string name;  // the Name field's bytes
  // Byte strings of the name that would act on the terminal if the name went out raw; the
  // program's own drawing never sends them.
  std::vector<std::string> raw;
};

const std::vector<HostileName>& HostileNames() {
  static const std::vector<HostileName> names = {
      // Clear the screen, set the window title (ended by BEL), turn the text red.
      {"\x1b[2J\x1b]0;owned\x07\x1b[31mX", {"\x1b[2J", "\x1b]0;", "\x07", "\x1b[31mX"}},
      // Jump to the top-left corner and write over the frame, then erase the rest of the line.
      {"\x1b[1;1HZAP\x1b[K\r\n", {"\x1b[1;1HZAP", "ZAP\x1b[K"}},
      // Leave the alternate screen, show the cursor, turn on mouse reporting.
      {"\x1b[?1049l\x1b[?25h\x1b[?1000hOUT", {"\x1b[?1049l", "\x1b[?25hOUT", "\x1b[?1000h"}},
      // Shift out to another character set and back, the 8-bit CSI, a full terminal reset.
      {"\x0e\x0f\x08\x7f\x9b" "2J\x1b" "c!", {"\x0e", "\x0f", "\x7f", "\x9b" "2J", "\x1b" "c!"}},
  };
  return names;
}

// A user base whose first records have the hostile names (in turn) and a credit over the
// limit, so Limit Credits lists them all, followed by a long stretch of empty records that it
// passes over: a sparse file, read quickly but never instantly. The program sends the screen
// at most every few tens of milliseconds and the summary replaces the listing, so a listing
// followed by nothing would never reach the terminal at all; during the quiet stretch the
// screen must still show it. benign: the same names with every byte a letter instead, the run
// to compare the screen with.
class HostileNameTest : public testing::Test {
 protected:
  static constexpr int Users = 2000;
  static constexpr std::int64_t QuietRecords = 1000000;
  static constexpr std::int32_t OverLimit = 30000;  // the prompt's default limit is 20000

  testing::AssertionResult Prepare(SampleBbs& bbs, bool benign) {
    if (!bbs.Ok()) return testing::AssertionFailure() << bbs.Error();
    std::fstream file(UsersPath(bbs), std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (bytes.size() != std::size_t{Users} * RecordSize) {
      return testing::AssertionFailure() << "USERS.BBS of " << bytes.size() << " bytes";
    }
    const auto& names = HostileNames();
    for (std::size_t r = 0; r < std::size_t{Users}; ++r) {
      std::string name = names[r % names.size()].name;
      if (benign) {
        for (char& c : name) c = 'b';
      }
      char* record = bytes.data() + r * RecordSize;
      std::memset(record + NameOffset, 0, NameMax + 1);
      record[NameOffset] = static_cast<char>(name.size());
      std::memcpy(record + NameOffset + 1, name.data(), name.size());
      for (std::size_t i = 0; i < 4; ++i) {
        record[CreditOffset + i] = static_cast<char>((OverLimit >> (8 * i)) & 0xFF);
      }
    }
    file.clear();
    file.seekp(0);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) return testing::AssertionFailure() << "could not rewrite USERS.BBS";
    std::error_code ec;
    std::filesystem::resize_file(UsersPath(bbs), (Users + QuietRecords) * RecordSize, ec);
    if (ec) return testing::AssertionFailure() << "could not extend USERS.BBS: " << ec.message();
    return testing::AssertionSuccess();
  }

  // Runs Limit Credits with the default limit on bbs and stops at the summary's key wait,
  // watching the screen for the glyphs of every hostile name while the pass runs; pass_output
  // gets what the program wrote from the key that started the pass to the summary.
  testing::AssertionResult RunLimit(Terminal& t, const SampleBbs& bbs, Snapshot& menu,
                                    std::string& pass_output) {
    if (auto up = StartOnMenu(t, ProgramOptions(bbs.Ra())); !up) return up;
    if (auto settled = t.WaitStable(150); !settled) return settled;
    menu = t.Snap();
    t.Press(Key::F5);
    if (auto prompt = t.WaitForRow(12, "LIMIT USER CREDITS TO SET AMOUNT"); !prompt) return prompt;
    if (auto settled = t.WaitStable(150); !settled) return settled;
    const std::size_t from = t.Output().size();
    std::vector<std::string> glyphs;
    for (const HostileName& h : HostileNames()) glyphs.push_back(Glyphs(h.name));
    t.Watch(glyphs);
    t.Press(Key::Enter);
    auto summary = t.WaitForText(PressKeyText, 30000);
    if (!summary) return summary;
    if (auto settled = t.WaitStable(150); !settled) return settled;
    pass_output = t.Output().substr(from);
    return testing::AssertionSuccess();
  }
};

TEST_F(HostileNameTest, ReachTheScreenOnlyAsGlyphs) {
  SampleBbs plain_bbs(Users), hostile_bbs(Users);
  ASSERT_TRUE(Prepare(plain_bbs, true));
  ASSERT_TRUE(Prepare(hostile_bbs, false));

  Terminal plain, hostile;
  Snapshot plain_menu, hostile_menu;
  std::string plain_output, hostile_output;
  ASSERT_TRUE(RunLimit(plain, plain_bbs, plain_menu, plain_output)) << plain.Dump();
  ASSERT_TRUE(RunLimit(hostile, hostile_bbs, hostile_menu, hostile_output)) << hostile.Dump();

  // Nothing of a name went out as the controls it spells.
  for (const HostileName& h : HostileNames()) {
    for (const std::string& raw : h.raw) {
      EXPECT_EQ(hostile_output.find(raw), std::string::npos)
          << "the program sent \"" << Escaped(raw) << "\" of the name \"" << Escaped(h.name)
          << "\"";
    }
  }
  // Nor any other control: the output is the program's drawing and UTF-8 text only. The
  // plain run shows that the program's own drawing passes this check.
  EXPECT_EQ(FirstRawControl(plain_output), "") << "in the pass over plain names";
  EXPECT_EQ(FirstRawControl(hostile_output), "") << "in the pass over hostile names";
  // The names did reach the screen, as glyphs: otherwise the checks above prove nothing.
  // Each screenful of the listing holds all four in turn.
  for (const HostileName& h : HostileNames()) {
    EXPECT_TRUE(hostile.Seen(Glyphs(h.name)))
        << "the screen never showed the name \"" << Escaped(h.name) << "\" as \""
        << Glyphs(h.name) << "\" while the pass ran";
  }

  // The terminal's state and the whole screen are as after the same pass over plain names.
  EXPECT_EQ(hostile.Bells(), plain.Bells()) << "a name rang the bell";
  EXPECT_TRUE(hostile.AltScreen()) << "a name took the terminal off the alternate screen";
  EXPECT_EQ(hostile.CursorVisible(), plain.CursorVisible());
  EXPECT_EQ(hostile.MouseMode(), plain.MouseMode());
  EXPECT_EQ(DiffSnapshots(plain.Snap(), hostile.Snap()), "") << hostile.Dump();

  // Outside the listing box the screen is the one the menu stood on: the title row keeps its
  // colours, the frame is whole. The hint row belongs to the pick just used.
  const Snapshot after = hostile.Snap();
  for (int row = 1; row <= 25; ++row) {
    if (row == 24) continue;
    for (int col = 1; col <= 80; ++col) {
      if (row >= 4 && row <= 21 && col >= 21 && col <= 60) continue;
      ASSERT_TRUE(after.At(row, col) == hostile_menu.At(row, col))
          << "row " << row << " col " << col << " changed\n" << hostile.Dump();
    }
  }
  for (int col = 1; col <= 80; ++col) {
    const int attr = DosAttr(after.At(1, col));
    EXPECT_TRUE(attr == 0x1F || attr == 0x17) << "row 1 col " << col << ": " << attr;
  }

  // And the menu comes back over the same screen.
  for (Terminal* t : {&plain, &hostile}) {
    t->Type("x");
    ASSERT_TRUE(t->WaitUntil(
        [&] {
          return !t->ScreenContains(PressKeyText) &&
                 t->Row(24).find(LimitHint) != std::string::npos;
        },
        "the menu back on Limit Credits"));
    ASSERT_TRUE(t->WaitStable(150));
  }
  EXPECT_EQ(DiffSnapshots(plain.Snap(), hostile.Snap()), "") << hostile.Dump();
}

}  // namespace
}  // namespace e2e
