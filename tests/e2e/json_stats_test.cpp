// The machine-readable faces of the command line: --json read back with a JSON parser, as a
// script would read it, and `stats`, which looks at the credits and changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "harness.h"

namespace e2e {
namespace {

using nlohmann::json;
using test_support::CreditOf;
using test_support::NameOffset;
using test_support::ReadFileBytes;
using test_support::RecordSize;
using test_support::SetCredit;

using Bytes = std::vector<std::uint8_t>;

// The program with RA and the scratch HOME and XDG_STATE_HOME (or the state folder given), no
// terminal, both streams read to their ends together.
Outcome RunCli(const std::string& ra, const std::vector<std::string>& args,
               const std::string& state = "") {
  // A state given here replaces the scratch XDG_STATE_HOME for this one run. HistoryAndUndo relies
  // on that to count journals; the other tests here leave it empty and so share one folder.
  Run run;
  run.args = args;
  run.env = {{"RA", ra}, {"LANG", "C.UTF-8"}};
  if (!state.empty()) run.env["XDG_STATE_HOME"] = state;
  return RunProgram(run);
}

// Every line of the output as a JSON object; a line that does not parse fails the test.
std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    // An EXPECT and not an ASSERT, because an ASSERT returns without a value and does not compile
    // in a function that returns one. The code below must therefore cope with a missing line break
    // itself.
    EXPECT_NE(end, std::string::npos) << "the last line has no line break: " << out;
    // Without a line break the count is npos, which makes substr take the rest of the text; the
    // break at the end of the loop then stops it.
    const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
    // The false turns exceptions off: bad text gives a discarded value, so the test can report the
    // line and go on to the next one.
    const json parsed = json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
    EXPECT_TRUE(parsed.is_object()) << line;
    // A line that failed its checks is kept too, so the size of the result is still the number of
    // lines. Empty output gives an empty vector without a failure, which is why callers check the
    // size before they index.
    lines.push_back(parsed);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// No control character reaches the output raw but the line breaks: not C0, not DEL, not the
// UTF-8 of a C1 control.
void ExpectNoRawControls(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Plain char may be signed. Without the cast the bytes of UTF-8 letters, 0x80 and up, could
    // turn negative and count as below 0x20.
    const auto byte = static_cast<unsigned char>(out[i]);
    EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7f)
        << "byte " << int(byte) << " at " << i;
    // U+0080 to U+009F are written in UTF-8 as C2 80 to C2 9F, so C2 alone proves nothing. C2 85
    // (NEL) fails here, while C2 A2, the cent sign in the name test below, passes.
    if (byte == 0xc2 && i + 1 < out.size()) {
      const auto next = static_cast<unsigned char>(out[i + 1]);
      EXPECT_FALSE(next >= 0x80 && next <= 0x9f) << "C1 control at " << i;
    }
  }
}

