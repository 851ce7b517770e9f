// usercredit_pass_bench: what each kind of pass costs against what moving its bytes costs, side
// by side, as whole processes on the disk it is given.
//
// For each user count (default 100,000 and 1,000,000) it makes four user files from the
// sample generator, each flushed to storage and read through once (page cache warm, no dirty
// pages), and then runs rounds. Each round runs, in an order that turns from round to round:
//
//   block floor          a loop that reads 64 records per pread, adds 1 to each Credit, writes
//                        the 64 back with one pwrite, and fdatasyncs once at the end
//   add, journaled       usercredit -qq add 1
//   add, --no-undo       usercredit -qq --no-undo add 1
//   limit floor / limit  the loop of the block floor for Limit 20000, writing each block that
//                        holds a change from its first changed record to its last, against
//                        usercredit -qq limit 20000, over a file with 1 % of the users over it
//   fix-zero floor / fix-zero, a quarter: the same for Fix Zero over a file with every fourth
//                        user at 0
//   read loop / fix-zero, nothing: a loop that only reads, 64 records per pread, against
//                        usercredit -qq fix-zero over a file where nobody is below 1
//
// The floors run as processes too (this program started again with --floor), so each side
// pays for a process. A file a pass changed is put back before the next round, outside the
// timing, and flushed. Every ratio is taken within a round and the median of the rounds is
// reported, so the machine's load, which changes from minute to minute, cancels out as far as
// it can. The run fails (exit 1) when a target is missed:
//
//   journaled add within 1.2 x the block floor, journaled within 1.1 x --no-undo, and a pass
//   that changes nothing within 1.3 x the loop that only reads;
//
// and reports the peak resident memory of the program (VmHWM) at each size.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bbs/user_record.h"
#include "app/pass/credit_rules.h"
#include "bench/traced_run.h"
#include "tests/support/sample_bbs.h"

namespace {

constexpr std::size_t BlockRecords = 64;
constexpr std::int32_t LimitAmount = 20000;
constexpr std::int32_t OverLimit = 30000;
constexpr std::int32_t Ordinary = 100;

// What a file's credits are made to be before each round.
enum class Shape {
  Add,      // as generated; every pass adds 1
  Limit,    // every 100th user over LimitAmount, the rest Ordinary
  Quarter,  // every 4th user at 0, the rest Ordinary
  Nothing,  // every user Ordinary
};

std::int32_t ShapedCredit(Shape shape, std::int64_t index) {
  switch (shape) {
    case Shape::Limit: return index % 100 == 0 ? OverLimit : Ordinary;
    case Shape::Quarter: return index % 4 == 0 ? 0 : Ordinary;
    default: return Ordinary;
  }
}

// Puts every credit of the file as the shape wants it (only those that differ are written),
// then flushes it, so that a measured fdatasync writes only what the measured pass changed.
bool ShapeFile(const std::string& path, Shape shape, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> block(app::UserRecordSize * 1024);
  bool ok = true;
  std::int64_t index = 0;
  for (off_t at = 0; ok; at += static_cast<off_t>(block.size())) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), at);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    const std::size_t whole = static_cast<std::size_t>(n) / app::UserRecordSize;
    for (std::size_t i = 0; i < whole && ok; ++i, ++index) {
      if (shape == Shape::Add) continue;
      const std::int32_t want = ShapedCredit(shape, index);
      std::uint8_t* field = block.data() + i * app::UserRecordSize + app::CreditOffset;
      std::int32_t now;
      std::memcpy(&now, field, sizeof now);
      if (now == want) continue;
      ok = ::pwrite(fd, &want, sizeof want, at + static_cast<off_t>(field - block.data())) ==
           static_cast<ssize_t>(sizeof want);
    }
    if (whole < 1024) break;
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) error = path + ": " + std::strerror(errno);
  ::close(fd);
  return ok;
}

