// The menu's screen of a pass: the listing window fed from the walk, the message boxes of a
// pass and CreditPass, which runs the walk (app/pass/walk.h) for one operation with its undo
// journal and shows the summary. Everything but ShowFailure and CreditPass is pure text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/bbs/user_record.h"
#include "app/pass/credit_rules.h"
#include "app/pass/walk.h"

namespace app {

// ---------------------------------------------------------------------------------------------
// Texts of a pass on the screen. Inputs are code page 437 bytes ready for the screen.

inline constexpr std::string_view ScanningText = "Scanning user file ...";
inline constexpr std::string_view PressKeyText = "Press a key to continue";
// In the listing window while another program holds the file's lock.
inline constexpr std::string_view WaitingText = "Waiting for user file ...";
inline constexpr std::string_view WaitingWhyText = "(in use by another program)";

// "----------------[7]--------------"
std::string BlockHeaderLine(std::int64_t number);
// "Credit: -100"
std::string CreditLine(std::int32_t credit);

// The listing as a scrolling window shows it. Of a long stream of blocks only the last few can
// still be seen in the window, so this keeps just the most recent records that can and writes
// their blocks out when flushed (before the window is looked at); the window ends up exactly
// as if every block had been written. Pure: write gets each line, to be followed by a break.
class ListingFeed final : public ListingSink {
 public:
  using LineWriter = std::function<void(std::string_view line)>;
  // rows: the window's height. Every block is at least four lines, each at least one row.
  ListingFeed(int rows, LineWriter write);
  void Listed(std::int64_t number, const UserRecord& before) override;
  void Flush();

 private:
  struct Kept {
    std::int64_t number = 0;
    std::int32_t credit = 0;
    std::string name;
  };
  static constexpr std::size_t MaxKept = 16;
  LineWriter write_;
  std::size_t keep_;
  std::array<Kept, MaxKept> kept_;
  std::size_t first_ = 0;  // oldest kept
  std::size_t count_ = 0;
};

struct BoxText {
  std::string title;
  std::string text;  // MessageBox mark-up: lines joined with "|"
};

// The file cannot be used: file names it (DOS path and mapped path, or the whole of a
// problem such as where the search looked), reason is the system's text, if any.
BoxText OpenFailureBox(std::string_view file, std::string_view reason = {});
BoxText InUseBox(std::string_view file);
// The box for a users file that could not be opened: in use, or the file and the reason.
BoxText UsersFileBox(const UsersFileOpen& opened);
BoxText ReplacedBox(std::string_view file, std::int64_t rewritten);
// A read, write, flush or close failure; reason is the system's text for fault.error.
BoxText FaultBox(const PassFault& fault, std::string_view reason, std::string_view file);
BoxText ClampedBox(std::int64_t clamped);
BoxText PartialTailBox(std::size_t tailBytes);
// No undo journal can be kept: problem names the folder and the reason.
BoxText JournalFailureBox(std::string_view problem);
BoxText NoAmountBox();
// Shows a box that reports a failure. Keys typed before it appeared are dropped first, so a
// key pressed during the work never dismisses the news of its failure unseen.
void ShowFailure(const BoxText& box);

// ---------------------------------------------------------------------------------------------
// Screen side.

// The operator's pass for one operation: checks the configuration, locates, opens and locks
// the file, clears the box and lists into the listing window, then shows the summary, waits
// for a key, reports clamped credits and a partial tail, clears the window and repaints the
// frame. A fault, a file in use, a file replaced during the pass or an unusable file is
// reported in a message box instead. A stop request honoured between blocks ends the
// program once the file is safely closed.
void CreditPass(const CreditRule& rule);
// The same over given system calls, for tests that watch the screen while the file is used.
void CreditPass(const CreditRule& rule, RecordIo& io);

}  // namespace app