// "2026-12-22T09:15:09+01:00": ISO 8601 with the zone's offset.
bool IsIsoTime(const std::string& text) {
  // In the shape d stands for a digit and + for either sign; other characters must match as they
  // are. The form is tested and not the ranges, so month 99 would pass. A time ending in Z fails
  // on its length.
  const std::string shape = "dddd-dd-ddTdd:dd:dd+dd:dd";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    const bool fits = shape[i] == 'd' ? (c >= '0' && c <= '9')
                      : shape[i] == '+' ? (c == '+' || c == '-')
                                        : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

// The name is stored as a length byte followed by its characters. Bytes after a shorter new name
// keep their old values. Nothing checks the length here: the caller must pass a name that fits the
// field.
void SetName(std::uint8_t* record, const std::string& name) {
  record[NameOffset] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), record + NameOffset + 1);
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, and a
  // program started next reads the complete file. An existing file is truncated and refilled under
  // the same path.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(JsonOutput, PassListsEachChangedRecordThenItsSummary) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const Bytes before = ReadFileBytes(bbs.UsersFile());

  const Outcome o = RunCli(bbs.Ra(), {"--json", "limit", "500"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<json> lines = JsonLines(o.out);
  ASSERT_EQ(lines.size(), 5u) << o.out;
  const struct {
    int record;
    const char* name;
    int before;
  } expected[] = {{1, "Sysop", 99999}, {7, "Tom Baker", 20000}, {8, "Helène Martin", 35000},
                  {10, "Carl Johansson", 750}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i], json({{"type", "record"}, {"record", expected[i].record},
                              {"name", expected[i].name}, {"before", expected[i].before},
                              {"after", 500}}));
  }
  // The ID is the pass's as history lists it, for `usercredit undo ID`.
  const Outcome history = RunCli(bbs.Ra(), {"--json", "history"});
  ASSERT_EQ(history.code, 0) << history.err;
  const json newest = JsonLines(history.out).at(0);
  EXPECT_EQ(lines[4], json({{"type", "summary"}, {"operation", "limit"}, {"amount", 500},
                            {"users_file", bbs.UsersFile()}, {"dry_run", false},
                            {"records", 12}, {"rewritten", 4}, {"changed", 4}, {"clamped", 0},
                            {"partial_tail_bytes", 0}, {"id", newest["id"]}}));
  EXPECT_EQ(newest["operation"], "limit");
  EXPECT_EQ(newest["id"].get<std::string>().size(), 8u);
  const Bytes after = ReadFileBytes(bbs.UsersFile());
  EXPECT_EQ(CreditOf(&after[0]), 500);
  EXPECT_EQ(CreditOf(&after[7 * RecordSize]), 500);

  // Quiet: the summary alone. A dry run says so, and Fix Zero has no amount.
  const Outcome quiet = RunCli(bbs.Ra(), {"-q", "-n", "fix-zero", "--json"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  const std::vector<json> summary = JsonLines(quiet.out);
  ASSERT_EQ(summary.size(), 1u) << quiet.out;
  EXPECT_EQ(summary[0]["type"], "summary");
  EXPECT_EQ(summary[0]["operation"], "fix-zero");
  EXPECT_TRUE(summary[0]["amount"].is_null());
  EXPECT_EQ(summary[0]["dry_run"], true);
  EXPECT_EQ(summary[0]["changed"], 5);
  EXPECT_TRUE(summary[0]["id"].is_null()) << "a dry run keeps no journal";
  EXPECT_EQ(ReadFileBytes(bbs.UsersFile()), after) << "the dry run wrote";
  // Nor does --no-undo: its header-only record cannot take the pass back.
  const Outcome unjournalled = RunCli(bbs.Ra(), {"-q", "--no-undo", "--json", "add", "0"});
  ASSERT_EQ(unjournalled.code, 0) << unjournalled.err;
  EXPECT_TRUE(JsonLines(unjournalled.out).at(0)["id"].is_null()) << unjournalled.out;
  EXPECT_NE(before, after);
}

// A name's bytes are code page 437, control bytes included: they come out as the glyphs the
// text listing shows, and a path's control characters only as JSON escapes.
TEST(JsonOutput, NamesAsGlyphsAndNoRawControlCharacters) {
  // A folder name with ESC, DEL and the UTF-8 of NEL (a C1 control) in it.
  const std::string parent =
      std::filesystem::temp_directory_path().string() + "/uc-json-\x1b" + "[31m\x7f\xc2\x85-" +
      std::to_string(getpid());
  std::filesystem::remove_all(parent);
  ASSERT_TRUE(std::filesystem::create_directory(parent));
  {
    SampleBbs bbs(-1, parent);
    ASSERT_TRUE(bbs.Ok()) << bbs.Error();
    Bytes bytes = ReadFileBytes(bbs.UsersFile());
    SetName(&bytes[0], std::string("A\x01\x1b\x7f\x9b\x81", 6));
    WriteBytes(bbs.UsersFile(), bytes);

    const Outcome pass = RunCli(bbs.Ra(), {"--json", "-n", "add", "1"});
    ASSERT_EQ(pass.code, 0) << pass.err;
    ExpectNoRawControls(pass.out);
    const std::vector<json> lines = JsonLines(pass.out);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0]["name"], "A\u263a\u2190\u2302\u00a2\u00fc");
    EXPECT_EQ(lines[12]["users_file"], bbs.UsersFile()) << "the path does not read back whole";

    const Outcome where = RunCli(bbs.Ra(), {"where", "--json"});
    ASSERT_EQ(where.code, 0) << where.err;
    ExpectNoRawControls(where.out);
    const std::vector<json> files = JsonLines(where.out);
    ASSERT_EQ(files.size(), 3u) << where.out;
    EXPECT_EQ(files[0]["type"], "file");
    EXPECT_EQ(files[0]["file"], "CONFIG.RA");
    EXPECT_EQ(files[1]["file"], "USERS.BBS");
    EXPECT_EQ(files[1]["path"], bbs.UsersFile());
    EXPECT_EQ(files[1]["dos_path"], "C:\\RA\\MSGBASE\\USERS.BBS");
    // How each was found: a fixed word, then the sentence of the text form, and the folder
    // the path was looked up from.
    EXPECT_EQ(files[0]["dos_path"], bbs.Ra() + "/Config.ra") << "a doubled or mixed separator";
    EXPECT_EQ(files[0]["found"], "linux-path");
    EXPECT_EQ(files[0]["found_text"], "a Linux path");
    EXPECT_TRUE(files[0]["root"].is_null());
    EXPECT_EQ(files[1]["found"], "drive-search");
    EXPECT_EQ(files[1]["root"], bbs.Root());
    EXPECT_EQ(files[1]["found_text"].get<std::string>().rfind("drive C: is ", 0), 0u);
    EXPECT_EQ(files[2], json({{"type", "summary"}, {"records", 12}, {"partial_tail_bytes", 0}}));
  }
  std::filesystem::remove_all(parent);
}

