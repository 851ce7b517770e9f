// The key decoder fed scripted bytes: every key, variant and report the table names, what is
// swallowed, and how clicks are made, without a terminal.
#include "screen/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace screen {
namespace {

// Bytes as they might arrive; Gap marks a pause of GapMs, longer than any wait of the
// decoder within an event and shorter than the tests' wait for the next one. Jitter marks a
// pause of JitterMs, longer than the Esc delay: a sequence split between two reads of a serial
// line or a multiplexer.
constexpr char Gap = '\x01';  // no case needs Ctrl+A itself
constexpr std::string_view GapMark = "\x01";
constexpr int GapMs = 500;
constexpr char Jitter = '\x02';  // nor Ctrl+B
constexpr std::string_view JitterMark = "\x02";
constexpr int JitterMs = 60;
constexpr int NextEventWaitMs = 1000;

class ScriptedSource : public ByteSource {
 public:
  explicit ScriptedSource(std::string script, bool closeAtEnd = false)
      : script_(std::move(script)), closeAtEnd_(closeAtEnd) {}
  // A wait that ends within a gap uses up that much of it.
  ByteRead next(std::uint8_t& byte, int timeoutMs) override {
    while (at_ < script_.size() && (script_[at_] == Gap || script_[at_] == Jitter)) {
      const int left = (script_[at_] == Gap ? GapMs : JitterMs) - gapUsed_;
      if (timeoutMs < left) {
        gapUsed_ += timeoutMs;
        return ByteRead::Timeout;
      }
      timeoutMs -= left;
      gapUsed_ = 0;
      ++at_;
    }
    if (at_ >= script_.size()) return closeAtEnd_ ? ByteRead::Closed : ByteRead::Timeout;
    byte = static_cast<std::uint8_t>(script_[at_++]);
    return ByteRead::Byte;
  }
  bool done() const { return at_ >= script_.size(); }

 private:
  std::string script_;
  std::size_t at_ = 0;
  int gapUsed_ = 0;
  bool closeAtEnd_;
};

std::string Printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == Gap) {
      out += " <gap> ";
    } else if (c == Jitter) {
      out += " <jitter> ";
    } else if (b == 27) {
      out += "\\e";
    } else if (b < 32 || b >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// Every event the script yields, in words, separated by " | ".
std::string Decode(const std::string& script, bool mouse = true, bool utf8 = true) {
  ScriptedSource source(script);
  KeyDecoder decoder(source, DecoderTiming{}, utf8);
  decoder.setMouse(mouse);
  std::string out;
  for (int guard = 0; guard < 1000; ++guard) {
    const std::optional<InputEvent> event = decoder.next(NextEventWaitMs);
    if (!event) {
      if (source.done()) break;
      continue;
    }
    if (!out.empty()) out += " | ";
    out += DescribeEvent(*event);
  }
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  std::string events;
};

void RunCases(const std::vector<Case>& cases, bool mouse = true) {
  for (const Case& c : cases) {
    // Nothing of the sequence may be left over: a key typed after it comes out alone.
    const std::string script = c.bytes + std::string(GapMark) + "z";
    EXPECT_EQ(Decode(script, mouse), c.events.empty() ? "'z'" : c.events + " | 'z'")
        << c.name << ": input " << Printable(script);
  }
}

std::string Sgr(int button, int col1, int row1, bool press) {
  return "\033[<" + std::to_string(button) + ";" + std::to_string(col1) + ";" +
         std::to_string(row1) + (press ? "M" : "m");
}
std::string X10(int code, int col1, int row1) {
  return std::string("\033[M") + static_cast<char>(32 + code) + static_cast<char>(32 + col1) +
         static_cast<char>(32 + row1);
}

// ESCDELAY: a whole number of milliseconds up to the maximum, or else the kit's own delay.
TEST(KeyDecoder, EscDelaySetting) {
  const int own = DecoderTiming{}.escDelayMs;
  const struct {
    const char* setting;
    int ms;
  } cases[] = {
      {nullptr, own}, {"", own},   {"abc", own},    {"-5", own},   {"+5", own},
      {"25ms", own},  {" 5", own}, {"1e3", own},    {"10001", own}, {"99999999999999999999", own},
      {"0", 0},       {"5", 5},    {"100", 100},    {"010", 10},   {"10000", MaxEscDelayMs},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscDelayMs(c.setting), c.ms) << (c.setting ? c.setting : "(unset)");
  }
}

