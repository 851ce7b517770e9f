// Input decoding: the bytes a terminal sends, turned into the kit's keys and mouse events.
// Pure: the decoder reads through ByteSource, so tests feed it scripted bytes and the
// terminal layer feeds it the terminal. Every escape sequence it knows is one row of
// SequenceTable(), so a terminal's keys can be checked against one list.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "screen/input_event.h"

namespace screen {

enum class ByteRead {
  Byte,
  Timeout,  // nothing within the time asked for
  Closed,   // the input has ended (the terminal hung up): nothing will ever come
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte, waiting at most timeoutMs for it (0: only a byte already there).
  virtual ByteRead next(std::uint8_t& byte, int timeoutMs) = 0;
};

// What a row of the table means.
enum class SequenceKind {
  Key,          // the key in the row
  MouseSgr,     // ESC [ < Cb ; Cx ; Cy M (press) or m (release), numbers in decimal
  MouseUrxvt,   // ESC [ Cb ; Cx ; Cy M, numbers in decimal, Cb offset by 32
  MouseX10,     // ESC [ M and three bytes: Cb, Cx, Cy, each offset by 32
  PasteStart,   // what follows up to PasteEnd was pasted, not typed
  PasteEnd,
  String,       // a control string: swallowed whole, to ESC \ (or BEL, or the 8-bit ST)
  EightBit,     // a C1 control that stands for ESC and the introducer in `key`
};

struct SequenceEntry {
  // The bytes after ESC, '#' standing for a decimal number; for an EightBit row, the C1
  // control itself (its code point as one byte).
  std::string_view bytes;
  SequenceKind kind;
  int key;  // for SequenceKind::Key; for SequenceKind::EightBit, the 7-bit introducer
  std::string_view sender;  // who sends it, for a reader of the table
};

// Every escape sequence the decoder gives a meaning; any other well-formed sequence is
// swallowed whole and reads as KeyOther.
std::span<const SequenceEntry> SequenceTable();

struct DecoderTiming {
  // How long a lone Esc waits for a byte after it before it counts as the Esc key. The rest
  // of a sequence, once that byte has begun one, is waited for longer (key_decoder.cpp).
  int escDelayMs = 25;
  // A press and release of the left button within this make a click, and two clicks within
  // it a double click.
  int mouseIntervalMs = 200;
};

// The Esc delay an ESCDELAY setting asks for, in milliseconds: a whole number from 0 to
// MaxEscDelayMs. Anything else (unset, empty, "abc", "-5", "25ms", a number past the maximum)
// gives the kit's own delay, never curses' second, which would make every Esc feel stuck.
inline constexpr int MaxEscDelayMs = 10000;
int EscDelayMs(const char* setting);

class KeyDecoder {
 public:
  // utf8: characters arrive as UTF-8; otherwise as the multibyte encoding of the locale.
  KeyDecoder(ByteSource& source, DecoderTiming timing, bool utf8);

  // The next event, waiting at most timeoutMs for its first byte; nullopt when nothing came.
  // Once it has begun an event it waits for the rest as the timing says.
  std::optional<InputEvent> next(int timeoutMs);

  // Whether mouse reports are wanted: when they are not, each reads as KeyOther.
  void setMouse(bool on) { mouse_ = on; }
  // Whether the source has ended.
  bool closed() const { return closed_; }

 private:
  struct Report {  // one mouse report, before clicks are made of it
    int col = 0, row = 0;
    int button = 0;  // 0 left, 1 middle, 2 right, 3 unknown (an X10 release)
    bool release = false;
    bool other = false;  // wheel or motion: nothing the kit uses
  };
  struct Raw {  // a decoded event before clicks are made: a key, a report or a paste marker
    InputEvent event;
    bool isReport = false;
    Report report;
    SequenceKind marker = SequenceKind::Key;  // PasteStart or PasteEnd for a marker
  };

  bool get(std::uint8_t& byte, int timeoutMs);
  void unget(std::uint8_t byte) { pushback_.push_front(byte); }
  std::optional<Raw> nextRaw(int timeoutMs);
  std::optional<Raw> readRaw(int timeoutMs);
  Raw pastedByte(std::uint8_t byte);
  void swallowString();
  Raw decodeEscape();
  Raw altOf(const Raw& inner);
  Raw decodeEightBit(char32_t control);
  Raw decodeSequence(std::uint8_t intro);
  Raw decodeControlSequence();
  char32_t readCharacter(std::uint8_t lead);
  InputEvent mouseEvent(const Raw& first);
  static InputEvent Key(int key);

  ByteSource& source_;
  DecoderTiming timing_;
  bool utf8_;
  bool mouse_ = false;
  bool closed_ = false;
  bool leftDown_ = false;
  bool pasting_ = false;
  int pasteSilentMs_ = 0;  // how long a paste has waited for its next byte
  std::deque<std::uint8_t> pushback_;
  std::deque<Raw> ahead_;  // decoded while waiting to see whether a click follows
};

// For tests and messages: a key or event in words ("F3", "Alt+C", "mouse 9,4 click").
std::string DescribeEvent(const InputEvent& event);

}  // namespace screen
