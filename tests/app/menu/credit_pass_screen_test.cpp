// The operator's side of a credit pass, run in-process over the kit's screen model: keys come
// from an input source that looks at the screen first, and the file's system calls are
// watched so the listing can be seen at the moment the last record has been written.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/bbs/bbs_config.h"
#include "app/bbs/config_record.h"
#include "app/bbs/user_record.h"
#include "app/journal/journal.h"
#include "app/menu/config_screen.h"
#include "app/menu/pass_screen.h"
#include "app/menu/screen_frame.h"
#include "app/pass/walk.h"
#include "pass_fixture.h"
#include "scratch_tree.h"
#include "screen/console.h"
#include "screen/kit.h"
#include "screen/terminal.h"
#include "users_folder_config.h"

namespace {

using app::CreditOperation;
using app::UserRecord;
using screen::CellGrid;

std::string RowText(const CellGrid& grid, int row, int col1, int col2) {
  std::string text;
  for (int col = col1; col <= col2; ++col) text += static_cast<char>(grid.at(col - 1, row - 1).ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Rows 5-20 of the listing window, trailing blanks trimmed.
std::vector<std::string> ListingRows(const CellGrid& grid) {
  std::vector<std::string> rows;
  for (int row = 5; row <= 20; ++row) rows.push_back(RowText(grid, row, 23, 59));
  return rows;
}

std::string Dump(const CellGrid& grid) {
  std::string out;
  for (int row = 1; row <= grid.rows(); ++row) {
    out += RowText(grid, row, 1, grid.cols());
    out += '\n';
  }
  return out;
}

// The words on the screen in reading order, as one line: the backdrop, frame characters and
// line ends become blanks and runs of blanks one, so a box's text reads as the text it was
// given however the box broke its lines.
std::string ScreenWords(const CellGrid& grid) {
  std::string words;
  for (int row = 1; row <= grid.rows(); ++row) {
    for (int col = 1; col <= grid.cols(); ++col) {
      const auto ch = grid.at(col - 1, row - 1).ch;
      const char c = ch == '#' || ch >= 0x80 ? ' ' : static_cast<char>(ch);
      if (c != ' ' || (!words.empty() && words.back() != ' ')) words += c;
    }
    if (!words.empty() && words.back() != ' ') words += ' ';
  }
  return words;
}

// What the screen holds before a pass: something unmistakable in every cell.
void PaintBackdrop() {
  screen::OutputWindow(1, 1, 80, 25);
  screen::FillScreen(0x5A, '#');
}

// Cells outside columns 21-60, rows 4-21 equal to the backdrop.
bool OutsideBoxUntouched(const CellGrid& grid, std::string& where) {
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (col >= 21 && col <= 60 && row >= 4 && row <= 21) continue;
      const screen::Cell cell = grid.at(col - 1, row - 1);
      if (cell.ch != '#' || cell.attr != 0x5A) {
        where = "col " + std::to_string(col) + " row " + std::to_string(row);
        return false;
      }
    }
  }
  return true;
}

CellGrid FrameOnly() {
  PaintBackdrop();
  app::DrawScreenFrame();
  return screen::VisibleScreen();
}

class WatchingIo final : public app::RecordIo {
 public:
  app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                         std::uint64_t offset) override {
    if (failWriteAt && *failWriteAt >= offset && *failWriteAt < offset + size) return {0, EIO};
    return RecordIo::WriteAt(fd, buffer, size, offset);
  }
  app::IoOutcome SyncData(int fd) override {
    atSync = screen::VisibleScreen();
    return RecordIo::SyncData(fd);
  }
  std::optional<std::uint64_t> failWriteAt;
  std::optional<CellGrid> atSync;
};

class CreditPassScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.dir("MSGBASE");
    UseUsersFolder(tree_.path("MSGBASE"));
    PaintBackdrop();
    // Every wait for a key or a box's dismissal lands here: the screen is kept and Enter given.
    screen::SetInputSource([this] {
      seen_.push_back(screen::VisibleScreen());
      return screen::InputEvent{screen::KeyEnter, {}};
    });
  }
  void TearDown() override {
    screen::SetInputSource({});
    app::SetBbsConfig({});
    screen::OutputWindow(1, 1, 80, 25);
  }

  std::string UsersFile() const { return tree_.path("MSGBASE/USERS.BBS"); }

  void WriteUsers(const std::vector<UserRecord>& records, const std::vector<std::uint8_t>& tail = {}) {
    std::vector<std::uint8_t> bytes;
    for (const UserRecord& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    tree_.file("MSGBASE/USERS.BBS", bytes);
  }

  static UserRecord Record(const std::string& name, std::int32_t credit) {
    UserRecord r{};
    app::SetUserName(r, name);
    app::SetUserCredit(r, credit);
    return r;
  }

  std::vector<std::int32_t> Credits() const { return pass_fixture::CreditsInFile(UsersFile()); }

  apptest::ScratchTree tree_;
  std::vector<CellGrid> seen_;  // the screen at each wait for input, in order
};

TEST_F(CreditPassScreen, ListingSummaryKeyWaitAndFrame) {
  WriteUsers({Record("Ann", -100), Record("", 0), Record("Bob \x1b[2J\x07", 7)});
  WatchingIo io;
  app::CreditPass({CreditOperation::Add, 250}, io);
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{150, 250, 257}));

  // When the last record has been written: the listing, in the box cleared to the console
  // attribute, and nothing outside the box touched.
  ASSERT_TRUE(io.atSync.has_value());
  const CellGrid& listing = *io.atSync;
  const std::vector<std::string> want = {
      "Scanning user file ...",
      "----------------[1]--------------", "Ann", "Credit: -100", "",
      "----------------[2]--------------", "", "Credit: 0", "",
      "----------------[3]--------------", "Bob \x1b[2J\x07", "Credit: 7", "",
      "", "", ""};
  EXPECT_EQ(ListingRows(listing), want) << Dump(listing);
  std::string where;
  EXPECT_TRUE(OutsideBoxUntouched(listing, where)) << where << "\n" << Dump(listing);
  for (int row = 4; row <= 21; ++row) {
    for (int col = 21; col <= 60; ++col) {
      EXPECT_EQ(listing.at(col - 1, row - 1).attr, 0x07) << "col " << col << " row " << row;
    }
  }

  // The key wait: summary, an empty line and the prompt in the cleared window; one wait only.
  ASSERT_EQ(seen_.size(), 1u);
  const std::vector<std::string> summary = {"3 Total users", "", "Press a key to continue",
                                            "", "", "", "", "", "", "", "", "", "", "", "", ""};
  EXPECT_EQ(ListingRows(seen_[0]), summary) << Dump(seen_[0]);

  // Afterwards the window is cleared and the frame repainted over everything.
  const CellGrid after = screen::VisibleScreen();
  // The console's window stays the listing window, its cursor at the top-left.
  screen::Write("X");
  EXPECT_EQ(screen::BaseScreen().at(22, 4).ch, 'X');
  EXPECT_TRUE(after == FrameOnly()) << Dump(after);
}

TEST_F(CreditPassScreen, LongListingScrollsWithinTheWindow) {
  std::vector<UserRecord> records;
  for (int i = 1; i <= 10; ++i) {
    records.push_back(Record(i == 4 ? std::string(35, 'W') : "U" + std::to_string(i), i));
  }
  WriteUsers(records);
  WatchingIo io;
  app::CreditPass({CreditOperation::Limit, 0}, io);
  ASSERT_TRUE(io.atSync.has_value());
  // 41 lines went through a 16-row window: the last 15 remain above the cursor's empty row.
  const std::vector<std::string> rows = ListingRows(*io.atSync);
  EXPECT_EQ(rows[0], "U7") << Dump(*io.atSync);
  EXPECT_EQ(rows[1], "Credit: 7");
  EXPECT_EQ(rows[11], "----------------[10]--------------") << Dump(*io.atSync);
  EXPECT_EQ(rows[12], "U10");
  EXPECT_EQ(rows[13], "Credit: 10");
  EXPECT_EQ(rows[14], "");
  EXPECT_EQ(rows[15], "");
  std::string where;
  EXPECT_TRUE(OutsideBoxUntouched(*io.atSync, where)) << where << "\n" << Dump(*io.atSync);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(ListingRows(seen_[0])[0], "10 Total users");
  EXPECT_EQ(ListingRows(seen_[0])[1], "10 Users had credit reduced");
}