// Add 0 lists and rewrites every record and changes no credit: it says so apart, in text and
// JSON, and keeps no journal (none of the kept ones is used up).
TEST(JsonOutput, APassThatChangesNoCreditKeepsNoJournal) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const std::string state = bbs.Root() + "/state";
  const auto run = [&](const std::vector<std::string>& args) {
    return RunCli(bbs.Ra(), args, state);
  };
  const Bytes before = ReadFileBytes(bbs.UsersFile());
  const Outcome asJson = run({"--json", "add", "0"});
  ASSERT_EQ(asJson.code, 0) << asJson.err;
  const std::vector<json> lines = JsonLines(asJson.out);
  ASSERT_EQ(lines.size(), 13u) << asJson.out;
  EXPECT_EQ(lines[12]["rewritten"], 12);
  EXPECT_EQ(lines[12]["changed"], 0);
  const Outcome text = run({"-q", "add", "0"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "12 Total users\n12 records rewritten, 0 credits changed\n");
  EXPECT_EQ(ReadFileBytes(bbs.UsersFile()), before);
  const Outcome history = run({"history"});
  EXPECT_EQ(history.out, "");
  EXPECT_NE(history.err.find("Nothing in the history"), std::string::npos) << history.err;
  EXPECT_FALSE(std::filesystem::exists(state + "/usercredit") &&
               !std::filesystem::is_empty(state + "/usercredit"))
      << "a journal was kept";
}

