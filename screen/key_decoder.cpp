// Input decoding from raw bytes.
//
// The kit decodes every byte itself instead of reading through curses' keypad translation.
// Curses knows the keys that the terminfo entry of $TERM lists, and that entry describes one
// terminal while the one actually attached is often another (PuTTY or the Linux console
// behind TERM=xterm-256color, a terminal that ignores the SGR mouse request): the keys the
// entry does not list arrive as loose bytes, and a loose '2' chooses a menu pick. The table
// below holds the sequences of every common terminal at once, whatever $TERM says, and
// anything else that is shaped like a sequence is swallowed whole. Curses is left to paint
// and to switch the terminal's keypad and mouse modes; it never reads a byte.
#include "screen/key_decoder.h"
#include "screen/utf8.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "screen/cp437.h"

namespace screen {

namespace {

// Bytes between a sequence's introducer and its final byte, at most: a longer run is not a
// sequence any terminal sends, and reading on would eat the keys after it.
constexpr int MaxSequenceLength = 64;
// Once a sequence has begun (ESC and an introducer, or a character's lead byte), how long
// each further byte may trail the one before it. Only the byte after a lone ESC decides
// between the Esc key and a sequence, so this wait costs a typed key nothing; it is long
// because a serial line or a multiplexer may split a sequence between two reads, and a
// sequence given up on is dropped, but its later bytes arrive as keys.
constexpr int SequenceGapMs = 200;
// A control string (a terminal's reply, a title) is swallowed up to this length.
constexpr int MaxStringLength = 65536;
// A paste whose end marker does not come within this much silence is taken as ended, so a
// lost marker cannot leave the keyboard dead.
constexpr int PasteSilenceMs = 2000;

using K = SequenceKind;

// Every sequence with a meaning, after its ESC. Terminals that send the same bytes for the
// same key share a row.
constexpr SequenceEntry Table[] = {
    // Cursor keys, in both of the modes a terminal may be left in.
    {"[A", K::Key, KeyUp, "normal cursor mode"},
    {"[B", K::Key, KeyDown, "normal cursor mode"},
    {"[C", K::Key, KeyRight, "normal cursor mode"},
    {"[D", K::Key, KeyLeft, "normal cursor mode"},
    {"OA", K::Key, KeyUp, "application cursor mode"},
    {"OB", K::Key, KeyDown, "application cursor mode"},
    {"OC", K::Key, KeyRight, "application cursor mode"},
    {"OD", K::Key, KeyLeft, "application cursor mode"},
    // Home and End.
    {"[H", K::Key, KeyHome, "xterm, normal cursor mode"},
    {"[F", K::Key, KeyEnd, "xterm, normal cursor mode"},
    {"OH", K::Key, KeyHome, "xterm, application cursor mode"},
    {"OF", K::Key, KeyEnd, "xterm, application cursor mode"},
    {"[1~", K::Key, KeyHome, "tmux, screen, PuTTY, Linux console"},
    {"[4~", K::Key, KeyEnd, "tmux, screen, PuTTY, Linux console"},
    {"[7~", K::Key, KeyHome, "rxvt"},
    {"[8~", K::Key, KeyEnd, "rxvt"},
    // The editing keys.
    {"[2~", K::Key, KeyIns, "VT220 and all after it"},
    {"[3~", K::Key, KeyDel, "VT220 and all after it"},
    {"[5~", K::Key, KeyPgUp, "VT220 and all after it"},
    {"[6~", K::Key, KeyPgDn, "VT220 and all after it"},
    {"[Z", K::Key, KeyShiftTab, "xterm and most others"},
    // The numeric keypad in application keypad mode, as terminfo's ka1, kc1, ka3, kc3, kent.
    {"Ow", K::Key, KeyHome, "keypad 7, application keypad mode"},
    {"Oq", K::Key, KeyEnd, "keypad 1, application keypad mode"},
    {"Oy", K::Key, KeyPgUp, "keypad 9, application keypad mode"},
    {"Os", K::Key, KeyPgDn, "keypad 3, application keypad mode"},
    {"OM", K::Key, KeyEnter, "keypad Enter, application keypad mode"},
    // F1-F4.
    {"OP", K::Key, KeyF1, "xterm, VT100"},
    {"OQ", K::Key, KeyF1 + 1, "xterm, VT100"},
    {"OR", K::Key, KeyF1 + 2, "xterm, VT100"},
    {"OS", K::Key, KeyF1 + 3, "xterm, VT100"},
    {"[11~", K::Key, KeyF1, "PuTTY, rxvt"},
    {"[12~", K::Key, KeyF1 + 1, "PuTTY, rxvt"},
    {"[13~", K::Key, KeyF1 + 2, "PuTTY, rxvt"},
    {"[14~", K::Key, KeyF1 + 3, "PuTTY, rxvt"},
    {"[[A", K::Key, KeyF1, "Linux console"},
    {"[[B", K::Key, KeyF1 + 1, "Linux console"},
    {"[[C", K::Key, KeyF1 + 2, "Linux console"},
    {"[[D", K::Key, KeyF1 + 3, "Linux console"},
    {"[[E", K::Key, KeyF1 + 4, "Linux console"},
    // F5-F12.
    {"[15~", K::Key, KeyF1 + 4, "xterm and most others"},
    {"[17~", K::Key, KeyF1 + 5, "xterm and most others"},
    {"[18~", K::Key, KeyF1 + 6, "xterm and most others"},
    {"[19~", K::Key, KeyF1 + 7, "xterm and most others"},
    {"[20~", K::Key, KeyF1 + 8, "xterm and most others"},
    {"[21~", K::Key, KeyF1 + 9, "xterm and most others"},
    {"[23~", K::Key, KeyF1 + 10, "xterm and most others"},
    {"[24~", K::Key, KeyF1 + 11, "xterm and most others"},
    // Alt+F1-F12 as xterm sends them (modifier 3). Terminals that send Alt as a leading ESC
    // need no rows: ESC before any F-key reads as Alt and that key.
    {"[1;3P", K::Key, KeyAltF1, "xterm"},
    {"[1;3Q", K::Key, KeyAltF1 + 1, "xterm"},
    {"[1;3R", K::Key, KeyAltF1 + 2, "xterm"},
    {"[1;3S", K::Key, KeyAltF1 + 3, "xterm"},
    {"[15;3~", K::Key, KeyAltF1 + 4, "xterm"},
    {"[17;3~", K::Key, KeyAltF1 + 5, "xterm"},
    {"[18;3~", K::Key, KeyAltF1 + 6, "xterm"},
    {"[19;3~", K::Key, KeyAltF1 + 7, "xterm"},
    {"[20;3~", K::Key, KeyAltF1 + 8, "xterm"},
    {"[21;3~", K::Key, KeyAltF1 + 9, "xterm"},
    {"[23;3~", K::Key, KeyAltF1 + 10, "xterm"},
    {"[24;3~", K::Key, KeyAltF1 + 11, "xterm"},
    // Mouse reports.
    {"[<#;#;#M", K::MouseSgr, 0, "SGR encoding (mode 1006): a press"},
    {"[<#;#;#m", K::MouseSgr, 0, "SGR encoding (mode 1006): a release"},
    {"[#;#;#M", K::MouseUrxvt, 0, "urxvt encoding (mode 1015)"},
    {"[M", K::MouseX10, 0, "X10 encoding, followed by three bytes"},
    // Bracketed paste (mode 2004): the text between the markers was pasted, not typed.
    {"[200~", K::PasteStart, 0, "bracketed paste"},
    {"[201~", K::PasteEnd, 0, "bracketed paste"},
    // Control strings, swallowed whole with every digit in them: a terminal's replies and
    // whatever a multiplexer passes through. The introducer alone is Alt and that key.
    {"P", K::String, 0, "device control string, to ESC \\"},
    {"]", K::String, 0, "operating system command, to BEL or ESC \\"},
    {"_", K::String, 0, "application program command, to ESC \\"},
    {"^", K::String, 0, "privacy message, to ESC \\"},
    // The introducers' 8-bit forms (C1 controls), from a terminal in 8-bit mode, bare or as
    // UTF-8 (C2 9B for CSI): each stands for ESC and its introducer, so every row above that
    // begins with one of these comes in this form too. Any other C1 control is swallowed.
    {"\x9B", K::EightBit, '[', "8-bit control sequence introducer"},
    {"\x8F", K::EightBit, 'O', "8-bit single shift 3"},
    {"\x90", K::EightBit, 'P', "8-bit device control string"},
    {"\x9D", K::EightBit, ']', "8-bit operating system command"},
    {"\x9F", K::EightBit, '_', "8-bit application program command"},
    {"\x9E", K::EightBit, '^', "8-bit privacy message"},
};

// The 8-bit string terminator, which ends a control string as ESC \ does.
constexpr char32_t EightBitStringTerminator = 0x9C;
// The 8-bit CSI: the paste's end marker may come with it in place of ESC [.
constexpr char32_t EightBitCsi = 0x9B;
// What readCharacter gives for bytes that are no character.
constexpr char32_t NoCharacter = 0xFFFFFFFF;

constexpr bool IsC1(char32_t ch) { return ch >= 0x80 && ch <= 0x9F; }

// The end marker of a paste, as its row has it: inside a paste it is the only sequence.
constexpr std::string_view PasteEndBytes = [] {
  for (const SequenceEntry& entry : Table) {
    if (entry.kind == K::PasteEnd) return entry.bytes;
  }
  return std::string_view{};
}();

// Whether text matches a row's bytes, '#' standing for one or more digits.
bool Matches(std::string_view pattern, std::string_view text) {
  std::size_t t = 0;
  for (const char p : pattern) {
    if (p == '#') {
      const std::size_t start = t;
      while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
      if (t == start) return false;
    } else {
      if (t >= text.size() || text[t] != p) return false;
      ++t;
    }
  }
  return t == text.size();
}

const SequenceEntry* Lookup(std::string_view text) {
  for (const SequenceEntry& entry : Table) {
    if (Matches(entry.bytes, text)) return &entry;
  }
  return nullptr;
}

// The decimal numbers in text, in order.
std::vector<int> Numbers(std::string_view text) {
  std::vector<int> numbers;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = std::min(value * 10 + (text[i] - '0'), 100000L);
      ++i;
    }
    numbers.push_back(static_cast<int>(value));
  }
  return numbers;
}