TEST(KeyDecoder, KeysAndTheirVariants) {
  RunCases({
      {"Esc", "\033", "Esc"},
      {"Alt+a", "\033a", "Alt+A"},
      {"Alt+O", "\033o", "Alt+O"},
      {"Alt+Shift+O", "\033O", "Alt+O"},
      {"Alt+C", "\033c", "Alt+C"},
      {"Alt+F3 (xterm)", "\033[1;3R", "Alt+F3"},
      {"Alt+F3 (Esc, F3)", "\033\033OR", "Alt+F3"},
      {"Alt+F5 (Esc, F5)", "\033\033[15~", "Alt+F5"},
      {"Alt+F10", "\033[21;3~", "Alt+F10"},
      {"F1", "\033OP", "F1"},
      {"F3", "\033OR", "F3"},
      {"F5", "\033[15~", "F5"},
      {"F6", "\033[17~", "F6"},
      {"F7", "\033[18~", "F7"},
      {"F12", "\033[24~", "F12"},
      {"Up", "\033[A", "Up"},
      {"Down", "\033OB", "Down"},
      {"Left", "\033[D", "Left"},
      {"Right", "\033[C", "Right"},
      {"Home (xterm)", "\033[H", "Home"},
      {"End (xterm)", "\033[F", "End"},
      {"Home (keypad mode)", "\033OH", "Home"},
      {"Home (tmux)", "\033[1~", "Home"},
      {"End (tmux)", "\033[4~", "End"},
      {"Home (rxvt)", "\033[7~", "Home"},
      {"End (rxvt)", "\033[8~", "End"},
      {"keypad 7 (application keypad)", "\033Ow", "Home"},
      {"keypad Enter (application keypad)", "\033OM", "Enter"},
      {"PgUp", "\033[5~", "PgUp"},
      {"PgDn", "\033[6~", "PgDn"},
      {"Ins", "\033[2~", "Ins"},
      {"Del", "\033[3~", "Del"},
      {"Shift+Tab", "\033[Z", "Shift+Tab"},
      {"Tab", "\t", "Tab"},
      {"Enter", "\r", "Enter"},
      {"Ctrl+J", "\n", "Enter"},
      {"Backspace (DEL)", "\x7f", "Backspace"},
      {"Backspace (Ctrl+H)", "\b", "Backspace"},
      {"Ctrl+E", "\x05", "byte 0x05"},
      {"letter", "x", "'x'"},
      {"digit", "7", "'7'"},
      {"space", " ", "byte 0x20"},
      {"u umlaut", "\xC3\xBC", "byte 0x81"},
      {"light shade", "\xE2\x96\x91", "byte 0xb0"},
      {"euro sign", "\xE2\x82\xAC", "other"},
      {"Esc then a character beyond ASCII", "\033\xC3\xBC", "other"},
      {"Esc twice", "\033\033", "Esc | Esc"},
      {"Esc twice, then a letter", "\033\033a", "Esc | Alt+A"},
  });
}

TEST(KeyDecoder, FunctionKeysFromEveryCommonTerminal) {
  RunCases({
      {"F1 (PuTTY, rxvt)", "\033[11~", "F1"},
      {"F2 (PuTTY, rxvt)", "\033[12~", "F2"},
      {"F3 (PuTTY, rxvt)", "\033[13~", "F3"},
      {"F4 (PuTTY, rxvt)", "\033[14~", "F4"},
      {"F1 (Linux console)", "\033[[A", "F1"},
      {"F2 (Linux console)", "\033[[B", "F2"},
      {"F3 (Linux console)", "\033[[C", "F3"},
      {"F4 (Linux console)", "\033[[D", "F4"},
      {"F5 (Linux console)", "\033[[E", "F5"},
      {"Alt+F3 (Esc, PuTTY F3)", "\033\033[13~", "Alt+F3"},
      {"Alt+F1 (Konsole, modifier in SS3)", "\033O3P", "Alt+F1"},
      {"Alt+F4 (modifier in SS3, both parameters)", "\033O1;3S", "Alt+F4"},
      {"Linux console, no such key", "\033[[Z", "other"},
  });
}