TEST_F(CreditPassScreen, ANameWiderThanTheWindowWrapsAfterColumn59) {
  // 40 characters, more than the field's 35 but what its length byte may claim: 37 fit in
  // columns 23-59, the last three go on to the next row, and column 60 (the box's right
  // margin) stays blank on every row.
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  UserRecord wide = Record("", 5);
  wide[app::NameOffset] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), wide.begin() + app::NameOffset + 1);
  WriteUsers({wide});
  WatchingIo io;
  app::CreditPass({CreditOperation::Add, 1}, io);
  ASSERT_TRUE(io.atSync.has_value());
  const CellGrid& listing = *io.atSync;
  const std::vector<std::string> rows = ListingRows(listing);
  EXPECT_EQ(rows[1], "----------------[1]--------------") << Dump(listing);
  EXPECT_EQ(rows[2], name.substr(0, 37)) << Dump(listing);
  EXPECT_EQ(rows[3], "bcd") << Dump(listing);
  EXPECT_EQ(rows[4], "Credit: 5") << Dump(listing);
  for (int row = 4; row <= 21; ++row) {
    for (int col : {21, 22, 60}) {
      EXPECT_EQ(listing.at(col - 1, row - 1), (screen::Cell{' ', 0x07}))
          << "margin col " << col << " row " << row << "\n" << Dump(listing);
    }
  }
  std::string where;
  EXPECT_TRUE(OutsideBoxUntouched(listing, where)) << where << "\n" << Dump(listing);
}

TEST_F(CreditPassScreen, FixZeroSummaryKeepsItsTrailingBlank) {
  WriteUsers({Record("A", 0), Record("B", 5), Record("C", -5)});
  app::CreditPass({CreditOperation::FixZero, 0});
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(RowText(seen_[0], 5, 23, 59), "3 Total users");
  // (Its trailing blank cannot show on a blank window; SummaryLines' own test holds it.)
  EXPECT_EQ(RowText(seen_[0], 6, 23, 59), "2 Users with less than 1 credit");
  EXPECT_EQ(RowText(seen_[0], 7, 23, 59), "1 Users with credit balance");
  EXPECT_EQ(RowText(seen_[0], 9, 23, 59), "Press a key to continue");
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{1, 5, 1}));
}

TEST_F(CreditPassScreen, ClampedCreditsAndPartialTailAreToldAfterTheKeyWait) {
  WriteUsers({Record("Rich", 2147483600), Record("Poor", 10)}, {9, 8, 7, 6, 5});
  app::CreditPass({CreditOperation::Add, 250});
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{2147483647, 260}));
  EXPECT_EQ(std::filesystem::file_size(UsersFile()), 2 * app::UserRecordSize + 5);
  ASSERT_EQ(seen_.size(), 3u) << "key wait, then two boxes";
  EXPECT_EQ(RowText(seen_[0], 7, 23, 59), "Press a key to continue");
  const std::string clampBox = Dump(seen_[1]);
  EXPECT_NE(clampBox.find("1 credit"), std::string::npos) << clampBox;
  const std::string tailBox = Dump(seen_[2]);
  EXPECT_NE(tailBox.find("5 bytes"), std::string::npos) << tailBox;
  EXPECT_TRUE(screen::VisibleScreen() == FrameOnly());
}

TEST_F(CreditPassScreen, FailedWriteShowsTheRecordAndReasonInsteadOfTheSummary) {
  WriteUsers({Record("A", 1), Record("B", 2), Record("C", 3)});
  WatchingIo io;
  io.failWriteAt = app::UserRecordSize;  // record 2
  app::CreditPass({CreditOperation::Subtract, 1}, io);
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{0, 2, 3}));
  ASSERT_EQ(seen_.size(), 1u) << "the fault box only: no key wait";
  const std::string box = Dump(seen_[0]);
  EXPECT_NE(box.find("Record 2"), std::string::npos) << box;
  EXPECT_NE(box.find("Input/output error"), std::string::npos) << box;
  EXPECT_EQ(box.find("Total users"), std::string::npos) << box;
  EXPECT_TRUE(screen::VisibleScreen() == FrameOnly());
}

