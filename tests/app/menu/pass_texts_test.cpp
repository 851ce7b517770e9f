// The menu's texts of a pass: the listing window's lines and feed, and the message boxes.
#include "app/menu/pass_screen.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/pass/pass_text.h"
#include "app/text/message_text.h"
#include "pass_fixture.h"
#include "screen/cells.h"
#include "screen/console.h"

namespace {

using app::PassFaultKind;
using app::UserRecord;
using pass_fixture::FixtureRecord;
using pass_fixture::Joined;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// ---------------------------------------------------------------------------------------------
// Texts of the listing and the boxes.

TEST(CreditPassTexts, ListingLines) {
  EXPECT_EQ(app::ScanningText, "Scanning user file ...");
  EXPECT_EQ(app::PressKeyText, "Press a key to continue");
  // The line is 16 dashes, the number in brackets and at most 14 dashes. Up to 99999 that stays
  // within 37 columns (16 + 7 + 14); 100000 leaves room for 13 dashes, and the 19 digits of the
  // largest 64-bit number leave none (16 + 21 = 37).
  const struct {
    std::int64_t number;
    const char* line;
  } headers[] = {
      {1, "----------------[1]--------------"},
      {7, "----------------[7]--------------"},
      {40000, "----------------[40000]--------------"},
      {99999, "----------------[99999]--------------"},
      // From six digits the trailing dashes give way: the header stays one 37-column line.
      {100000, "----------------[100000]-------------"},
      {1234567, "----------------[1234567]------------"},
      {std::numeric_limits<std::int64_t>::max(), "----------------[9223372036854775807]"},
  };
  for (const auto& h : headers) EXPECT_EQ(app::BlockHeaderLine(h.number), h.line) << h.number;
  // The extremes of the 32-bit range are included because the lowest value has no positive
  // counterpart: a formatter that negated it before printing the digits would overflow.
  const struct {
    std::int32_t credit;
    const char* line;
  } credits[] = {
      {0, "Credit: 0"}, {7, "Credit: 7"}, {-100, "Credit: -100"},
      {kMax, "Credit: 2147483647"}, {kMin, "Credit: -2147483648"},
  };
  for (const auto& c : credits) EXPECT_EQ(app::CreditLine(c.credit), c.line) << c.credit;
}

// The listing window as the pass keeps it: however many blocks are kept back and wherever the
// feed is flushed, the window and its cursor end up cell for cell as if every block had been
// written, headers that fill the width (five and six digits) and over-long damaged names included.
TEST(CreditPassListing, FeedLeavesTheWindowAsWritingEveryBlockWould) {
  // A block is four lines, so four blocks fill the 16 rows, and "Scanning user file ..." above
  // them decides whether the window scrolls. Lines are not always rows: a name of 255 characters
  // wraps over seven rows of 37 columns, which makes its block ten rows high.
  const struct {
    const char* what;
    std::int64_t firstNumber;
    int count;
    int flushEvery;  // 0: only at the end
    std::string name;
  } cases[] = {
      {"nothing listed", 1, 0, 0, "A"},
      {"one block", 1, 1, 0, "ANN"},
      {"fewer blocks than the window holds", 1, 3, 0, "ANN"},
      {"exactly a window", 1, 4, 0, ""},
      {"one block more than a window", 1, 5, 0, "B"},
      {"many, flushed after each", 1, 17, 1, "CAROL"},
      {"many, flushed every seven", 1, 40, 7, std::string(app::NameCapacity, 'N')},
      {"into five digits", 9990, 20, 3, "D"},
      {"into six digits", 99995, 20, 0, "E"},
      {"damaged names of 255 characters", 5, 9, 2, std::string(255, 'Z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One grid receives the blocks directly and serves as the reference; the other is written
    // through the feed. Both need the same window and first line, or the comparison would fail
    // before any block is listed.
    screen::CellGrid direct(80, 25), fed(80, 25);
    screen::Console written(direct), kept(fed);
    for (screen::Console* console : {&written, &kept}) {
      console->setWindow(23, 5, 59, 20);
      console->clear();
      console->write(app::ScanningText);
      console->lineBreak();
    }
    auto writeLine = [](screen::Console& console, std::string_view line) {
      console.write(line);
      console.lineBreak();
    };
    // 16 is the height of the window set above (rows 5 to 20). If the window changes, this number
    // has to change with it.
    app::ListingFeed feed(16, [&](std::string_view line) { writeLine(kept, line); });
    // The cursors are compared as well as the cells, since a cursor left on another row would put
    // the next block in the wrong place even though the screens look alike. Both consoles are
    // settled first so that they are compared in the same state.
    auto same = [&] {
      written.settle();
      kept.settle();
      return direct == fed && written.cursorCol() == kept.cursorCol() &&
             written.cursorRow() == kept.cursorRow();
    };
    for (int i = 0; i < c.count; ++i) {
      const std::int64_t number = c.firstNumber + i;
      UserRecord record = FixtureRecord(static_cast<std::size_t>(i), "", -i);
      // Length byte and characters are set by hand so that the name can overrun its field. At 255
      // characters it covers bytes 1 to 255 of the record; the credit must lie beyond them,
      // because the reference side prints -i itself while the feed is given just the record.
      record[0] = static_cast<std::uint8_t>(c.name.size());
      std::copy(c.name.begin(), c.name.end(), record.begin() + 1);
      writeLine(written, app::BlockHeaderLine(number));
      writeLine(written, app::UserName(record));
      writeLine(written, app::CreditLine(-i));
      writeLine(written, "");
      // The record dies at the end of this iteration but may not be flushed until many blocks
      // later, so the feed must not hold on to a reference to it.
      feed.Listed(number, record);
      // With 40 blocks and a flush every seven, this fires after blocks 7, 14, 21, 28 and 35; the
      // last five are left to the flush after the loop.
      if (c.flushEvery > 0 && (i + 1) % c.flushEvery == 0) {
        feed.Flush();
        EXPECT_TRUE(same()) << "after record " << number;
      }
    }
    feed.Flush();
    EXPECT_TRUE(same());
    feed.Flush();
    EXPECT_TRUE(same()) << "a second flush writes nothing";
  }
}

// Splits a box's text at '|', its line break. Empty lines are kept: "a||b" gives "a", "" and "b",
// and an empty text gives one empty line.
std::vector<std::string> BoxLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    lines.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return lines;
    start = bar + 1;
  }
}

// The boxes of a pass name the file; a reason that fits on a line is never broken.
TEST(CreditPassTexts, BoxesNameTheFileAndKeepTheReasonOnOneLine) {
  const std::string file = "\"C:\\RA\\USERS.BBS\" (/srv/bbs/remote-access/msgbase/USERS.BBS)";
  const auto joined = Joined;
  // The whole line must equal the reason, so a reason that is broken, or that shares its line with
  // other words, does not count. The file's name is looked for in the joined text instead, as it
  // may run over several lines.
  auto hasLine = [](const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = BoxLines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  const app::BoxText open = app::OpenFailureBox(file, "Too many open files");
  EXPECT_NE(joined(open.text).find(file), std::string::npos) << open.text;
  EXPECT_TRUE(hasLine(open.text, "Too many open files")) << open.text;
  for (const PassFaultKind kind :
       {PassFaultKind::Read, PassFaultKind::Write, PassFaultKind::Observer,
        PassFaultKind::ObserverSync, PassFaultKind::Sync, PassFaultKind::Close}) {
    const app::BoxText box = app::FaultBox({kind, 123456, EMFILE, 0}, "Too many open files", file);
    EXPECT_NE(joined(box.text).find(file), std::string::npos) << box.text;
    EXPECT_TRUE(hasLine(box.text, "Too many open files")) << box.text;
  }
  const app::BoxText inUse = app::InUseBox(file);
  // Equality, not a search: apart from its line breaks the box may add nothing to the shared
  // message and drop nothing from it.
  EXPECT_EQ(joined(inUse.text), app::UsersFileInUseText(file));
  EXPECT_NE(inUse.text.find("in use by another program"), std::string::npos);
  const app::BoxText replaced = app::ReplacedBox(file, 12124);
  EXPECT_EQ(joined(replaced.text), app::UsersFileReplacedText(file, 12124));
  EXPECT_NE(joined(replaced.text).find("was replaced"), std::string::npos) << replaced.text;
  EXPECT_NE(joined(replaced.text).find("12124 records had been rewritten in the old file"),
            std::string::npos)
      << replaced.text;
  EXPECT_NE(joined(replaced.text).find("the new file was not changed"), std::string::npos);
  EXPECT_NE(app::UsersFileReplacedText(file, 1).find("1 record had"), std::string::npos);
}

TEST(CreditPassTexts, BoxesCarryTheirNumbersAndCannotBeReshapedByAFileName) {
  const app::BoxText clamped = app::ClampedBox(2);
  EXPECT_NE(clamped.text.find("2 credits"), std::string::npos) << clamped.text;
  // The blank after "credit" matters: without it "1 credits" would pass too.
  EXPECT_NE(app::ClampedBox(1).text.find("1 credit "), std::string::npos);

  const app::BoxText tail = app::PartialTailBox(300);
  EXPECT_NE(tail.text.find("partial record of 300 bytes"), std::string::npos) << tail.text;
  EXPECT_NE(tail.text.find("unchanged"), std::string::npos) << tail.text;

  EXPECT_FALSE(app::NoAmountBox().text.empty());

  // A path holding the box mark-up characters must not split lines or toggle colours.
  const app::BoxText open = app::OpenFailureBox("\"C:\\A|B~C\\USERS.BBS\": Permission denied");
  EXPECT_EQ(open.text.find('~'), std::string::npos) << open.text;
  // A search for '|' alone would not do here, because the box's own line breaks are bars; what
  // must not survive is the bar from the path.
  EXPECT_EQ(open.text.find("A|B"), std::string::npos) << open.text;
  EXPECT_NE(open.text.find("Permission denied"), std::string::npos) << open.text;

  for (const app::BoxText& box : {clamped, tail, open, app::NoAmountBox(),
                                  app::FaultBox({PassFaultKind::Write, 9, EIO, 0}, "x", "F")}) {
    EXPECT_FALSE(box.title.empty()) << box.text;
    // Measures the stretches between bars. The last one has no bar after it and ends at the end of
    // the text, so it is checked before the loop is left; a line of exactly the permitted width
    // passes.
    std::size_t start = 0;
    for (;;) {
      const std::size_t bar = box.text.find('|', start);
      const std::size_t end = bar == std::string::npos ? box.text.size() : bar;
      EXPECT_LE(end - start, app::MessageLineWidth) << "a line too wide for the box: " << box.text;
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
}

}  // namespace