int AsciiKey(std::uint8_t byte) {
  if (byte == 0) return KeyOther;
  if (byte == 127) return KeyBackspace;  // what most terminals send for Backspace
  if (byte == '\n') return KeyEnter;
  return byte;
}

int UnicodeKey(char32_t ch) {
  if (ch == NoCharacter) return KeyOther;
  if (ch < 128) return AsciiKey(static_cast<std::uint8_t>(ch));
  const int byte = Cp437FromUnicode(ch);
  return byte < 0 ? KeyOther : byte;
}

}  // namespace

std::span<const SequenceEntry> SequenceTable() { return Table; }

KeyDecoder::KeyDecoder(ByteSource& source, DecoderTiming timing, bool utf8)
    : source_(source), timing_(timing), utf8_(utf8) {}

InputEvent KeyDecoder::Key(int key) {
  InputEvent event;
  event.key = key;
  return event;
}

bool KeyDecoder::get(std::uint8_t& byte, int timeoutMs) {
  if (!pushback_.empty()) {
    byte = pushback_.front();
    pushback_.pop_front();
    return true;
  }
  if (closed_) return false;
  switch (source_.next(byte, timeoutMs)) {
    case ByteRead::Byte: return true;
    case ByteRead::Closed: closed_ = true; return false;
    case ByteRead::Timeout: return false;
  }
  return false;
}