// The floors, run in a process of their own. kind: read, add, limit, fix-zero.
int RunFloor(std::string_view kind, const char* path) {
  const int fd = ::open(path, kind == "read" ? O_RDONLY | O_CLOEXEC : O_RDWR | O_CLOEXEC);
  if (fd < 0) return 2;
  std::optional<app::CreditRule> rule;
  if (kind == "add") rule = app::CreditRule{app::CreditOperation::Add, 1};
  if (kind == "limit") rule = app::CreditRule{app::CreditOperation::Limit, LimitAmount};
  if (kind == "fix-zero") rule = app::CreditRule{app::CreditOperation::FixZero, 0};
  static std::uint8_t block[BlockRecords * app::UserRecordSize];
  bool wrote = false;
  std::int64_t sum = 0;
  for (off_t offset = 0;; offset += static_cast<off_t>(sizeof block)) {
    const ssize_t n = ::pread(fd, block, sizeof block, offset);
    if (n < 0) return 2;
    const std::size_t whole = static_cast<std::size_t>(n) / app::UserRecordSize;
    std::size_t first = whole, last = 0;
    for (std::size_t i = 0; i < whole; ++i) {
      std::uint8_t* field = block + i * app::UserRecordSize + app::CreditOffset;
      std::int32_t credit;
      std::memcpy(&credit, field, sizeof credit);
      sum += credit;
      if (!rule || !app::Selects(*rule, credit)) continue;
      const std::int32_t after = app::Apply(*rule, credit).credit;
      if (after == credit) continue;
      std::memcpy(field, &after, sizeof after);
      first = std::min(first, i);
      last = i;
    }
    if (first < whole) {
      const std::size_t bytes = (last + 1 - first) * app::UserRecordSize;
      const off_t at = offset + static_cast<off_t>(first * app::UserRecordSize);
      if (::pwrite(fd, block + first * app::UserRecordSize, bytes, at) !=
          static_cast<ssize_t>(bytes)) {
        return 2;
      }
      wrote = true;
    }
    if (whole < BlockRecords) break;
  }
  if (wrote && ::fdatasync(fd) != 0) return 2;
  if (::close(fd) != 0) return 2;
  return sum == 42 ? 3 : 0;  // the sum is used, so the reads are not optimised away
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

struct Kind {
  const char* name;
  Shape shape;
  bool floor;                      // a floor loop (else the program)
  std::vector<std::string> words;  // the floor's kind, or the program's arguments
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"block floor", Shape::Add, true, {"add"}},
      {"add, journaled", Shape::Add, false, {"-qq", "add", "1"}},
      {"add, --no-undo", Shape::Add, false, {"-qq", "--no-undo", "add", "1"}},
      {"limit floor", Shape::Limit, true, {"limit"}},
      {"limit 1 %", Shape::Limit, false, {"-qq", "limit", std::to_string(LimitAmount)}},
      {"fix-zero floor", Shape::Quarter, true, {"fix-zero"}},
      {"fix-zero, a quarter", Shape::Quarter, false, {"-qq", "fix-zero"}},
      {"read loop", Shape::Nothing, true, {"read"}},
      {"fix-zero, nothing", Shape::Nothing, false, {"-qq", "fix-zero"}},
  };
  return kinds;
}

// Each ratio: a kind against another, in the same round.
struct Ratio {
  const char* name;
  std::size_t kind, against;
  double target;  // 0: reported only
};

const std::vector<Ratio>& Ratios() {
  static const std::vector<Ratio> ratios = {
      {"add journaled / block floor", 1, 0, 1.2},
      {"add --no-undo / block floor", 2, 0, 0},
      {"add journaled / add --no-undo", 1, 2, 1.1},
      {"limit 1 % / its floor", 4, 3, 0},
      {"fix-zero a quarter / its floor", 6, 5, 0},
      {"fix-zero nothing / read loop", 8, 7, 1.3},
  };
  return ratios;
}

int Usage(std::FILE* to = stderr) {
  std::fputs(
      "Usage: usercredit_pass_bench [--users N,N,...] [--rounds R] [--dir DIR] [--program P]\n"
      "Times the passes against their floors as whole processes, R rounds (default 5) at\n"
      "each user count (default 100000,1000000), in a new folder under DIR (default $TMPDIR,\n"
      "else /tmp): about 4.1 GB at 1,000,000 users. Give a folder on a disk, not a tmpfs.\n"
      "P: the usercredit to time (default: the one built with the benchmark), such as an\n"
      "earlier build to compare with.\n",
      to);
  return to == stdout ? 0 : 2;
}

bool ParseSizes(std::string_view text, std::vector<std::int64_t>& sizes) {
  sizes.clear();
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    if (ec != std::errc() || end != item.data() + item.size() || n < 1) return false;
    sizes.push_back(n);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return !sizes.empty();
}

