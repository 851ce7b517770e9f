// The texts of the command line and of a stopped pass: what they say, and that no byte of a
// data file reaches a terminal as a control code through them.
#include "app/cli/command_line_text.h"

#include <chrono>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/pass/pass_text.h"

#include "app/pass/pass_report.h"
#include "app/text/message_text.h"

namespace {

TEST(CommandLineText, ListingLineIsTabSeparatedWithTheNameAsGlyphs) {
  EXPECT_EQ(app::ListingLine(7, "John Doe", -100, 150), "7\tJohn Doe\t-100\t150\n");
  // Code page 437 letters, and control bytes as their DOS glyphs: ESC an arrow, TAB a circle,
  // LF an inverse circle, 0 a blank.
  EXPECT_EQ(app::ListingLine(2, "J\x81rgen", 0, 1), "2\tJ\xC3\xBCrgen\t0\t1\n");
  EXPECT_EQ(app::ListingLine(3, std::string("\x1b[2J\t\n\0x", 8), 5, 5),
            "3\t\xE2\x86\x90[2J\xE2\x97\x8B\xE2\x97\x99 x\t5\t5\n");
  EXPECT_EQ(app::ListingLine(40000, "", -2147483647 - 1, 2147483647),
            "40000\t\t-2147483648\t2147483647\n");
}

TEST(CommandLineText, AppendedListingLinesFollowWhatIsThere) {
  // The listing builds every line in one reused string: what is already there stays, and a
  // longest name of three-byte glyphs fits the room made for it.
  std::string out = "kept\n";
  app::AppendListingLine(out, 1, "\xDB\xDB", 10, 11);
  const std::string longest(35, '\xC4');  // a horizontal line, U+2500
  std::string lines;
  for (int i = 0; i < 35; ++i) lines += "\xE2\x94\x80";
  app::AppendListingLine(out, -9223372036854775807 - 1, longest, 0, -1);
  EXPECT_EQ(out, "kept\n1\t\xE2\x96\x88\xE2\x96\x88\t10\t11\n-9223372036854775808\t" + lines +
                     "\t0\t-1\n");
}

TEST(CommandLineText, PlainLineTextKeepsUtf8AndHidesControls) {
  EXPECT_EQ(app::PlainLineText("/srv/bbs/Jürgen/USERS.BBS"), "/srv/bbs/Jürgen/USERS.BBS");
  EXPECT_EQ(app::PlainLineText("a\x1b[31mb\x07\x7f"), "a?[31mb??");
  EXPECT_EQ(app::PlainLineText("C:\\M\x81LLER"), "C:\\M?LLER");     // code page 437, not UTF-8
  EXPECT_EQ(app::PlainLineText("\xC2\x9B" "1m"), "?" "?" "1m");         // C1 CSI
  // The C1 range's edges and a control inside it, and the first character after it.
  EXPECT_EQ(app::PlainLineText("a\xC2\x80" "b"), "a??b");              // U+0080
  EXPECT_EQ(app::PlainLineText("a\xC2\x85" "b"), "a??b");              // U+0085, next line
  EXPECT_EQ(app::PlainLineText("a\xC2\x9F" "b"), "a??b");              // U+009F
  EXPECT_EQ(app::PlainLineText("a\xC2\xA0" "b"), "a\xC2\xA0" "b");     // U+00A0, a character
  EXPECT_EQ(app::PlainLineText("a\x9F" "b"), "a?b");                   // a bare C1 byte
  EXPECT_EQ(app::PlainLineText("\xE2\x82"), "??");                    // cut short
  EXPECT_EQ(app::PlainLineText("\xC0\xAF"), "??");                    // overlong
}

TEST(StopReport, SaysHowFarThePassGotAndWhatItDid) {
  const std::string path = "/srv/bbs/RA/MSGBASE/USERS.BBS";
  auto line = [&](std::int64_t done, std::int64_t changed, std::int64_t records, bool dryRun) {
    app::PassResult result;
    result.total = done;
    result.changed = changed;
    result.stopped = true;
    return app::StopReportLine({result, records, path, dryRun});
  };
  const std::string head = "usercredit: stopped after record ";
  EXPECT_EQ(line(6, 6, 12, false), head + "6 of 12 of " + path +
                                       ": records 1-6 were changed, 7-12 were not");
  EXPECT_EQ(line(6, 2, 12, false), head + "6 of 12 of " + path +
                                       ": records 1-6 were processed (2 changed), 7-12 were not");
  EXPECT_EQ(line(6, 0, 12, false),
            head + "6 of 12 of " + path + ": records 1-6 were processed (none changed), 7-12 were not");
  EXPECT_EQ(line(1, 1, 12, false),
            head + "1 of 12 of " + path + ": record 1 was changed, 2-12 were not");
  EXPECT_EQ(line(11, 11, 12, false),
            head + "11 of 12 of " + path + ": records 1-11 were changed, 12 was not");
  EXPECT_EQ(line(12, 12, 12, false), head + "12 of 12 of " + path + ": records 1-12 were changed");
  // A file that grew while the pass ran.
  EXPECT_EQ(line(14, 14, 12, false), head + "14 of 14 of " + path + ": records 1-14 were changed");
  EXPECT_EQ(line(6, 6, 12, true),
            "usercredit: dry run stopped after record 6 of 12 of " + path + ": nothing was written");

  // A pass that kept its journal names the way back, once it changed anything.
  auto kept = [&](std::int64_t done, std::int64_t changed, std::int64_t credits = -1) {
    app::PassResult result;
    result.total = done;
    result.changed = changed;
    result.creditsChanged = credits < 0 ? changed : credits;
    result.stopped = true;
    return app::StopReportLine({result, 12, path, false, true});
  };
  // Records rewritten with the credit they held (Add 0): no journal was kept to point to.
  EXPECT_EQ(kept(6, 6, 0), head + "6 of 12 of " + path + ": records 1-6 were changed, 7-12 were not");
  EXPECT_EQ(kept(6, 6), head + "6 of 12 of " + path +
                            ": records 1-6 were changed, 7-12 were not; 'usercredit undo' takes "
                            "the changes back");
  EXPECT_EQ(kept(6, 0), head + "6 of 12 of " + path +
                            ": records 1-6 were processed (none changed), 7-12 were not");
  EXPECT_EQ(kept(0, 0), head + "0 of 12 of " + path + ": no record was changed");
  // The command line knows the pass's ID and names it.
  app::PassResult stopped;
  stopped.total = 6;
  stopped.changed = 6;
  stopped.creditsChanged = 6;
  stopped.stopped = true;
  EXPECT_EQ(app::StopReportLine({stopped, 12, path, false, true}, "1a2b3c4d"),
            head + "6 of 12 of " + path +
                ": records 1-6 were changed, 7-12 were not; 'usercredit undo 1a2b3c4d' takes "
                "the changes back");

  app::PassResult result;
  result.total = 1;
  result.changed = 1;
  EXPECT_EQ(app::StopReportLine({result, 1, "/x/\x1b]0;t\x07/USERS.BBS", false}),
            "usercredit: stopped after record 1 of 1 of /x/?]0;t?/USERS.BBS: record 1 was changed");
}

TEST(CommandLineText, FaultsNameTheFileTheRecordTheReasonAndWhatStays) {
  const std::string path = "/bbs/USERS.BBS";
  const struct {
    app::PassFault fault;
    bool dryRun;
    const char* expected;
  } cases[] = {
      // The screen's words on one line: what failed, the reason, what that left.
      {{app::PassFaultKind::Write, 7, 28, 0}, false,
       "usercredit: Record 7 of the user file /bbs/USERS.BBS could not be written: No space "
       "left on device. The pass stopped there. The records before it were processed; record 7 "
       "and the ones after it are unchanged."},
      {{app::PassFaultKind::Write, 2, 28, 512}, false,
       "usercredit: Record 2 of the user file /bbs/USERS.BBS could not be written: No space "
       "left on device. The pass stopped there. The records before it were processed; record 2 "
       "holds its new credit and the ones after it are unchanged."},
      {{app::PassFaultKind::Write, 2, 28, 442}, false,
       "usercredit: Record 2 of the user file /bbs/USERS.BBS could not be written: No space "
       "left on device. The pass stopped there. The records before it were processed; the "
       "credit of record 2 may be partly rewritten and the ones after it are unchanged."},
      {{app::PassFaultKind::Read, 3, 5, 0}, false,
       "usercredit: Record 3 of the user file /bbs/USERS.BBS could not be read: No space left "
       "on device. The pass stopped there. The records before it were processed; record 3 and "
       "the ones after it are unchanged."},
      {{app::PassFaultKind::Read, 3, 5, 0}, true,
       "usercredit: /bbs/USERS.BBS: record 3 could not be read: No space left on device. The dry "
       "run stopped there; nothing was written."},
      {{app::PassFaultKind::Sync, 0, 5, 0}, false,
       "usercredit: The changes to the user file /bbs/USERS.BBS could not be saved to disk: No "
       "space left on device. They may be lost if the system stops before it writes them."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::FaultLine(path, c.fault, "No space left on device", c.dryRun), c.expected);
  }
}

TEST(CommandLineText, WhereLinesSayHowEachFileWasFound) {
  using Kind = app::PathOrigin::Kind;
  EXPECT_EQ(app::WhereLine("CONFIG.RA", "/srv/ra/CONFIG.RA", "/srv/ra/Config.ra",
                           {Kind::LinuxPath, 0, "/", ""}),
            "CONFIG.RA\t/srv/ra/CONFIG.RA\tfrom \"/srv/ra/Config.ra\": a Linux path\n");
  EXPECT_EQ(app::OriginText({Kind::Relative, 0, "/home/sysop", ""}),
            "relative to the current folder /home/sysop");
  EXPECT_EQ(app::OriginText({Kind::DriveVariable, 'D', "/mnt/d", ""}),
            "drive D: is /mnt/d, from USERCREDIT_DRIVE_D");
  EXPECT_EQ(app::OriginText({Kind::DriveWalk, 'C', "/home/u/dos", "/home/u/dos/RA"}),
            "drive C: is /home/u/dos, the folder the walk up from /home/u/dos/RA settled on "
            "(USERCREDIT_DRIVE_C is not set)");
  // The fixed words of where --json, one per way, none of them a sentence.
  const std::pair<Kind, const char*> words[] = {{Kind::None, "not-found"},
                                                {Kind::LinuxPath, "linux-path"},
                                                {Kind::Relative, "relative"},
                                                {Kind::DriveVariable, "drive-variable"},
                                                {Kind::DriveWalk, "drive-search"}};
  for (const auto& [kind, word] : words) {
    EXPECT_EQ(app::OriginWord({kind, 'C', "/home/u/dos", "/home/u/dos/RA"}), word);
  }
  EXPECT_EQ(app::WhereRecordsLine(12, 0), "Records\t12\n");
  EXPECT_EQ(app::WhereRecordsLine(0, 1), "Records\t0\tand a partial record of 1 byte\n");
}

// A dry run opens the file for reading only, and so says; in use says all there is to say. A
// look at the file (where, stats, a dry run) never says that nothing was changed.
TEST(CommandLineText, UsersFileProblemsSayHowTheFileWasOpened) {
  app::UsersFileOpen denied;
  denied.error = "/bbs/USERS.BBS: Permission denied";
  EXPECT_EQ(app::UsersFileProblemLine(denied, false),
            "usercredit: The user file cannot be opened for reading and writing, so nothing was "
            "changed: /bbs/USERS.BBS: Permission denied");
  EXPECT_EQ(app::UsersFileProblemLine(denied, true),
            "usercredit: The user file cannot be opened for reading: /bbs/USERS.BBS: "
            "Permission denied");
  EXPECT_EQ(app::UsersFileProblemLine(denied, false, std::chrono::seconds(2), true),
            "usercredit: The user file cannot be opened for reading and writing: "
            "/bbs/USERS.BBS: Permission denied");
  // In use: the screen's words, how long the command waited and the option that waits.
  app::UsersFileOpen busy;
  busy.inUse = true;
  busy.file = "/bbs/USERS.BBS";
  busy.error = app::UsersFileInUseText(busy.file);
  const std::string inUse = "usercredit: /bbs/USERS.BBS is in use by another program, ";
  const std::string nothingChanged = "so nothing was changed, ";
  EXPECT_EQ(app::UsersFileProblemLine(busy, true),
            inUse + "after waiting 2 seconds for it (--wait=SECONDS waits longer)");
  EXPECT_EQ(app::UsersFileProblemLine(busy, false, std::chrono::seconds(1)),
            inUse + nothingChanged + "after waiting 1 second for it (--wait=SECONDS waits longer)");
  EXPECT_EQ(app::UsersFileProblemLine(busy, false, std::chrono::seconds(0)),
            inUse + nothingChanged + "without waiting for it (--wait=SECONDS waits for it)");
  EXPECT_EQ(app::UsersFileProblemLine(busy, false, std::chrono::seconds(0), true),
            inUse + "without waiting for it (--wait=SECONDS waits for it)");
}

TEST(CommandLineText, SummaryExtrasAndProgress) {
  EXPECT_EQ(app::ClampedLine(1, false),
            "1 credit was held at the limit of the Credit field (-2147483648 to 2147483647)\n");
  EXPECT_EQ(app::ClampedLine(3, true),
            "3 credits would be held at the limit of the Credit field (-2147483648 to "
            "2147483647)\n");
  EXPECT_EQ(app::PartialTailLine(12),
            "The user file ends in a partial record of 12 bytes, which was left unchanged.\n");
  EXPECT_EQ(app::DryRunLine("/bbs/USERS.BBS"), "Dry run: nothing was written to /bbs/USERS.BBS\n");
  EXPECT_EQ(app::ProgressText(5000, 100000), "usercredit: 5000 of 100000 records (5%)");
  EXPECT_EQ(app::ProgressText(0, 0), "usercredit: 0 of 0 records (100%)");
  EXPECT_EQ(app::PartialTailProblemLine("/bbs/USERS.BBS", 1),
            "usercredit: /bbs/USERS.BBS ends in a partial record of 1 byte, which was left "
            "unchanged");
}

// A pass whose output failed still names its journal's ID as its summary would have; a pass
// that kept none (--no-undo, nothing changed) and a dry run name none.
TEST(CommandLineText, OutputLostLinesNameThePassesId) {
  const std::string takesBack = "; ID 1a2b3c4d: 'usercredit undo 1a2b3c4d' takes this pass back";
  const std::string cut =
      "usercredit: the listing was cut short; the pass over /bbs/USERS.BBS went on to its end and "
      "rewrote the file in full: 12 records read, 1 changed";
  EXPECT_EQ(app::ListingCutShortLine("/bbs/USERS.BBS", 12, 1, false, "1a2b3c4d"), cut + takesBack);
  EXPECT_EQ(app::ListingCutShortLine("/bbs/USERS.BBS", 12, 1, false), cut);
  EXPECT_EQ(app::ListingCutShortLine("/bbs/USERS.BBS", 1, 0, true),
            "usercredit: the listing was cut short; the dry run over /bbs/USERS.BBS went on to its "
            "end and changed nothing: 1 record read, 0 selected");
  const std::string complete =
      "usercredit: the pass over /bbs/USERS.BBS was complete all the same: 12 records read, "
      "12 changed";
  EXPECT_EQ(app::CompletedPassLine("/bbs/USERS.BBS", 12, 12, false, "1a2b3c4d"),
            complete + takesBack);
  EXPECT_EQ(app::CompletedPassLine("/bbs/USERS.BBS", 12, 12, false), complete);
  EXPECT_EQ(app::OutputProblemLine("Bad file descriptor"),
            "usercredit: write error on standard output: Bad file descriptor");
}

}  // namespace