TEST_F(CreditPassScreen, FaultBoxNamesTheFile) {
  WriteUsers({Record("A", 1), Record("B", 2)});
  WatchingIo io;
  io.failWriteAt = 0;
  app::CreditPass({CreditOperation::Add, 1}, io);
  ASSERT_EQ(seen_.size(), 1u);
  const std::string box = ScreenWords(seen_[0]);
  EXPECT_NE(box.find("Record 1 of the user file \"" + tree_.path("MSGBASE") + "/USERS.BBS\" (" +
                     UsersFile() + ") could not be written: Input/output error The pass"),
            std::string::npos)
      << box;
}

// Another program renames a new USERS.BBS over the old one during the pass: instead of the
// summary a box says so, with the count that went into the old file, and the new file is
// left byte for byte as it was.
TEST_F(CreditPassScreen, ReplacedFileIsToldInsteadOfTheSummary) {
  std::vector<UserRecord> records;
  for (int i = 0; i < 40 * static_cast<int>(app::BlockRecords); ++i) records.push_back(Record("U", 5));
  WriteUsers(records);
  const std::vector<std::uint8_t> replacement = {1, 2, 3, 4, 5};
  tree_.file("MSGBASE/USERS.NEW", replacement);
  class Replacing final : public app::RecordIo {
   public:
    Replacing(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
    bool renamed_ = false;
    app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
      // At the second block's read, whatever the pass's block size.
      if (offset > 0 && !renamed_) {
        renamed_ = true;
        EXPECT_EQ(std::rename(from_.c_str(), to_.c_str()), 0);
      }
      ::usleep(2000);  // slow reads: the pass lasts well beyond the rename
      return RecordIo::ReadAt(fd, buffer, size, offset);
    }

   private:
    std::string from_, to_;
  } io(tree_.path("MSGBASE/USERS.NEW"), UsersFile());
  app::CreditPass({CreditOperation::Add, 1}, io);
  ASSERT_EQ(seen_.size(), 1u) << "the box only: no key wait";
  const std::string box = ScreenWords(seen_[0]);
  EXPECT_NE(box.find("USERS.BBS) was replaced by another file during the pass."),
            std::string::npos)
      << box;
  EXPECT_NE(box.find("the new file was not changed"), std::string::npos) << box;
  EXPECT_NE(box.find("records had been rewritten in the old"), std::string::npos) << box;
  EXPECT_EQ(box.find("Total users"), std::string::npos) << box;
  std::ifstream in(UsersFile(), std::ios::binary);
  const std::vector<std::uint8_t> now{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
  EXPECT_EQ(now, replacement);
  EXPECT_TRUE(screen::VisibleScreen() == FrameOnly());
}

// A slow disk (every write takes 40 ms): every frame the terminal would get during the pass
// is a whole state of the listing, "Scanning user file ..." alone before the first read, then
// the listing up to the end of a block, never a block's header without its name and credit;
// and the blocks show while they are written.
TEST_F(CreditPassScreen, EveryFrameOfASlowPassIsAWholeStateOfTheListing) {
  constexpr int Block = static_cast<int>(app::BlockRecords);
  constexpr int Users = 3 * Block + 10;
  std::vector<UserRecord> records;
  for (int i = 1; i <= Users; ++i) records.push_back(Record("User " + std::to_string(i), i));
  WriteUsers(records);

  class SlowIo final : public app::RecordIo {
   public:
    explicit SlowIo(const std::vector<CellGrid>& frames) : frames_(frames) {}
    app::IoOutcome ReadAt(int fd, void* buffer, std::size_t size,
                          std::uint64_t offset) override {
      if (!framesAtFirstRead) framesAtFirstRead = frames_.size();
      return RecordIo::ReadAt(fd, buffer, size, offset);
    }
    app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                           std::uint64_t offset) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      return RecordIo::WriteAt(fd, buffer, size, offset);
    }
    // The walk's last step: what the screen shows after it (the summary) is no listing.
    app::IoOutcome SyncData(int fd) override {
      if (!framesAtSync) framesAtSync = frames_.size();
      return RecordIo::SyncData(fd);
    }
    std::optional<std::size_t> framesAtFirstRead;
    std::optional<std::size_t> framesAtSync;

   private:
    const std::vector<CellGrid>& frames_;
  };

  // The window after "Scanning user file ..." and the listing of records 1 to k.
  auto state = [](int k) {
    CellGrid grid(80, 25);
    screen::Console console(grid);
    console.setWindow(23, 5, 59, 20);
    console.clear();
    auto line = [&](std::string_view text) {
      console.write(text);
      console.lineBreak();
    };
    line(app::ScanningText);
    for (int n = 1; n <= k; ++n) {
      line(app::BlockHeaderLine(n));
      line("User " + std::to_string(n));
      line(app::CreditLine(n));
      line("");
    }
    console.settle();
    return ListingRows(grid);
  };
  const std::vector<int> wholeStates = {0, Block, 2 * Block, 3 * Block, Users};

  std::vector<CellGrid> frames;
  SlowIo io(frames);
  screen::SetPresentObserver([&] { frames.push_back(screen::VisibleScreen()); });
  app::CreditPass({CreditOperation::Add, 1}, io);
  screen::SetPresentObserver({});
  ASSERT_TRUE(io.framesAtFirstRead.has_value());
  ASSERT_TRUE(io.framesAtSync.has_value());

  std::size_t at = 0;
  while (at < frames.size() && ListingRows(frames[at]) != state(0)) ++at;
  ASSERT_LT(at, frames.size()) << "\"Scanning user file ...\" was never shown";
  EXPECT_LT(at, *io.framesAtFirstRead) << "it was shown only after the first read";
  std::vector<int> shown;
  for (; at < *io.framesAtSync; ++at) {
    const std::vector<std::string> rows = ListingRows(frames[at]);
    int matched = -1;
    for (int k : wholeStates) {
      if (rows == state(k)) matched = k;
    }
    EXPECT_GE(matched, 0) << "frame " << at << " is no whole state of the listing:\n"
                          << Dump(frames[at]);
    if (matched >= 0 && (shown.empty() || shown.back() != matched)) shown.push_back(matched);
  }
  // In order, and each block is on the screen while it is written, the first too, though it
  // comes within the interval of "Scanning user file ...".
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  for (int k : {0, Block, 2 * Block, 3 * Block, Users}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), k), shown.end())
        << "the listing up to record " << k << " was never shown";
  }
}