// One user count: its files, the rounds, the report. False when a run failed.
bool MeasureUsers(const std::string& self, const std::string& program, const std::string& root,
                  std::int64_t users, int rounds, bool& missed) {
  std::map<Shape, std::unique_ptr<test_support::SampleBbs>> bbs;
  std::string error;
  for (const Shape shape : {Shape::Add, Shape::Limit, Shape::Quarter, Shape::Nothing}) {
    auto made = std::make_unique<test_support::SampleBbs>(users, root);
    if (!made->Ok() || !ShapeFile(made->UsersFile(), shape, error)) {
      std::fprintf(stderr, "usercredit_pass_bench: %s users: %s\n", Grouped(users).c_str(),
                   made->Ok() ? error.c_str() : made->Error().c_str());
      return false;
    }
    bbs[shape] = std::move(made);
  }
  const std::vector<Kind>& kinds = Kinds();
  std::vector<std::vector<double>> ms(kinds.size());
  std::vector<long> rss(kinds.size(), 0);
  std::vector<std::vector<double>> ratios(Ratios().size());
  // Round 0 is not counted: it makes the journal folders and warms what is to be warmed.
  for (int round = 0; round <= rounds; ++round) {
    std::vector<double> now(kinds.size(), 0);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      // Turned by one each round, so that no kind always runs first or after the same one.
      const std::size_t at = (k + static_cast<std::size_t>(round)) % kinds.size();
      const Kind& kind = kinds[at];
      const test_support::SampleBbs& files = *bbs[kind.shape];
      std::vector<std::string> args;
      if (kind.floor) {
        args = {self, "--floor", kind.words[0], files.UsersFile()};
      } else {
        args = {program};
        args.insert(args.end(), kind.words.begin(), kind.words.end());
      }
      // Without TERM (as under cron); no old state folder but one of the scratch folder's.
      std::vector<std::string> env =
          bench::EnvironmentWithout({"RA=", "TERM=", "XDG_STATE_HOME="});
      env.push_back("RA=" + files.Ra());
      env.push_back("XDG_STATE_HOME=" + root + "/state");
      const std::optional<bench::TracedRun> run =
          bench::RunTraced(args, env, root + "/run.stderr", error);
      if (!run || !run->exitedZero || !run->errText.empty()) {
        std::fprintf(stderr, "usercredit_pass_bench: %s: %s\n", kind.name,
                     run ? (run->status + ": " + run->errText).c_str() : error.c_str());
        return false;
      }
      now[at] = run->ms;
      if (!kind.floor) rss[at] = std::max(rss[at], run->peakRssKiB);
      // Every pass starts with no journals kept, in a journal folder that is there already.
      std::error_code ignored;
      const std::filesystem::path journals =
          std::filesystem::path(files.UsersFile()).parent_path() / "UCUNDO";
      for (const auto& entry : std::filesystem::directory_iterator(journals, ignored)) {
        std::filesystem::remove(entry.path(), ignored);
      }
      if (kind.shape != Shape::Add && kind.shape != Shape::Nothing &&
          !ShapeFile(files.UsersFile(), kind.shape, error)) {
        std::fprintf(stderr, "usercredit_pass_bench: %s\n", error.c_str());
        return false;
      }
    }
    if (round == 0) continue;
    for (std::size_t k = 0; k < kinds.size(); ++k) ms[k].push_back(now[k]);
    for (std::size_t r = 0; r < Ratios().size(); ++r) {
      ratios[r].push_back(now[Ratios()[r].kind] / now[Ratios()[r].against]);
    }
  }
  std::printf("\n%s users (%s MB of records), median of %d rounds\n", Grouped(users).c_str(),
              Grouped(users * static_cast<std::int64_t>(app::UserRecordSize) / 1000000).c_str(),
              rounds);
  std::printf("  %-22s %10s %14s\n", "kind", "time ms", "peak RSS KiB");
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::printf("  %-22s %10.1f %14s\n", kinds[k].name, Median(ms[k]),
                kinds[k].floor ? "-" : Grouped(rss[k]).c_str());
  }
  std::printf("  %-34s %8s %8s\n", "ratio (median of the rounds')", "ratio", "target");
  for (std::size_t r = 0; r < Ratios().size(); ++r) {
    const Ratio& ratio = Ratios()[r];
    const double value = Median(ratios[r]);
    const bool met = ratio.target == 0 || value <= ratio.target;
    missed = missed || !met;
    std::printf("  %-34s %7.2fx %8s%s\n", ratio.name, value,
                ratio.target == 0 ? "-" : (std::to_string(ratio.target).substr(0, 3) + "x").c_str(),
                ratio.target == 0 ? "" : met ? "  met" : "  MISSED");
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--floor") return RunFloor(argv[2], argv[3]);
  std::vector<std::int64_t> sizes = {100000, 1000000};
  int rounds = 5;
  std::string dir = std::filesystem::temp_directory_path().string();
  std::string program = test_support::ProgramPath();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--users" && i + 1 < argc) {
      if (!ParseSizes(argv[++i], sizes)) return Usage();
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
      if (rounds < 1) return Usage();
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--help") {
      return Usage(stdout);
    } else {
      return Usage();
    }
  }
  std::string pattern = dir + "/usercredit-pass-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "usercredit_pass_bench: cannot create a folder in %s: %s\n",
                 dir.c_str(), std::strerror(errno));
    return 2;
  }
  std::error_code ignored;
  const std::string self = std::filesystem::canonical("/proc/self/exe", ignored).string();
  struct statfs fs {};
  const bool tmpfs = ::statfs(pattern.c_str(), &fs) == 0 && fs.f_type == 0x01021994;
  std::printf("usercredit_pass_bench: %ld CPUs; files in %s%s\nprogram %s\n",
              ::sysconf(_SC_NPROCESSORS_ONLN), pattern.c_str(),
              tmpfs ? " (tmpfs: fdatasync costs nothing here)" : "", program.c_str());
  bool missed = false;
  bool ok = true;
  for (const std::int64_t users : sizes) {
    ok = MeasureUsers(self, program, pattern, users, rounds, missed);
    if (!ok) break;
  }
  std::filesystem::remove_all(pattern, ignored);
  if (!ok) return 2;
  std::printf("\n%s\n", missed ? "a target was MISSED" : "every target met");
  return missed ? 1 : 0;
}