TEST(JsonOutput, HistoryAndUndo) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  // A state folder of its own: an earlier test's sample may have had this path and inode.
  const std::string state = bbs.Root() + "/state";
  const auto run = [&](const std::vector<std::string>& args) {
    return RunCli(bbs.Ra(), args, state);
  };
  ASSERT_EQ(run({"-q", "add", "1"}).code, 0);
  ASSERT_EQ(run({"-q", "limit", "500"}).code, 0);
  // The BBS changes record 1 after the limit: the undo must leave it alone and list it.
  Bytes bytes = ReadFileBytes(bbs.UsersFile());
  SetCredit(&bytes[0], 7);
  WriteBytes(bbs.UsersFile(), bytes);

  const Outcome history = run({"history", "--json"});
  ASSERT_EQ(history.code, 0) << history.err;
  std::vector<json> lines = JsonLines(history.out);
  ASSERT_EQ(lines.size(), 3u) << history.out;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i]["type"], "journal");
    EXPECT_EQ(lines[i]["kind"], "pass");
    EXPECT_TRUE(IsIsoTime(lines[i]["time"])) << lines[i];
    EXPECT_EQ(lines[i]["ran_to_end"], true);
    EXPECT_EQ(lines[i]["undone"], false);
    EXPECT_TRUE(lines[i]["reverts"].is_null());
    EXPECT_TRUE(lines[i]["reverts_id"].is_null()) << "a pass reverts nothing: " << lines[i];
    EXPECT_EQ(lines[i]["running"], false);
    EXPECT_EQ(lines[i]["partly_undone"], false);
    EXPECT_EQ(lines[i]["undoable"], true);
    const std::string id = lines[i]["id"];
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  const std::string limitId = lines[0]["id"];
  EXPECT_EQ(lines[0]["operation"], "limit");  // newest first
  EXPECT_EQ(lines[0]["amount"], 500);
  EXPECT_EQ(lines[0]["records_rewritten"], 4);
  EXPECT_EQ(lines[1]["operation"], "add");
  EXPECT_EQ(lines[1]["records_rewritten"], 12);
  EXPECT_EQ(lines[2], json({{"type", "summary"}, {"journals", 2}}));
  const std::string limitJournal = lines[0]["journal"];
  EXPECT_TRUE(std::filesystem::exists(bbs.Ra() + "/MSGBASE/UCUNDO/" + limitJournal))
      << limitJournal;

  // One record was changed since the pass: partly undone, which is exit 1.
  const Outcome undo = run({"--json", "undo"});
  ASSERT_EQ(undo.code, 1) << undo.err;
  lines = JsonLines(undo.out);
  ASSERT_EQ(lines.size(), 2u) << undo.out;
  EXPECT_EQ(lines[0], json({{"type", "changed_since"}, {"record", 1}, {"name", "Sysop"},
                            {"pass_credit", 500}, {"credit", 7}}));
  EXPECT_EQ(lines[1]["type"], "summary");
  EXPECT_EQ(lines[1]["operation"], "limit");
  EXPECT_EQ(lines[1]["amount"], 500);
  EXPECT_EQ(lines[1]["journal"], limitJournal);
  EXPECT_EQ(lines[1]["id"], limitId);
  EXPECT_TRUE(IsIsoTime(lines[1]["time"])) << lines[1];
  EXPECT_EQ(lines[1]["restored"], 3);
  EXPECT_EQ(lines[1]["already_restored"], 0);
  EXPECT_EQ(lines[1]["changed_since"], 1);
  EXPECT_EQ(lines[1]["dry_run"], false);
  const std::string undoId = lines[1]["undo_id"];

  lines = JsonLines(run({"--json", "history"}).out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["kind"], "undo");
  EXPECT_EQ(lines[0]["operation"], "limit");
  EXPECT_EQ(lines[0]["reverts"], limitJournal);
  EXPECT_EQ(lines[0]["reverts_id"], limitId);
  EXPECT_EQ(lines[0]["id"], undoId) << "the undo's summary names its own journal";
  EXPECT_EQ(lines[1]["partly_undone"], true);
  EXPECT_EQ(lines[1]["undone"], false) << "a record is pending";
  EXPECT_EQ(lines[1]["records_pending"], 1);
  EXPECT_EQ(lines[2]["undone"], false);
  EXPECT_EQ(lines[2]["records_pending"], 12);
  EXPECT_EQ(lines[0]["records_pending"], nullptr);
  EXPECT_EQ(lines[1]["file_replaced"], false);
  // What `undo ID` can take back, as undo itself decides: not an undo; a pass not yet undone,
  // or partly, whose pending records it tries again.
  EXPECT_EQ(lines[0]["undoable"], false);
  EXPECT_EQ(lines[1]["undoable"], true);
  EXPECT_EQ(lines[2]["undoable"], true);
  EXPECT_EQ(lines[3]["journals"], 3);
  const Outcome again = run({"--json", "-q", "undo", lines[1]["id"]});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(JsonLines(again.out).back()["restored"], 0) << again.out;
  EXPECT_EQ(JsonLines(again.out).back()["changed_since"], 1) << again.out;
  EXPECT_NE(again.err.find("partly undone"), std::string::npos) << again.err;

  // Taken back partly (record 1 was changed since), the add stays undoable; once undone in
  // full it is not, and over a users file grown since, no pass is.
  const Outcome add = run({"-q", "undo", lines[2]["id"]});
  EXPECT_NE(add.err.find("partly undone"), std::string::npos) << add.err;
  lines = JsonLines(run({"--json", "history"}).out);
  ASSERT_EQ(lines.size(), 5u) << "the undo that restored nothing kept no journal";
  EXPECT_EQ(lines[3]["partly_undone"], true);
  EXPECT_EQ(lines[3]["undoable"], true);
  bytes = ReadFileBytes(bbs.UsersFile());
  bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + RecordSize);
  WriteBytes(bbs.UsersFile(), bytes);
  lines = JsonLines(run({"--json", "history"}).out);
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i]["undoable"], false) << lines[i];
}