std::optional<InputEvent> KeyDecoder::next(int timeoutMs) {
  const std::optional<Raw> raw = nextRaw(timeoutMs);
  if (!raw) return std::nullopt;
  if (!raw->isReport) return raw->event;
  return mouseEvent(*raw);
}

// The paste markers are taken here: they only switch how the bytes between them are read.
std::optional<KeyDecoder::Raw> KeyDecoder::nextRaw(int timeoutMs) {
  for (;;) {
    std::optional<Raw> raw = readRaw(timeoutMs);
    if (!raw) return std::nullopt;
    if (raw->marker == SequenceKind::PasteStart) {
      pasting_ = true;
      pasteSilentMs_ = 0;
      continue;
    }
    if (raw->marker == SequenceKind::PasteEnd) {
      pasting_ = false;
      continue;
    }
    return raw;
  }
}

std::optional<KeyDecoder::Raw> KeyDecoder::readRaw(int timeoutMs) {
  if (!ahead_.empty()) {
    Raw raw = ahead_.front();
    ahead_.pop_front();
    return raw;
  }
  std::uint8_t byte = 0;
  if (!get(byte, timeoutMs)) {
    if (pasting_) {
      pasteSilentMs_ += timeoutMs;
      if (pasteSilentMs_ >= PasteSilenceMs || closed_) pasting_ = false;
    }
    return std::nullopt;
  }
  if (pasting_) {
    pasteSilentMs_ = 0;
    return pastedByte(byte);
  }
  if (byte == 27) return decodeEscape();
  const char32_t ch = readCharacter(byte);
  if (IsC1(ch)) return decodeEightBit(ch);
  Raw raw;
  raw.event = Key(UnicodeKey(ch));
  return raw;
}

