// What the tests of the walk, of undo and of the pass's screen share: a patterned user record,
// the credits of a users file, a box's text read back as plain words, and what a face says of
// a pass's fault.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/bbs/user_record.h"
#include "app/pass/pass_text.h"
#include "app/pass/walk.h"

namespace pass_fixture {

// A record whose every byte depends on its position and on the record's index, so a stray
// write, a record written at the wrong place or a byte not carried through shows up. The
// bytes after the Name's text within its field are patterned too.
inline app::UserRecord FixtureRecord(std::size_t index, std::string_view name, std::int32_t credit) {
  app::UserRecord record;
  for (std::size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<std::uint8_t>((i * 31 + index * 17 + 5) & 0xFF);
  }
  app::SetUserName(record, name);
  app::SetUserCredit(record, credit);
  return record;
}

// The Credit of every whole record of the users file at path, in order.
inline std::vector<std::int32_t> CreditsInFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  std::vector<std::int32_t> credits;
  for (std::size_t at = 0; at + app::UserRecordSize <= bytes.size(); at += app::UserRecordSize) {
    app::UserRecord r;
    std::copy_n(bytes.data() + at, r.size(), reinterpret_cast<char*>(r.data()));
    credits.push_back(app::UserCredit(r));
  }
  return credits;
}

// A box's text with its line breaks back as the blanks they replaced.
inline std::string Joined(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '|') c = ' ';
  }
  return out;
}

// What a face says of a fault of the walk, in the order a box or standard error puts it: the
// words naming the record and the file, the system's reason, then what that left in the file,
// "|" between them.
inline std::string FaultTold(const app::PassFault& fault, std::string_view reason,
                             std::string_view file) {
  const app::FaultWords words = app::DescribeFault(fault, file);
  return words.what + "|" + std::string(reason) + "|" + words.after;
}

}  // namespace pass_fixture
