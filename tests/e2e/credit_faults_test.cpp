// Faults around a credit pass, end to end: the program killed outright or told to stop in the
// middle of a long pass over a large user base, and user names made to attack the terminal.
//
// What must hold after any interruption: every record is either exactly as it was or exactly
// as the pass makes it, the rewritten records are a prefix of the file, and the file keeps its
// length. A stop request (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) also ends the program with 255
// and leaves the terminal as it was found.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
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
constexpr int LargeBase = 200000;
constexpr std::int32_t DefaultAdd = 100;

std::string UsersPath(const SampleBbs& bbs) { return bbs.UsersFile(); }

// Credits are held at the limits of the field instead of wrapping.
std::int32_t SaturatingAdd(std::int32_t credit, std::int32_t amount) {
  const std::int64_t sum = std::int64_t{credit} + amount;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

struct PassTrace {
  std::int64_t records = 0;    // whole records in the file
  std::int64_t rewritten = 0;  // records holding the new credit
};

// Compares, record by record, the file an interrupted "add amount" pass left with the file
// as it was before: each record is old or new as a whole (bytes outside Credit untouched,
// Credit either the old value or the saturated sum), no new record follows an old one, and
// the length is the same. A record the pass leaves as it was counts as either.
testing::AssertionResult OldOrNewPrefix(const std::string& before_path,
                                        const std::string& after_path, std::int32_t amount,
                                        PassTrace* trace) {
  std::error_code ec;
  const auto before_size = std::filesystem::file_size(before_path, ec);
  if (ec) return testing::AssertionFailure() << before_path << ": " << ec.message();
  const auto after_size = std::filesystem::file_size(after_path, ec);
  if (ec) return testing::AssertionFailure() << after_path << ": " << ec.message();
  if (before_size != after_size) {
    return testing::AssertionFailure()
           << "the file was " << before_size << " bytes and is now " << after_size;
  }
  std::ifstream before(before_path, std::ios::binary);
  std::ifstream after(after_path, std::ios::binary);
  if (!before || !after) return testing::AssertionFailure() << "cannot read the files";

  constexpr std::size_t Batch = 4096;
  std::vector<char> a(Batch * RecordSize), b(Batch * RecordSize);
  std::int64_t number = 0;      // 1-based number of the record being compared
  std::int64_t first_old = 0;   // first record left as it was (0: none yet)
  std::int64_t rewritten = 0;
  std::uint64_t left = before_size;
  while (left > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, a.size()));
    before.read(a.data(), static_cast<std::streamsize>(chunk));
    after.read(b.data(), static_cast<std::streamsize>(chunk));
    if (!before || !after) return testing::AssertionFailure() << "short read comparing the files";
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

  // Starts the program on bbs, chooses Add Credits, accepts the default amount and returns
  // once the pass has begun.
  static testing::AssertionResult StartAddPass(Terminal& t, const SampleBbs& bbs) {
    if (!bbs.Ok()) return testing::AssertionFailure() << bbs.Error();
    if (auto up = StartOnMenu(t, ProgramOptions(bbs.Ra())); !up) return up;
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
          file.seekg(first_change_ * static_cast<std::streamoff>(RecordSize) + CreditOffset);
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

TEST_F(InterruptedPassTest, KilledOutrightLeavesOldOrNewRecordsInAPrefix) {
  // Each on a fresh copy: the kill lands as the pass begins, as soon as the file shows a first
  // rewritten record, and a while after that; one that lands before the first record or after
  // the last is fine too, but the second lands inside the pass whatever its speed.
  struct When {
    const char* what;
    bool after_first_rewrite;
    int then_ms;
  } const whens[] = {{"as the pass began", false, 0},
                     {"at the first rewritten record", true, 0},
                     {"150 ms after the first rewritten record", true, 150}};
  int landed_inside = 0;
  for (const When& when : whens) {
    SCOPED_TRACE(std::string("SIGKILL ") + when.what);
    SampleBbs bbs(LargeBase);
    Terminal t;
    ASSERT_TRUE(StartAddPass(t, bbs)) << t.Dump();
    if (when.after_first_rewrite) {
      ASSERT_TRUE(WaitForFirstRewrite(t, bbs));
    }
    t.Pump(when.then_ms);
    ASSERT_TRUE(t.Signal(SIGKILL)) << "the program ended before the kill\n" << t.Dump();
    const auto status = t.WaitExit();
    ASSERT_TRUE(status) << t.Dump();
    EXPECT_FALSE(status->exited) << status->ToString();
    EXPECT_EQ(status->signal, SIGKILL) << status->ToString();

    PassTrace trace;
    ASSERT_TRUE(OldOrNewPrefix(ReferenceUsers(), UsersPath(bbs), DefaultAdd, &trace));
    EXPECT_EQ(trace.records, LargeBase);
    if (trace.rewritten > 0 && trace.rewritten < trace.records) ++landed_inside;
    std::printf("  kill %s: %lld of %lld records rewritten\n", when.what,
                static_cast<long long>(trace.rewritten), static_cast<long long>(trace.records));
  }
  // Otherwise the test shows nothing about a kill in the middle of the pass.
  EXPECT_GT(landed_inside, 0) << "no kill landed in the middle of the pass";
}

struct StopCase {
  const char* name;
  std::function<void(Terminal&)> send;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class PassStopTest : public InterruptedPassTest, public testing::WithParamInterface<StopCase> {};

TEST_P(PassStopTest, EndsWith255BetweenRecordsAndRestoresTheTerminal) {
  SampleBbs bbs(LargeBase);
  Terminal t;
  ASSERT_TRUE(StartAddPass(t, bbs)) << t.Dump();
  ASSERT_TRUE(WaitForFirstRewrite(t, bbs));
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
  EXPECT_TRUE(OldOrNewPrefix(ReferenceUsers(), UsersPath(bbs), DefaultAdd, &trace));
  // A stop honoured only once the pass was done would pass everything above.
  EXPECT_LT(trace.rewritten, trace.records) << "the stop took effect only after the last record";
  std::printf("  %s: %lld of %lld records rewritten\n", GetParam().name,
              static_cast<long long>(trace.rewritten), static_cast<long long>(trace.records));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PassStopTest,
    testing::Values(StopCase{"SIGTERM", [](Terminal& t) { t.Signal(SIGTERM); }},
                    StopCase{"SIGHUP", [](Terminal& t) { t.Signal(SIGHUP); }},
                    StopCase{"SIGQUIT", [](Terminal& t) { t.Signal(SIGQUIT); }},
                    StopCase{"CtrlC", [](Terminal& t) { t.PressCtrl('c'); }}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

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

// A user base where every record has one of the hostile names (in turn) and no credit, so
// Fix Zero lists them all. The program sends the screen at most every few tens of
// milliseconds and the summary replaces the listing, so the listing of a dozen records would
// never reach the terminal at all: the file is long enough that it goes out several times
// while the pass runs. benign: the same names with every byte a letter instead, the run to
// compare the screen with.
class HostileNameTest : public testing::Test {
 protected:
  static constexpr int Users = 60000;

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
      std::memset(record + CreditOffset, 0, 4);
    }
    file.clear();
    file.seekp(0);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) return testing::AssertionFailure() << "could not rewrite USERS.BBS";
    return testing::AssertionSuccess();
  }

  // Runs Fix Zero on bbs and stops at the summary's key wait, watching the screen for the
  // glyphs of every hostile name while the pass runs; pass_output gets what the program wrote
  // from the key that started the pass to the summary.
  testing::AssertionResult RunFixZero(Terminal& t, const SampleBbs& bbs, Snapshot& menu,
                                      std::string& pass_output) {
    if (auto up = StartOnMenu(t, ProgramOptions(bbs.Ra())); !up) return up;
    if (auto settled = t.WaitStable(150); !settled) return settled;
    menu = t.Snap();
    const std::size_t from = t.Output().size();
    std::vector<std::string> glyphs;
    for (const HostileName& h : HostileNames()) glyphs.push_back(Glyphs(h.name));
    t.Watch(glyphs);
    t.Press(Key::F2);
    auto summary = t.WaitForText(PressKeyText, 20000);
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
  ASSERT_TRUE(RunFixZero(plain, plain_bbs, plain_menu, plain_output)) << plain.Dump();
  ASSERT_TRUE(RunFixZero(hostile, hostile_bbs, hostile_menu, hostile_output)) << hostile.Dump();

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
                 t->Row(24).find(PickHint(2)) != std::string::npos;
        },
        "the menu back on Fix Zero"));
    ASSERT_TRUE(t->WaitStable(150));
  }
  EXPECT_EQ(DiffSnapshots(plain.Snap(), hostile.Snap()), "") << hostile.Dump();
}

}  // namespace
}  // namespace e2e