// Inside a paste every byte is text, escape sequences included, up to the end marker.
KeyDecoder::Raw KeyDecoder::pastedByte(std::uint8_t byte) {
  Raw raw;
  std::string_view marker = PasteEndBytes;  // what must follow for the paste to end
  int key = KeyEsc;                         // what the byte is when it does not
  if (byte != 27) {
    const char32_t ch = readCharacter(byte);
    if (ch != EightBitCsi || PasteEndBytes.empty() || PasteEndBytes.front() != '[') {
      raw.event = Key(UnicodeKey(ch));
      raw.event.pasted = true;
      return raw;
    }
    marker.remove_prefix(1);  // the 8-bit CSI is its ESC [
    key = KeyOther;
  }
  std::string seen;
  for (const char want : marker) {
    std::uint8_t next = 0;
    if (!get(next, SequenceGapMs)) break;
    seen += static_cast<char>(next);
    if (static_cast<char>(next) != want) break;
  }
  if (seen == marker) {
    raw.marker = SequenceKind::PasteEnd;
    return raw;
  }
  for (std::size_t i = seen.size(); i-- > 0;) unget(static_cast<std::uint8_t>(seen[i]));
  raw.event = Key(key);
  raw.event.pasted = true;
  return raw;
}

// Up to the string terminator ESC \ or its 8-bit form (an operating system command may end
// with BEL instead). An ESC followed by anything else ends the string and begins what comes
// next.
void KeyDecoder::swallowString() {
  for (int length = 0; length < MaxStringLength; ++length) {
    std::uint8_t byte = 0;
    if (!get(byte, SequenceGapMs)) return;
    if (byte == 7) return;
    if (byte >= 0x80) {
      // Read a character at a time, so that a byte inside one (the 9C of U+015C, C5 9C) is
      // not taken for the terminator.
      if (readCharacter(byte) == EightBitStringTerminator) return;
      continue;
    }
    if (byte != 27) continue;
    std::uint8_t next = 0;
    if (!get(next, SequenceGapMs)) return;
    if (next == '\\') return;
    unget(next);
    unget(27);
    return;
  }
}

// Esc, Alt+letter, Alt+Fn, or a sequence.
KeyDecoder::Raw KeyDecoder::decodeEscape() {
  Raw raw;
  std::uint8_t next = 0;
  if (!get(next, timing_.escDelayMs)) {
    raw.event = Key(KeyEsc);
    return raw;
  }
  if (next == 27) {
    // ESC before a sequence is Alt with that key (rxvt, and xterm with its metaSendsEscape).
    std::uint8_t after = 0;
    if (get(after, timing_.escDelayMs)) {
      if (after == '[' || after == 'O') return altOf(decodeSequence(after));
      unget(after);
    }
    unget(27);  // Esc twice: two Escs
    raw.event = Key(KeyEsc);
    return raw;
  }
  if (next == '[' || next == 'O') return decodeSequence(next);
  if (const SequenceEntry* entry = Lookup(std::string(1, static_cast<char>(next)));
      entry != nullptr && entry->kind == SequenceKind::String) {
    std::uint8_t first = 0;
    if (get(first, SequenceGapMs)) {
      unget(first);
      swallowString();
      raw.event = Key(KeyOther);
      return raw;
    }
    // The introducer alone: Alt and that key.
  }
  if (next >= 'a' && next <= 'z') {
    raw.event = Key(KeyAltA + (next - 'a'));
  } else if (next >= 'A' && next <= 'Z') {
    raw.event = Key(KeyAltA + (next - 'A'));
  } else {
    // Alt with a character beyond ASCII: all of it taken. Before an 8-bit sequence, as before
    // the 7-bit form.
    if (next >= 0x80) {
      if (const char32_t ch = readCharacter(next); IsC1(ch)) return altOf(decodeEightBit(ch));
    }
    raw.event = Key(KeyOther);
  }
  return raw;
}