TEST(KeyDecoder, UnknownSequencesAreSwallowedWhole) {
  RunCases({
      {"unknown CSI", "\033[99~", "other"},
      {"unknown CSI with parameters", "\033[1;2;3;4X", "other"},
      {"stray mouse report with the mouse off", "\033[<0;5;5M", "other"},
      {"unknown SS3", "\033Oz", "other"},
      {"Alt+digit", "\0331", "other"},
      {"Alt+[", "\033[", "other"},
      {"Shift+F1 (F13)", "\033[1;2P", "other"},
      {"Ctrl+Up", "\033[1;5A", "other"},
      {"a sequence cut by a control byte", "\033[12\r", "other | Enter"},
      {"a sequence cut by another", "\033[12\033[A", "other | Up"},
      {"a sequence cut off", "\033[12", "other"},
      {"an SS3 cut by Esc", "\033O\033[B", "other | Down"},
      {"Shift+F1 (Konsole, old xterm)", "\033O2P", "other"},
      {"Shift+F1 (modifier in SS3, both parameters)", "\033O1;2P", "other"},
      {"Ctrl+Up (modifier in SS3)", "\033O5A", "other"},
      {"an SS3 cut off after its parameter", "\033O2", "other"},
      {"an SS3 with parameters cut by Esc", "\033O1;2\033[B", "other | Down"},
  }, false);
}

TEST(KeyDecoder, BackToBackSequencesKeepTheirBoundaries) {
  EXPECT_EQ(Decode("\033[A\033OB\033[15~x\033[1;3R7"), "Up | Down | F5 | 'x' | Alt+F3 | '7'");
  EXPECT_EQ(Decode("\033[99~2"), "other | '2'");
  EXPECT_EQ(Decode("\033O2P2\033O1;2P3"), "other | '2' | other | '3'");
}

// Each key row with ESC and its bytes, and, where the table gives its introducer an 8-bit
// form, with that C1 control in its place, bare and as UTF-8.
TEST(KeyDecoder, EveryKeyRowOfTheTableDecodesToItsKey) {
  std::vector<std::pair<char, std::string>> eightBit;  // introducer, its C1 control
  for (const SequenceEntry& row : SequenceTable()) {
    if (row.kind == SequenceKind::EightBit) {
      eightBit.emplace_back(static_cast<char>(row.key), std::string(row.bytes));
    }
  }
  ASSERT_FALSE(eightBit.empty());
  int eightBitForms = 0;
  for (const SequenceEntry& row : SequenceTable()) {
    if (row.kind != SequenceKind::Key) continue;
    std::vector<std::string> forms = {"\033" + std::string(row.bytes)};
    for (const auto& [introducer, control] : eightBit) {
      if (row.bytes.front() != introducer) continue;
      const std::string rest(row.bytes.substr(1));
      forms.push_back(control + rest);
      forms.push_back("\xC2" + control + rest);
      ++eightBitForms;
    }
    for (const std::string& bytes : forms) {
      ScriptedSource source(bytes);
      KeyDecoder decoder(source, DecoderTiming{}, true);
      const std::optional<InputEvent> event = decoder.next(NextEventWaitMs);
      ASSERT_TRUE(event.has_value()) << Printable(bytes);
      EXPECT_EQ(event->key, row.key) << Printable(bytes) << " (" << row.sender << ")";
      EXPECT_FALSE(decoder.next(0).has_value()) << Printable(bytes) << " left something behind";
    }
  }
  EXPECT_GT(eightBitForms, 0) << "no key row begins with an introducer that has an 8-bit form";
}