// A slow disk (every write takes 150 ms), a Fix Zero over 1,000 users with two records to
// change, one in the first block and one in a later one: each is on the screen while it is
// written. The first write follows "Scanning user file ..." within the interval of frames,
// and the later one follows a long stretch with nothing to list, whose blocks go by faster
// than the interval.
TEST_F(CreditPassScreen, EachBlockIsOnTheScreenWhileASlowDiskWritesIt) {
  constexpr int Users = 1000;
  constexpr int Late = 10 * static_cast<int>(app::BlockRecords) + 7;
  std::vector<UserRecord> records;
  for (int i = 1; i <= Users; ++i) {
    records.push_back(Record("User " + std::to_string(i), i == 3 || i == Late ? 0 : 5));
  }
  WriteUsers(records);

  using Clock = std::chrono::steady_clock;
  struct Frame {
    Clock::time_point at;
    CellGrid grid;
  };
  // The writes' times, taken on whichever thread writes; read once the pass is over.
  class SlowWrites final : public app::RecordIo {
   public:
    app::IoOutcome WriteAt(int fd, const void* buffer, std::size_t size,
                           std::uint64_t offset) override {
      const Clock::time_point start = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const app::IoOutcome done = RecordIo::WriteAt(fd, buffer, size, offset);
      writes.push_back({offset / app::UserRecordSize + 1, start, Clock::now()});
      return done;
    }
    struct Write {
      std::uint64_t record;
      Clock::time_point start, end;
    };
    std::vector<Write> writes;
  };

  std::vector<Frame> frames;
  SlowWrites io;
  screen::SetPresentObserver([&] { frames.push_back({Clock::now(), screen::VisibleScreen()}); });
  app::CreditPass({CreditOperation::FixZero, 0}, io);
  screen::SetPresentObserver({});

  ASSERT_EQ(io.writes.size(), 2u);
  for (const auto& write : io.writes) {
    SCOPED_TRACE("record " + std::to_string(write.record));
    const std::string name = "User " + std::to_string(write.record);
    // What the terminal shows as the write ends: the last frame before, which came no later
    // than a good part of the way into the write.
    const Frame* onScreen = nullptr;
    for (const Frame& frame : frames) {
      if (frame.at <= write.end) onScreen = &frame;
    }
    ASSERT_NE(onScreen, nullptr);
    EXPECT_LE(onScreen->at, write.start + std::chrono::milliseconds(100))
        << "the frame came only at the end of the write";
    const std::vector<std::string> rows = ListingRows(onScreen->grid);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
      return row.rfind(name, 0) == 0 && row.find_first_not_of(' ', name.size()) == std::string::npos;
    })) << "the screen during the write:\n" << Dump(onScreen->grid);
  }
  EXPECT_EQ(Credits()[2], 1);
  EXPECT_EQ(Credits()[Late - 1], 1);
}

