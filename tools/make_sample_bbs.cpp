// make_sample_bbs: writes a small RemoteAccess installation laid out as a DOS drive would be,
// for trying the utility and for its tests:
//
//   DIR/RA/CONFIG.RA            6331 bytes; users path "C:\RA\MSGBASE\" and a BBS name
//   DIR/RA/MSGBASE/USERS.BBS    1016-byte user records
//
// By default a dozen hand-picked users; with --users N, N generated ones (for benchmarks).
// The output depends on nothing but the arguments.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/bbs/config_record.h"
#include "app/bbs/user_record.h"

namespace {

constexpr std::string_view SampleBbsName = "Usercredit Sample BBS";
// Stored the way RemoteAccess's configuration program stores it, trailing backslash included.
constexpr std::string_view SampleUsersPath = "C:\\RA\\MSGBASE\\";

// Where RemoteAccess keeps Location (string[25] right after Name) and a few bytes further in
// that a sample fills so a test can see that a rewrite carries them through untouched.
constexpr std::size_t LocationOffset = 36;
constexpr std::size_t FillerOffset = 600;

struct SampleUser {
  const char* name;  // code page 437 bytes
  std::int32_t credit;
  const char* location;
};

// Names carry code page 437 letters: 0x81 u-umlaut, 0x82 e-acute, 0x94 o-umlaut, 0x84
// a-umlaut, 0x8A e-grave, 0xA4 n-tilde.
constexpr SampleUser SampleUsers[] = {
    {"Sysop", 99999, "Amsterdam"},
    {"J\x81rgen M\x81ller", 0, "M\x81nchen"},
    {"Ren\x82" "e Dubois", -50, "Lyon"},
    {"Bj\x94rn Str\x94m", 250, "G\x94teborg"},
    {"Maria Pe\xA4" "a", 1, "Sevilla"},
    {"Anna H\x84kkinen", -1, "Tampere"},
    {"Tom Baker", 20000, "London"},
    {"Hel\x8Ane Martin", 35000, "Qu\x82" "bec"},
    {"Kees de Vries", 0, "Utrecht"},
    {"Carl Johansson", 750, "Malm\x94"},
    {"Dave Smith", -2000, "Leeds"},
    {"A Very Long Name Of Thirty Five Chr", 5, "Z\x81rich"},
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::string& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    std::fprintf(stderr, "make_sample_bbs: %s exists and is not a directory\n", path.c_str());
    return false;
  }
  std::fprintf(stderr, "make_sample_bbs: cannot create %s: %s\n", path.c_str(),
               std::strerror(errno));
  return false;
}

// Writes the file through `produce`, which fills a buffer and returns how many bytes it put
// there (0 when done).
template <typename Produce>
bool WriteFile(const std::string& path, Produce produce) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "make_sample_bbs: cannot create %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::string error;
  bool ok = true;
  std::vector<std::uint8_t> buffer;
  for (;;) {
    buffer.clear();
    produce(buffer);
    if (buffer.empty()) break;
    if (!WriteAll(fd, buffer.data(), buffer.size(), error)) {
      ok = false;
      break;
    }
  }
  if (::close(fd) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  if (!ok) std::fprintf(stderr, "make_sample_bbs: writing %s: %s\n", path.c_str(), error.c_str());
  return ok;
}

void PutLengthPrefixed(app::UserRecord& record, std::size_t offset, std::string_view text,
                       std::size_t capacity) {
  const std::size_t length = std::min(text.size(), capacity);
  record[offset] = static_cast<std::uint8_t>(length);
  std::memcpy(record.data() + offset + 1, text.data(), length);
}

app::UserRecord MakeRecord(std::string_view name, std::int32_t credit, std::string_view location,
                           std::uint32_t serial) {
  app::UserRecord record{};
  app::SetUserName(record, name);
  PutLengthPrefixed(record, LocationOffset, location, 25);
  app::SetUserCredit(record, credit);
  // Stand-ins for the counters and dates a real record holds.
  for (std::size_t i = 0; i < 8; ++i) {
    record[FillerOffset + i] = static_cast<std::uint8_t>((serial * 31 + i * 7 + 1) & 0xFF);
  }
  return record;
}