// ESC before a sequence: Alt and that key, which only an F-key has a use for. Before a mouse
// report or a paste marker it is a lone Esc, and the report or marker comes next.
KeyDecoder::Raw KeyDecoder::altOf(const Raw& inner) {
  Raw raw;
  if (inner.isReport || inner.marker != SequenceKind::Key) {
    ahead_.push_front(inner);
    raw.event = Key(KeyEsc);
    return raw;
  }
  const int key = inner.event.key;
  raw.event = Key(key >= KeyF1 && key < KeyF1 + 12 ? KeyAltF1 + (key - KeyF1) : KeyOther);
  return raw;
}

// A C1 control: its row's introducer, as if ESC and the introducer had come. Alone, or a C1
// control with no row, it is nothing the kit uses.
KeyDecoder::Raw KeyDecoder::decodeEightBit(char32_t control) {
  Raw raw;
  raw.event = Key(KeyOther);
  const SequenceEntry* entry = Lookup(std::string(1, static_cast<char>(control)));
  if (entry == nullptr || entry->kind != SequenceKind::EightBit) return raw;
  std::uint8_t first = 0;
  if (!get(first, SequenceGapMs)) return raw;
  unget(first);
  const auto intro = static_cast<std::uint8_t>(entry->key);
  if (intro == '[' || intro == 'O') return decodeSequence(intro);
  if (const SequenceEntry* string = Lookup(std::string(1, static_cast<char>(intro)));
      string != nullptr && string->kind == SequenceKind::String) {
    swallowString();
  }
  return raw;
}

KeyDecoder::Raw KeyDecoder::decodeSequence(std::uint8_t intro) {
  if (intro == '[') return decodeControlSequence();
  // SS3: parameter bytes (0x30-0x3F), then a final byte. Konsole and older xterms put a
  // modifier there (ESC O 2 P, ESC O 1 ; 2 P for Shift+F1); all of it is taken, so no digit
  // of it arrives as a typed key. ESC O alone is Alt+O.
  Raw raw;
  raw.event = Key(KeyOther);
  std::string parameters;
  std::uint8_t byte = 0;
  if (!get(byte, SequenceGapMs)) {
    raw.event = Key(KeyAlt('o'));
    return raw;
  }
  for (int length = 0; byte >= 0x30 && byte <= 0x3F; ++length) {
    parameters += static_cast<char>(byte);
    if (length >= MaxSequenceLength || !get(byte, SequenceGapMs)) return raw;
  }
  if (byte < 0x20 || byte > 0x7E) {
    unget(byte);  // not part of the sequence: the next key
    return raw;
  }
  if (byte < 0x40) return raw;  // an intermediate byte where the final belongs: taken
  // With parameters, the key is looked up as xterm's modified form of it, ESC [ 1 ; m and
  // the final byte: a lone parameter is the modifier.
  const std::string text =
      parameters.empty()
          ? std::string{'O', static_cast<char>(byte)}
          : "[" + (parameters.find(';') == std::string::npos ? "1;" + parameters : parameters) +
                static_cast<char>(byte);
  const SequenceEntry* entry = Lookup(text);
  if (entry != nullptr && entry->kind == SequenceKind::Key) raw.event = Key(entry->key);
  return raw;
}