// ---------------------------------------------------------------------------------------------
// stats

// A user file of the sample's first record repeated with these credits, then tail bytes of a
// partial record.
void WriteUsers(const std::string& path, const Bytes& sample,
                const std::vector<std::int32_t>& credits, std::size_t tail) {
  Bytes bytes;
  for (const std::int32_t credit : credits) {
    bytes.insert(bytes.end(), sample.begin(), sample.begin() + RecordSize);
    // The record just appended begins RecordSize bytes before the end. Its other fields stay as in
    // the sample, so the credit is all that differs between users.
    SetCredit(&bytes[bytes.size() - RecordSize], credit);
  }
  // The tail must be shorter than RecordSize, or the zeros would make up a further whole record
  // and be counted as a user with credit 0.
  bytes.insert(bytes.end(), tail, 0);
  WriteBytes(path, bytes);
}

std::string Bands(const std::array<int, 8>& counts) {
  // Both edges of a band belong to it, and the next band starts one higher, so the eight cover the
  // 32-bit range without gap or overlap: 20000 counts in the sixth and 20001 in the seventh.
  const char* edges[] = {"-2147483648\t0", "1\t9",         "10\t99",          "100\t999",
                         "1000\t9999",     "10000\t20000", "20001\t99999", "100000\t2147483647"};
  std::string text;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    text += "Band\t" + std::string(edges[i]) + "\t" + std::to_string(counts[i]) + "\n";
  }
  return text;
}