// Generated users for --users N: a small fixed-seed generator (the output must not depend on
// the platform's random library), credits spread over zero, negative and large values.
class Generator {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }

 private:
  std::uint64_t state_ = 0x5EEDC0DEULL;
};

app::UserRecord GeneratedRecord(std::uint64_t index, Generator& random) {
  static constexpr const char* FirstNames[] = {"Anna", "J\x81rgen", "Ren\x82" "e", "Bj\x94rn",
                                               "Maria", "Tom", "Kees", "Carl"};
  static constexpr const char* Places[] = {"Amsterdam", "M\x81nchen", "Lyon", "Malm\x94"};
  const std::uint32_t r = random.next();
  std::int32_t credit;
  switch (r % 8) {
    case 0: credit = 0; break;
    case 1: credit = -static_cast<std::int32_t>(random.next() % 1000); break;
    default: credit = static_cast<std::int32_t>(random.next() % 50000); break;
  }
  std::string name = FirstNames[(r >> 3) % 8];
  name += " User ";
  name += std::to_string(index + 1);
  return MakeRecord(name, credit, Places[(r >> 6) % 4], static_cast<std::uint32_t>(index));
}

bool ParseCount(std::string_view text, std::uint64_t& count) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, count);
  return ec == std::errc() && ptr == end && !text.empty();
}

constexpr const char* UsageText =
    "Usage: make_sample_bbs DIR [--users N]\n"
    "Writes DIR/RA/CONFIG.RA and DIR/RA/MSGBASE/USERS.BBS: a dozen sample users, or N\n"
    "generated ones.\n";

// Asked for (--help): on standard output, status 0. Anything not understood: on standard
// error, status 2.
int Usage(bool asked = false) {
  std::fputs(UsageText, asked ? stdout : stderr);
  if (asked && (std::fflush(stdout) != 0 || std::ferror(stdout))) return 1;
  return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool generated = false;
  std::uint64_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(true);
    if (arg == "--users" && i + 1 < argc) {
      if (!ParseCount(argv[++i], count)) return Usage();
      generated = true;
    } else if (!arg.empty() && arg.front() != '-' && dir.empty()) {
      dir = arg;
    } else {
      return Usage();
    }
  }
  if (dir.empty()) return Usage();

  const std::string ra = dir + "/RA";
  const std::string msgbase = ra + "/MSGBASE";
  if (!MakeDirectory(dir) || !MakeDirectory(ra) || !MakeDirectory(msgbase)) return 1;

  app::ConfigRecord config{};
  app::SetLengthPrefixed(config, app::UsersPathOffset, SampleUsersPath);
  app::SetLengthPrefixed(config, app::BbsNameOffset, SampleBbsName);
  bool configDone = false;
  if (!WriteFile(ra + "/CONFIG.RA", [&](std::vector<std::uint8_t>& out) {
        if (configDone) return;
        out.assign(config.begin(), config.end());
        configDone = true;
      })) {
    return 1;
  }

  // Large user bases go out a few megabytes at a time.
  constexpr std::uint64_t RecordsPerBuffer = 4096;
  std::uint64_t written = 0;
  const std::uint64_t total = generated ? count : std::size(SampleUsers);
  Generator random;
  const bool ok = WriteFile(msgbase + "/USERS.BBS", [&](std::vector<std::uint8_t>& out) {
    const std::uint64_t batch = std::min(RecordsPerBuffer, total - written);
    out.reserve(batch * app::UserRecordSize);
    for (std::uint64_t i = 0; i < batch; ++i, ++written) {
      app::UserRecord record;
      if (generated) {
        record = GeneratedRecord(written, random);
      } else {
        const SampleUser& user = SampleUsers[written];
        record = MakeRecord(user.name, user.credit, user.location,
                            static_cast<std::uint32_t>(written));
      }
      out.insert(out.end(), record.begin(), record.end());
    }
  });
  return ok ? 0 : 1;
}