// A control sequence runs through parameter and intermediate bytes (0x20-0x3F) to a final
// byte (0x40-0x7E). Whatever its meaning, all of it is taken, so none of its bytes can
// arrive as typed characters.
KeyDecoder::Raw KeyDecoder::decodeControlSequence() {
  Raw raw;
  raw.event = Key(KeyOther);
  std::string text = "[";
  std::uint8_t byte = 0;
  if (!get(byte, SequenceGapMs)) return raw;  // ESC [ alone: Alt+[
  if (byte == '[') {
    // The Linux console's F1-F5: ESC [ [ and a letter.
    text += '[';
    if (!get(byte, SequenceGapMs)) return raw;
    if (byte < 0x40 || byte > 0x7E) {
      unget(byte);
      return raw;
    }
    text += static_cast<char>(byte);
  } else {
    for (int length = 0;; ++length) {
      if (byte >= 0x20 && byte <= 0x3F) {
        text += static_cast<char>(byte);
      } else if (byte >= 0x40 && byte <= 0x7E) {
        text += static_cast<char>(byte);
        break;
      } else {
        unget(byte);  // not part of the sequence: the next key
        return raw;
      }
      if (length >= MaxSequenceLength || !get(byte, SequenceGapMs)) return raw;
    }
  }

  const SequenceEntry* entry = Lookup(text);
  if (entry == nullptr) return raw;
  Report report;
  switch (entry->kind) {
    case SequenceKind::Key:
      raw.event = Key(entry->key);
      return raw;
    case SequenceKind::PasteStart:
    case SequenceKind::PasteEnd:
      raw.marker = entry->kind;
      return raw;
    case SequenceKind::String:
    case SequenceKind::EightBit:
      return raw;
    case SequenceKind::MouseSgr: {
      const std::vector<int> n = Numbers(text);
      report.button = n[0] & 3;
      report.other = (n[0] & ~3) != 0;  // motion, wheel or a modifier
      report.release = text.back() == 'm';
      report.col = n[1] - 1;
      report.row = n[2] - 1;
      break;
    }
    case SequenceKind::MouseUrxvt: {
      const std::vector<int> n = Numbers(text);
      const int code = n[0] - 32;
      report.button = code & 3;
      report.other = code < 0 || (code & ~3) != 0;
      report.release = report.button == 3;
      report.col = n[1] - 1;
      report.row = n[2] - 1;
      break;
    }
    case SequenceKind::MouseX10: {
      std::uint8_t b[3];
      for (std::uint8_t& value : b) {
        if (!get(value, SequenceGapMs)) return raw;
      }
      const int code = b[0] - 32;
      report.button = code & 3;
      report.other = code < 0 || (code & ~3) != 0;
      report.release = report.button == 3;
      report.col = b[1] - 33;
      report.row = b[2] - 33;
      break;
    }
  }
  raw.isReport = true;
  raw.report = report;
  return raw;
}

// The character that begins with lead, as a code point; NoCharacter when the bytes make none.
// A C1 control comes either as a character (C2 9B in UTF-8, 9B in Latin-1) or as its bare
// byte where that is no character (UTF-8, the C locale): the bare byte is that control.
char32_t KeyDecoder::readCharacter(std::uint8_t lead) {
  if (lead < 0x80) return lead;
  if (utf8_) {
    const utf8::Lead first = utf8::ReadLead(lead);
    // A stray continuation byte or a lead byte UTF-8 never uses.
    if (first.extra < 0) return IsC1(lead) ? lead : NoCharacter;
    char32_t cp = first.bits;
    for (int k = 0; k < first.extra; ++k) {
      std::uint8_t next = 0;
      if (!get(next, SequenceGapMs)) return NoCharacter;
      if (!utf8::IsContinuation(next)) {
        unget(next);  // the start of whatever comes next
        return NoCharacter;
      }
      cp = utf8::Continue(cp, next);
    }
    return utf8::IsCharacter(cp, first.extra) ? cp : NoCharacter;
  }
  // Any other locale: its own multibyte rules.
  std::mbstate_t state{};
  std::uint8_t byte = lead;
  for (int length = 0; length < 8; ++length) {
    wchar_t wc = 0;
    const char ch = static_cast<char>(byte);
    const std::size_t rc = std::mbrtowc(&wc, &ch, 1, &state);
    if (rc == static_cast<std::size_t>(-2)) {
      if (!get(byte, SequenceGapMs)) return NoCharacter;
      continue;
    }
    if (rc == static_cast<std::size_t>(-1)) return length == 0 && IsC1(lead) ? lead : NoCharacter;
    if (rc == 0) return NoCharacter;
    return static_cast<char32_t>(wc);
  }
  return NoCharacter;
}