// A terminal in 8-bit mode sends C1 controls for ESC and an introducer: 9B for ESC [, 8F for
// ESC O. Arriving bare or as UTF-8 (C2 9B), each reads as its 7-bit form, so none of the
// sequence's bytes can arrive as a typed key ("1" chooses a pick).
TEST(KeyDecoder, EightBitControlsReadAsTheirSevenBitForms) {
  RunCases({
      {"8-bit CSI Home", "\x9B" "1~", "Home"},
      {"8-bit CSI Home as UTF-8", "\xC2\x9B" "1~", "Home"},
      {"8-bit CSI F5", "\x9B" "15~", "F5"},
      {"8-bit CSI Up", "\x9B" "A", "Up"},
      {"8-bit SS3 F1", "\x8F" "P", "F1"},
      {"8-bit SS3 F1 as UTF-8", "\xC2\x8F" "P", "F1"},
      {"8-bit SS3 with a modifier", "\x8F" "2P", "other"},
      {"8-bit CSI, unknown", "\x9B" "99~", "other"},
      {"8-bit CSI with parameters, unknown, as UTF-8", "\xC2\x9B" "1;2;3;4X", "other"},
      {"8-bit CSI alone", "\x9B", "other"},
      {"8-bit CSI alone as UTF-8", "\xC2\x9B", "other"},
      {"8-bit SS3 alone", "\x8F", "other"},
      {"8-bit CSI cut by a key", "\x9B" "12\r", "other | Enter"},
      {"8-bit CSI cut by another", "\x9B" "12\x9B" "B", "other | Down"},
      {"back to back", "\x9B" "A\xC2\x9B" "B\x8F" "C7", "Up | Down | Right | '7'"},
      {"Esc, then an 8-bit F3", "\033\x8F" "R", "Alt+F3"},
      {"Esc, then an 8-bit F5 as UTF-8", "\033\xC2\x9B" "15~", "Alt+F5"},
      {"an 8-bit SGR click", "\x9B<0;10;5M\x9B<0;10;5m", "mouse 9,4 click"},
      {"an 8-bit X10 click as UTF-8",
       "\xC2\x9B" + X10(0, 10, 5).substr(2) + "\xC2\x9B" + X10(3, 10, 5).substr(2),
       "mouse 9,4 click"},
      {"an 8-bit paste", "\x9B" "200~2\x9B" "201~3", "'2' pasted | '3'"},
      {"an 8-bit paste as UTF-8", "\xC2\x9B" "200~2 \xC2\x9B" "201~3",
       "'2' pasted | byte 0x20 pasted | '3'"},
      {"a 7-bit paste with an 8-bit CSI inside", "\033[200~\x9B" "2\033[201~",
       "other pasted | '2' pasted"},
      // Other C1 controls mean nothing here; the characters beside them are what they are.
      {"next line (U+0085)", "\xC2\x85", "other"},
      {"U+0080", "\xC2\x80" "1", "other | '1'"},
      {"U+009F alone", "\xC2\x9F", "other"},
      {"U+00A0 is a character", "\xC2\xA0", "byte 0xff"},
      {"a bare string terminator", "\x9C" "1", "other | '1'"},
  });
}

// Only the byte after ESC must come within the Esc delay; the rest of a sequence may trail.
TEST(KeyDecoder, SequencesSplitBetweenReadsStayWhole) {
  const std::string j(JitterMark);
  RunCases({
      {"F5 split after its introducer", "\033[" + j + "15~", "F5"},
      {"F5 split inside", "\033[1" + j + "5" + j + "~", "F5"},
      {"F1 (SS3) split", "\033O" + j + "P", "F1"},
      {"Shift+F1 (SS3 with a modifier) split", "\033O2" + j + "P", "other"},
      {"Linux console F1 split", "\033[[" + j + "A", "F1"},
      {"Alt+F3 (Esc, F3) split", "\033\033O" + j + "R", "Alt+F3"},
      {"an SGR click split", "\033[<0;1" + j + "0;5M\033[<0;10;5m", "mouse 9,4 click"},
      {"an X10 report split", X10(0, 10, 5).insert(3, j) + X10(3, 10, 5), "mouse 9,4 click"},
      {"a control string split", "\033]0;ti" + j + "tle 2\007", "other"},
      {"a character split", "\xC3" + j + "\xBC", "byte 0x81"},
  });
}