// Another program holds the file's lock for longer than the pass waits: the window says the
// file is waited for, then a box says it is in use and nothing was changed; nothing of a pass
// is drawn, and the window is cleared again.
// Either kind of lock: a record lock (a DOS emulator's) or a flock (flock(1)'s), here taken on
// an open file description of its own.
TEST_F(CreditPassScreen, FileInUseIsToldAndLeftAlone) {
  for (const bool record : {true, false}) {
    SCOPED_TRACE(record ? "a record lock" : "a flock");
    seen_.clear();
    WriteUsers({Record("A", 1)});
    const int other = ::open(UsersFile().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(record ? ::fcntl(other, F_OFD_SETLK, &lock) : ::flock(other, LOCK_EX), 0);
    app::CreditPass({CreditOperation::Add, 1});
    ::close(other);
    EXPECT_EQ(Credits(), (std::vector<std::int32_t>{1}));
    ASSERT_EQ(seen_.size(), 1u);
    const std::string box = ScreenWords(seen_[0]);
    EXPECT_NE(box.find(UsersFile() + ") is in use by another program"), std::string::npos) << box;
    EXPECT_NE(box.find("nothing was changed"), std::string::npos) << box;
    EXPECT_EQ(box.find("Scanning"), std::string::npos) << box;
    EXPECT_NE(box.find("Waiting for user file ..."), std::string::npos) << box;
    EXPECT_TRUE(screen::VisibleScreen() == FrameOnly());
  }
}

TEST_F(CreditPassScreen, UnopenableFileIsToldBeforeAnythingIsDrawn) {
  const struct {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"missing", [] {}, "no \"USERS.BBS\""},
      {"a directory", [this] { tree_.dir("MSGBASE/USERS.BBS"); }, "directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    seen_.clear();
    PaintBackdrop();
    const CellGrid before = screen::VisibleScreen();
    app::CreditPass({CreditOperation::Add, 100});
    ASSERT_EQ(seen_.size(), 1u);
    const std::string box = Dump(seen_[0]);
    EXPECT_NE(box.find("USERS.BBS"), std::string::npos) << box;
    EXPECT_NE(box.find(c.reason), std::string::npos) << box;
    EXPECT_EQ(box.find("Scanning"), std::string::npos) << box;
    // Where the box does not cover, the screen is as it was: no cleared box, no listing.
    std::string where;
    for (int row = 4; row <= 21; ++row) {
      for (int col = 21; col <= 60; ++col) {
        if (seen_[0].at(col - 1, row - 1).ch == '#') continue;
        // covered by the message box (framed, not blank in the console attribute)
        EXPECT_NE(seen_[0].at(col - 1, row - 1).attr, 0x07) << "col " << col << " row " << row;
      }
    }
    EXPECT_TRUE(screen::VisibleScreen() == before) << "nothing repainted after a refused open";
  }
  EXPECT_TRUE(std::filesystem::is_directory(UsersFile()));
}

TEST_F(CreditPassScreen, NoUsableConfigurationTouchesNothing) {
  WriteUsers({Record("A", 0)});
  app::BbsConfigState config;
  config.error = "RA is not set";
  app::SetBbsConfig(config);
  const CellGrid before = screen::VisibleScreen();
  app::CreditPass({CreditOperation::FixZero, 0});
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{0}));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(Dump(seen_[0]).find("RA is not set"), std::string::npos) << Dump(seen_[0]);
  EXPECT_TRUE(screen::VisibleScreen() == before);
}