// Clicks are made here, as ncurses made them: a left press with its release within the
// interval is one click, and a second click within it makes a double click (one event, no
// click before it). A press that is held longer is a press, and its release comes later as a
// release. Whatever else arrives meanwhile is kept for the next call.
InputEvent KeyDecoder::mouseEvent(const Raw& first) {
  if (!mouse_) return Key(KeyOther);
  const auto leftPress = [](const Report& r) { return !r.other && !r.release && r.button == 0; };
  const auto leftRelease = [this](const Report& r) {
    // An X10 release does not say which button went up: the left one, if it was down.
    return !r.other && r.release && (r.button == 0 || (r.button == 3 && leftDown_));
  };
  const auto at = [](const Report& r) {
    InputEvent event;
    event.key = KeyMouse;
    event.mouse.col = r.col;
    event.mouse.row = r.row;
    return event;
  };
  const Report& press = first.report;
  if (leftRelease(press)) {
    leftDown_ = false;
    InputEvent event = at(press);
    event.mouse.leftRelease = true;
    return event;
  }
  if (!leftPress(press)) {
    if (press.release) leftDown_ = false;
    return Key(KeyOther);
  }
  leftDown_ = true;
  InputEvent held = at(press);
  held.mouse.leftPress = true;

  std::optional<Raw> second = nextRaw(timing_.mouseIntervalMs);
  if (!second) return held;
  if (!second->isReport || !leftRelease(second->report)) {
    ahead_.push_front(*second);
    return held;
  }
  leftDown_ = false;
  InputEvent click = at(second->report);
  click.mouse.leftClick = true;

  std::optional<Raw> third = nextRaw(timing_.mouseIntervalMs);
  if (!third) return click;
  if (!third->isReport || !leftPress(third->report)) {
    ahead_.push_front(*third);
    return click;
  }
  leftDown_ = true;
  std::optional<Raw> fourth = nextRaw(timing_.mouseIntervalMs);
  if (!fourth || !fourth->isReport || !leftRelease(fourth->report)) {
    // The second press is held: it comes next on its own.
    leftDown_ = false;
    if (fourth) ahead_.push_front(*fourth);
    ahead_.push_front(*third);
    return click;
  }
  leftDown_ = false;
  InputEvent twice = at(fourth->report);
  twice.mouse.leftDoubleClick = true;
  return twice;
}

std::string DescribeEvent(const InputEvent& event) {
  if (event.pasted) {
    InputEvent typed = event;
    typed.pasted = false;
    return DescribeEvent(typed) + " pasted";
  }
  const int key = event.key;
  char text[64];
  if (key == KeyMouse) {
    std::string s =
        "mouse " + std::to_string(event.mouse.col) + "," + std::to_string(event.mouse.row);
    if (event.mouse.leftPress) s += " press";
    if (event.mouse.leftRelease) s += " release";
    if (event.mouse.leftClick) s += " click";
    if (event.mouse.leftDoubleClick) s += " double";
    return s;
  }
  static constexpr const char* Named[] = {"Up",  "Down", "Left", "Right", "Home",
                                          "End", "PgUp", "PgDn", "Ins",   "Del",
                                          "Shift+Tab"};
  if (key >= KeyUp && key <= KeyShiftTab) return Named[key - KeyUp];
  if (key >= KeyF1 && key < KeyF1 + 12) return "F" + std::to_string(key - KeyF1 + 1);
  if (key >= KeyAltF1 && key < KeyAltF1 + 12) {
    return "Alt+F" + std::to_string(key - KeyAltF1 + 1);
  }
  if (key >= KeyAltA && key < KeyAltA + 26) {
    return std::string("Alt+") + static_cast<char>('A' + key - KeyAltA);
  }
  if (key == KeyOther) return "other";
  if (key == KeyEsc) return "Esc";
  if (key == KeyEnter) return "Enter";
  if (key == KeyTab) return "Tab";
  if (key == KeyBackspace) return "Backspace";
  if (key > 32 && key < 127) return std::string("'") + static_cast<char>(key) + "'";
  std::snprintf(text, sizeof text, "byte 0x%02x", static_cast<unsigned>(key));
  return text;
}

int EscDelayMs(const char* setting) {
  const int fallback = DecoderTiming{}.escDelayMs;
  if (setting == nullptr || *setting == '\0') return fallback;
  int ms = 0;
  for (const char* c = setting; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return fallback;
    ms = ms * 10 + (*c - '0');
    if (ms > MaxEscDelayMs) return fallback;
  }
  return ms;
}

}  // namespace screen