TEST(Stats, TsvAndJsonOfSmallFiles) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const Bytes sample = ReadFileBytes(bbs.UsersFile());
  const struct {
    const char* what;
    std::vector<std::int32_t> credits;
    std::size_t tail;
    std::string tsv;
    json summary;
  } cases[] = {
      {"empty file", {}, 0,
       "Users\t0\nSum\t0\nMinimum\t\nMedian\t\nMaximum\t\n0 or below\t0\nAbove 20000\t0\n" +
           Bands({0, 0, 0, 0, 0, 0, 0, 0}),
       {{"users", 0}, {"sum", 0}, {"minimum", nullptr}, {"median", nullptr},
        {"maximum", nullptr}, {"zero_or_below", 0}, {"above_20000", 0}}},
      {"one user", {250}, 0,
       "Users\t1\nSum\t250\nMinimum\t250\nMedian\t250\nMaximum\t250\n0 or below\t0\n"
       "Above 20000\t0\n" + Bands({0, 0, 0, 1, 0, 0, 0, 0}),
       {{"users", 1}, {"sum", 250}, {"minimum", 250}, {"median", 250}, {"maximum", 250},
        {"zero_or_below", 0}, {"above_20000", 0}}},
      {"even count, negatives and the field's extremes, a partial tail",
       {-2147483647 - 1, -5, 0, 20000, 20001, 2147483647}, 100,
       "Users\t6\nSum\t39995\nMinimum\t-2147483648\nMedian\t10000\nMaximum\t2147483647\n"
       "0 or below\t3\nAbove 20000\t2\n" + Bands({3, 0, 0, 0, 0, 1, 1, 1}),
       {{"users", 6}, {"sum", 39995}, {"minimum", -2147483647 - 1}, {"median", 10000},
        {"maximum", 2147483647}, {"zero_or_below", 3}, {"above_20000", 2}}},
      {"a median of one half", {-1, 2}, 0,
       "Users\t2\nSum\t1\nMinimum\t-1\nMedian\t0.5\nMaximum\t2\n0 or below\t1\nAbove 20000\t0\n" +
           Bands({1, 1, 0, 0, 0, 0, 0, 0}),
       {{"users", 2}, {"sum", 1}, {"minimum", -1}, {"median", 0.5}, {"maximum", 2},
        {"zero_or_below", 1}, {"above_20000", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteUsers(bbs.UsersFile(), sample, c.credits, c.tail);
    const Bytes before = ReadFileBytes(bbs.UsersFile());
    struct stat st0 {};
    ASSERT_EQ(stat(bbs.UsersFile().c_str(), &st0), 0);

    const Outcome tsv = RunCli(bbs.Ra(), {"stats"});
    EXPECT_EQ(tsv.code, 0) << tsv.err;
    // A note about the file goes to standard error: the data lines stay key, tab, value.
    const std::string note = c.tail == 0 ? std::string()
                                         : "usercredit: " + bbs.UsersFile() +
                                               " ends in a partial record of " +
                                               std::to_string(c.tail) + " bytes, not counted\n";
    EXPECT_EQ(tsv.err, note);
    EXPECT_EQ(tsv.out, c.tsv);

    const Outcome js = RunCli(bbs.Ra(), {"stats", "--json"});
    EXPECT_EQ(js.code, 0) << js.err;
    EXPECT_EQ(js.err, note);
    const std::vector<json> lines = JsonLines(js.out);
    ASSERT_EQ(lines.size(), 9u) << js.out;
    std::int64_t banded = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(lines[i]["type"], "band");
      banded += lines[i]["users"].get<std::int64_t>();
    }
    EXPECT_EQ(banded, static_cast<std::int64_t>(c.credits.size()));
    json summary = c.summary;
    summary["partial_tail_bytes"] = c.tail;
    json got = lines[8];
    EXPECT_EQ(got["type"], "summary");
    got.erase("type");
    EXPECT_EQ(got, summary);

    EXPECT_EQ(ReadFileBytes(bbs.UsersFile()), before);
    struct stat st1 {};
    ASSERT_EQ(stat(bbs.UsersFile().c_str(), &st1), 0);
    EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec) << "stats wrote to the file";
    EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec) << "stats wrote to the file";
  }
}

// A shared lock is all stats takes: it runs while another program reads the file under a
// read lock (where a pass would say the file is in use), and keeps no journal.
TEST(Stats, RunsBesideAReaderAndKeepsNoJournal) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  // The lock below belongs to this open file description. Close-on-exec keeps the programs started
  // here from inheriting it, so they meet the lock as strangers.
  const int holder = ::open(bbs.UsersFile().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The zeros matter: start 0 and length 0 lock the whole file, and this kind of lock is refused
  // with EINVAL unless l_pid is 0.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
  const Outcome stats = RunCli(bbs.Ra(), {"stats"});
  EXPECT_EQ(stats.code, 0) << stats.err;
  EXPECT_NE(stats.out.find("Users\t12\n"), std::string::npos) << stats.out;
  const Outcome pass = RunCli(bbs.Ra(), {"-q", "add", "1"});
  EXPECT_EQ(pass.code, 1) << "the reader's lock should hold a pass off: " << pass.out;
  ::close(holder);
  // Counted in the folder: the scratch state folder is the whole test program's.
  const std::filesystem::path journals =
      std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "usercredit";
  // A folder that cannot be opened sets the error and counts as 0 instead of throwing.
  const auto count = [&journals] {
    std::error_code error;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(journals, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      ++n;
    }
    return n;
  };
  // Counted after the first stats run and the refused pass, so the JSON run below is the one thing
  // that could change the number.
  const std::size_t kept = count();
  EXPECT_EQ(RunCli(bbs.Ra(), {"stats", "--json"}).code, 0);
  EXPECT_EQ(count(), kept) << "stats kept a journal";
}