TEST(KeyDecoder, NonUtf8LocaleTakesPlainAscii) {
  // The test binary runs in the C locale: ASCII keys decode as always, anything else is no
  // character of it.
  EXPECT_EQ(Decode("a7\033[A", true, false), "'a' | '7' | Up");
  // A bare C1 control is no character of the C locale: the 8-bit forms read as in UTF-8.
  EXPECT_EQ(Decode("\x9B" "1~7\x8F" "P\x9D" "0;t\x9C" "8", true, false),
            "Home | '7' | F1 | other | '8'");
}

// The mouse as the menu and the boxes meet it: a quick press and release is one click, a
// second quick click makes a double click, a held press comes as a press and then a release.
TEST(KeyDecoder, MouseClicksAsTheMenuMeetsThem) {
  RunCases({
      {"a click", Sgr(0, 10, 5, true) + Sgr(0, 10, 5, false), "mouse 9,4 click"},
      {"a double click",
       Sgr(0, 12, 6, true) + Sgr(0, 12, 6, false) + Sgr(0, 12, 6, true) + Sgr(0, 12, 6, false),
       "mouse 11,5 double"},
      {"a held press", Sgr(0, 20, 7, true) + std::string(GapMark) + Sgr(0, 21, 7, false),
       "mouse 19,6 press | mouse 20,6 release"},
      {"a click, then a click after a pause",
       Sgr(0, 3, 3, true) + Sgr(0, 3, 3, false) + std::string(GapMark) + Sgr(0, 3, 3, true) +
           Sgr(0, 3, 3, false),
       "mouse 2,2 click | mouse 2,2 click"},
      {"a click, then a press that is held",
       Sgr(0, 3, 3, true) + Sgr(0, 3, 3, false) + Sgr(0, 3, 3, true) + std::string(GapMark) +
           Sgr(0, 3, 3, false),
       "mouse 2,2 click | mouse 2,2 press | mouse 2,2 release"},
      {"a press, then a key", Sgr(0, 4, 4, true) + "k", "mouse 3,3 press | 'k'"},
      {"a click, then a key", Sgr(0, 4, 4, true) + Sgr(0, 4, 4, false) + "k",
       "mouse 3,3 click | 'k'"},
      {"the right button", Sgr(2, 5, 5, true) + Sgr(2, 5, 5, false), "other | other"},
      {"the wheel", Sgr(64, 5, 5, true), "other"},
      {"X10: a click", X10(0, 10, 5) + X10(3, 10, 5), "mouse 9,4 click"},
      {"X10: a double click", X10(0, 10, 5) + X10(3, 10, 5) + X10(0, 10, 5) + X10(3, 10, 5),
       "mouse 9,4 double"},
      {"X10: the right button", X10(2, 10, 5) + X10(3, 10, 5), "other | other"},
      {"X10: a report cut off", "\033[M ", "other"},
  });
}