// Whether another program could take the users file's locks now (and let go of them at
// once), as a cron run would try it.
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

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The journal folder beside USERS.BBS cannot be had: a file in its place, or a link planted
// there (never followed). The box says why and names --no-undo.
TEST_F(CreditPassScreen, PassIsNotStartedWithoutItsUndoJournal) {
  const std::string folder = tree_.path("MSGBASE/UCUNDO");
  tree_.dir("elsewhere");
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string told;
  } cases[] = {
      {"a file in its place", [&] { tree_.file("MSGBASE/UCUNDO", {'x'}); },
       "The undo journal cannot be kept in " + folder + ": Not a directory"},
      {"a link in its place",
       [&] { std::filesystem::create_directory_symlink(tree_.path("elsewhere"), folder); },
       "The undo journal cannot be kept in " + folder +
           ": it is a symbolic link, not a folder; nothing was followed"},
  };
  WriteUsers({Record("A", 0), Record("B", 5)});
  // While the box waits for a key, the file is let go: a cron run meanwhile is not refused.
  std::vector<bool> lockable;
  screen::SetInputSource([this, &lockable] {
    seen_.push_back(screen::VisibleScreen());
    lockable.push_back(LockableByAnotherProgram(UsersFile()));
    return screen::InputEvent{screen::KeyEnter, {}};
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    c.plant();
    seen_.clear();
    lockable.clear();
    PaintBackdrop();
    const CellGrid before = screen::VisibleScreen();
    app::CreditPass({CreditOperation::Add, 100});
    EXPECT_EQ(Credits(), (std::vector<std::int32_t>{0, 5}));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(lockable, std::vector<bool>{true}) << "the file is held while the box waits";
    const std::string box = ScreenWords(seen_[0]);
    EXPECT_NE(box.find(c.told), std::string::npos) << box;
    EXPECT_NE(box.find("nothing was changed"), std::string::npos) << box;
    EXPECT_NE(box.find("--no-undo"), std::string::npos) << box;
    EXPECT_EQ(box.find("Scanning"), std::string::npos) << box;
    EXPECT_TRUE(screen::VisibleScreen() == before);
    EXPECT_TRUE(std::filesystem::is_empty(tree_.path("elsewhere"))) << "the link was followed";
  }
}

TEST_F(CreditPassScreen, PassKeepsItsJournalBesideTheUsersFile) {
  const ScopedEnv state("XDG_STATE_HOME", tree_.path("state"));
  WriteUsers({Record("A", 0), Record("B", 5), Record("C", -3)});
  // At the summary's key wait the journal is closed and let go: `history` from another shell
  // says the pass ran to its end, not that it is running, and the file is free.
  std::vector<std::string> atKeyWait;
  screen::SetInputSource([this, &atKeyWait] {
    seen_.push_back(screen::VisibleScreen());
    const app::JournalList list =
        app::ListJournals(tree_.path("MSGBASE/UCUNDO"), {UsersFile(), 0, 0, 0});
    for (const app::JournalInfo& info : list.journals) {
      atKeyWait.push_back(info.running ? "running" : info.header.ranToEnd() ? "ran to its end"
                                                                            : "stopped");
    }
    if (!LockableByAnotherProgram(UsersFile())) atKeyWait.push_back("the file is held");
    return screen::InputEvent{screen::KeyEnter, {}};
  });
  app::CreditPass({CreditOperation::FixZero, 0});
  EXPECT_EQ(Credits(), (std::vector<std::int32_t>{1, 5, 1}));
  EXPECT_FALSE(std::filesystem::exists(tree_.path("state"))) << "the old state folder was made";
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(atKeyWait, std::vector<std::string>{"ran to its end"});
  const std::vector<app::JournalInfo> journals =
      app::ListJournals(tree_.path("MSGBASE/UCUNDO"), {UsersFile(), 0, 0, 0}).journals;
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_EQ(journals[0].entries, 2);
  EXPECT_TRUE(journals[0].header.ranToEnd());
  EXPECT_EQ(journals[0].header.rule.operation, CreditOperation::FixZero);
}

}  // namespace