// The median comes from histograms, not from every credit kept: the program's peak memory
// over a million records (a sparse file, a gigabyte that takes no room) is the one it has
// over a thousand. Keeping the credits would add 4 MB, and far more over a bigger file.
TEST(Stats, PeakMemoryDoesNotGrowWithTheFile) {
  SampleBbs bbs(1000);
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  const Outcome small = RunCli(bbs.Ra(), {"stats"});
  ASSERT_EQ(small.code, 0) << small.err;
  ASSERT_NE(small.out.find("Users\t1000\n"), std::string::npos) << small.out;

  constexpr std::int64_t records = 1 << 20;
  ASSERT_EQ(::truncate(bbs.UsersFile().c_str(), records * static_cast<off_t>(RecordSize)), 0);
  const Outcome large = RunCli(bbs.Ra(), {"stats"});
  ASSERT_EQ(large.code, 0) << large.err;
  EXPECT_NE(large.out.find("Users\t" + std::to_string(records) + "\n"), std::string::npos)
      << large.out;
  // The records past the thousandth hold 0: they are the median.
  EXPECT_NE(large.out.find("Median\t0\n"), std::string::npos) << large.out;
  EXPECT_GT(small.peakKiB, 0);
  EXPECT_LT(large.peakKiB - small.peakKiB, 1024)
      << "peak memory grew from " << small.peakKiB << " KiB at 1000 records to "
      << large.peakKiB << " KiB at " << records;
}

// At a terminal: sentences and a bar per band, the fullest band the longest bar, the chart as
// wide as the terminal leaves room for (its last column free) at any width.
TEST(Stats, BarChartOnATerminal) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.Ok()) << bbs.Error();
  // label (14) + 2 + bar + 2 + count (1) = cols - 1.
  for (const int cols : {80, 132, 40}) {
    SCOPED_TRACE(std::to_string(cols) + " columns");
    Terminal t;
    Options options = ProgramOptions(bbs.Ra());
    options.argv.push_back("stats");
    options.cols = cols;
    ASSERT_TRUE(t.Start(options)) << t.Error();
    const std::optional<ExitStatus> status = t.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited && status->code == 0) << status->ToString();
    // Rows from 1.
    EXPECT_EQ(t.Row(1), "12 users, credits summing to 153954");
    EXPECT_EQ(t.Row(2), "minimum -2000, median 3, maximum 99999");
    EXPECT_EQ(t.Row(3), "5 with 0 or less, 2 above 20000");
    const std::size_t bar = static_cast<std::size_t>(cols - 1 - 14 - 4 - 1);
    const std::size_t two = (2 * bar * 2 + 5) / 10;  // 2 users of the fullest band's 5, rounded
    EXPECT_EQ(t.Row(5), "     0 or less  " + std::string(bar, '#') + "  5");
    EXPECT_EQ(t.Row(6), "        1 to 9  " + std::string(two, '#') + std::string(bar - two, ' ') +
                            "  2");
    EXPECT_EQ(t.Row(7), "      10 to 99  " + std::string(bar, ' ') + "  0");
    for (int row = 1; row <= t.Rows(); ++row) {
      EXPECT_LT(t.Row(row).size(), static_cast<std::size_t>(cols)) << "row " << row;
    }
  }
}

}  // namespace
}  // namespace e2e