TEST(KeyDecoder, ControlStringsAreSwallowedWithTheirDigits) {
  RunCases({
      {"device control string", "\033P1$r0;1;2m\033\\", "other"},
      {"operating system command to BEL", "\033]0;title 2 of 7\007", "other"},
      {"operating system command to ST", "\033]11;rgb:0000/0000/0000\033\\", "other"},
      {"application program command", "\033_G1;2;3\033\\", "other"},
      {"privacy message", "\033^secret 42\033\\", "other"},
      {"a string cut by a sequence", "\033P12\033[A", "other | Up"},
      {"a string cut off", "\033]2;34", "other"},
      {"Alt+P", "\033P", "Alt+P"},
      {"Alt+]", "\033]", "other"},
      // The key right after the string, with no pause between: ending at BEL must not take it.
      {"operating system command to BEL, then a key", "\033]0;title\007" "7", "other | '7'"},
      {"operating system command to ST, then a key", "\033]0;title\033\\" "7", "other | '7'"},
      // The 8-bit introducers and terminator (9C), bare and as UTF-8.
      {"8-bit device control string", "\x90" "1$r0;1;2m\x9C", "other"},
      {"8-bit device control string as UTF-8", "\xC2\x90" "1$r0;1;2m\xC2\x9C", "other"},
      {"8-bit operating system command to BEL", "\x9D" "0;title 2 of 7\007", "other"},
      {"8-bit operating system command to ESC \\", "\xC2\x9D" "0;title 2\033\\", "other"},
      {"8-bit operating system command to 8-bit ST, then a key", "\x9D" "0;title\x9C" "7",
       "other | '7'"},
      {"8-bit operating system command to BEL, then a key", "\xC2\x9D" "0;title\007" "7",
       "other | '7'"},
      {"8-bit application program command", "\x9F" "G1;2;3\x9C", "other"},
      {"8-bit application program command as UTF-8", "\xC2\x9F" "G1;2;3\xC2\x9C", "other"},
      {"8-bit privacy message", "\x9E" "secret 42\x9C", "other"},
      {"8-bit privacy message as UTF-8, then a key", "\xC2\x9E" "secret 42\xC2\x9C" "7",
       "other | '7'"},
      {"a title holding U+015C (C5 9C) is no terminator", "\x9D" "0;\xC5\x9C" "1\x9C", "other"},
      {"an 8-bit string cut by a sequence", "\x90" "12\033[A", "other | Up"},
      {"an 8-bit string cut off", "\xC2\x9D" "2;34", "other"},
  });
}

TEST(KeyDecoder, UrxvtMouseReports) {
  RunCases({
      {"a click", "\033[32;10;5M\033[35;10;5M", "mouse 9,4 click"},
      {"a held press", "\033[32;18;1M" + std::string(GapMark) + "\033[35;18;1M",
       "mouse 17,0 press | mouse 17,0 release"},
      {"the right button", "\033[34;10;5M\033[35;10;5M", "other | other"},
  });
}

// Between the paste markers every byte is text, flagged as pasted: a line break, digits and
// even escape sequences.
TEST(KeyDecoder, BracketedPasteFlagsEveryPastedByte) {
  RunCases({
      {"a paste", "\033[200~2 a\r\033[201~",
       "'2' pasted | byte 0x20 pasted | 'a' pasted | Enter pasted"},
      {"an escape sequence inside", "\033[200~\033[A\033[201~",
       "Esc pasted | '[' pasted | 'A' pasted"},
      {"a false end marker", "\033[200~\033[2017\033[201~",
       "Esc pasted | '[' pasted | '2' pasted | '0' pasted | '1' pasted | '7' pasted"},
      {"UTF-8 inside", "\033[200~\xC3\xBC\033[201~", "byte 0x81 pasted"},
      {"an empty paste", "\033[200~\033[201~", ""},
      {"a stray end marker", "\033[201~", ""},
      {"keys after the paste are typed", "\033[200~1\033[201~2", "'1' pasted | '2'"},
  });
  // A paste whose end marker never comes ends after a long silence, so the keyboard works
  // again.
  const std::string silence(6, Gap);
  EXPECT_EQ(Decode("\033[200~1" + silence + "2"), "'1' pasted | '2'");
}

TEST(KeyDecoder, AClosedSourceEndsTheInput) {
  ScriptedSource source("a\033[", true);
  KeyDecoder decoder(source, DecoderTiming{}, true);
  EXPECT_EQ(DescribeEvent(*decoder.next(100)), "'a'");
  EXPECT_EQ(DescribeEvent(*decoder.next(100)), "other");
  EXPECT_FALSE(decoder.next(100).has_value());
  EXPECT_TRUE(decoder.closed());
}

TEST(KeyDecoder, MouseReportsReadAsNothingWithTheMouseOff) {
  RunCases({
      {"SGR click", Sgr(0, 10, 5, true) + Sgr(0, 10, 5, false), "other | other"},
      {"X10 click", X10(0, 10, 5) + X10(3, 10, 5), "other | other"},
  }, false);
}

}  // namespace
}  // namespace screen
