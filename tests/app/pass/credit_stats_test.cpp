#include "app/pass/credit_stats.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using app::CreditBands;
using app::ComputeCreditStats;
using app::MedianText;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The figures of a small table of user bases, worked out by hand.
TEST(CreditStats, FiguresOfSmallUserBases) {
  const struct {
    const char* what;
    std::vector<std::int32_t> credits;
    // Wider than a credit: three credits of kMax already add up to 6442450941.
    std::int64_t sum;
    std::int32_t minimum, maximum;
    // For 4, 1, 3, 2 the middle two are 2 and 3, doubled median 5, text "2.5". For -1 and 0 the
    // doubled median is -1; its whole part is 0, so the minus sign must be kept separately.
    const char* median;
    std::int64_t zeroOrBelow, aboveHigh;
  } cases[] = {
      {"one user", {250}, 250, 250, 250, "250", 0, 0},
      {"odd count, unsorted", {30, -5, 10}, 35, -5, 30, "10", 1, 0},
      {"even count: the mean of the middle two", {4, 1, 3, 2}, 10, 1, 4, "2.5", 0, 0},
      {"even count, middle two equal", {7, 7, 1, 9}, 24, 1, 9, "7", 0, 0},
      {"negatives only", {-10, -3, -4, -1}, -18, -10, -1, "-3.5", 4, 0},
      {"a half just below zero", {-1, 0}, -1, -1, 0, "-0.5", 2, 0},
      {"the field's extremes: no overflow", {kMin, kMax}, -1, kMin, kMax, "-0.5", 1, 1},
      {"the extremes, many of them", {kMax, kMax, kMax}, 3LL * kMax, kMax, kMax,
       "2147483647", 0, 3},
      {"the high threshold itself is not above it", {20000, 20001, 0}, 40001, 0, 20001, "20000",
       1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const app::CreditStats s = ComputeCreditStats(c.credits);
    EXPECT_EQ(s.users, static_cast<std::int64_t>(c.credits.size()));
    EXPECT_EQ(s.sum, c.sum);
    EXPECT_EQ(s.minimum, c.minimum);
    EXPECT_EQ(s.maximum, c.maximum);
    EXPECT_EQ(MedianText(s.medianTimesTwo), c.median);
    EXPECT_EQ(s.zeroOrBelow, c.zeroOrBelow);
    EXPECT_EQ(s.aboveHigh, c.aboveHigh);
    // A credit that fell between two bands, or into two at once, would make this total differ from
    // the user count.
    std::int64_t banded = 0;
    for (const std::int64_t n : s.bands) banded += n;
    EXPECT_EQ(banded, s.users) << "every credit falls into one band";
  }
}

TEST(CreditStats, EmptyFileHasNoUsersAndEmptyBands) {
  // Minimum, maximum and median are not checked, since an empty list has none.
  const app::CreditStats s = ComputeCreditStats({});
  EXPECT_EQ(s.users, 0);
  EXPECT_EQ(s.sum, 0);
  EXPECT_EQ(s.zeroOrBelow, 0);
  EXPECT_EQ(s.aboveHigh, 0);
  for (const std::int64_t n : s.bands) EXPECT_EQ(n, 0);
}

// Each band's two edges land in it, and the credit just past an edge in the next one.
TEST(CreditStats, BandEdges) {
  EXPECT_EQ(CreditBands.front().low, kMin);
  EXPECT_EQ(CreditBands.back().high, kMax);
  for (std::size_t band = 0; band < CreditBands.size(); ++band) {
    SCOPED_TRACE(band);
    // The first band has no predecessor, and band - 1 would wrap round in the unsigned index.
    if (band > 0) {
      // No gap and no overlap; with the outer ends checked above, the bands cover every 32-bit
      // credit.
      EXPECT_EQ(CreditBands[band].low, CreditBands[band - 1].high + 1);
    }
    for (const std::int32_t credit : {CreditBands[band].low, CreditBands[band].high}) {
      const app::CreditStats s = ComputeCreditStats(std::vector<std::int32_t>{credit});
      EXPECT_EQ(s.bands[band], 1) << credit;
    }
  }
}

// A larger base in a known order: the median does not depend on the order the walk meets
// the credits in.
TEST(CreditStats, MedianOfAShuffledRange) {
  std::vector<std::int32_t> credits;
  // 389 and 1001 share no factor, so the remainders take each value from 0 to 1000 once, giving
  // -500 to 500 out of order: -500, -111, 278, -334 and so on.
  for (std::int32_t i = 0; i < 1001; ++i) credits.push_back((i * 389) % 1001 - 500);
  EXPECT_EQ(MedianText(ComputeCreditStats(credits).medianTimesTwo), "0");
  credits.push_back(501);  // 1002 credits, -500 to 501: the middle two are 0 and 1
  EXPECT_EQ(MedianText(ComputeCreditStats(credits).medianTimesTwo), "0.5");
}

}  // namespace

namespace {

// The figures as they were found when every credit was kept: sorted, the middle one or two
// picked. What the histograms must agree with.
app::CreditStats KeptCreditsStats(std::vector<std::int32_t> credits) {
  app::CreditStats s;
  s.users = static_cast<std::int64_t>(credits.size());
  if (credits.empty()) return s;
  std::sort(credits.begin(), credits.end());
  s.minimum = credits.front();
  s.maximum = credits.back();
  s.medianTimesTwo = std::int64_t{credits[(credits.size() - 1) / 2]} + credits[credits.size() / 2];
  for (const std::int32_t c : credits) {
    s.sum += c;
    s.zeroOrBelow += c <= 0 ? 1 : 0;
    s.aboveHigh += c > app::HighCreditThreshold ? 1 : 0;
    for (std::size_t band = 0; band < CreditBands.size(); ++band) {
      if (c >= CreditBands[band].low && c <= CreditBands[band].high) ++s.bands[band];
    }
  }
  return s;
}

void ExpectSameFigures(const app::CreditStats& got, const app::CreditStats& want) {
  EXPECT_EQ(got.users, want.users);
  EXPECT_EQ(got.sum, want.sum);
  EXPECT_EQ(got.minimum, want.minimum);
  EXPECT_EQ(got.maximum, want.maximum);
  EXPECT_EQ(MedianText(got.medianTimesTwo), MedianText(want.medianTimesTwo));
  EXPECT_EQ(got.zeroOrBelow, want.zeroOrBelow);
  EXPECT_EQ(got.aboveHigh, want.aboveHigh);
  EXPECT_EQ(got.bands, want.bands);
}

std::vector<std::int32_t> Spread(std::size_t count, std::uint32_t seed, std::int64_t low,
                                 std::int64_t high) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> pick(low, high);
  std::vector<std::int32_t> credits(count);
  for (std::int32_t& c : credits) c = static_cast<std::int32_t>(pick(random));
  return credits;
}

}  // namespace

// The median from two histograms is the one the sorted credits give, where the middle two
// share a bucket of the high 16 bits, lie in two, either side of the sign, at the field's
// ends, in odd and even counts.
TEST(CreditStats, HistogramsGiveTheFiguresOfTheKeptCredits) {
  const struct {
    const char* what;
    std::vector<std::int32_t> credits;
  } cases[] = {
      {"one user", {-7}},
      {"two users in one bucket", {3, 65000}},
      {"the middle two in neighbouring buckets", {65535, 65536}},
      {"the middle two either side of the sign", {-1, 0}},
      {"the middle two far apart", {kMin, kMin, kMax, kMax}},
      {"the lowest credit alone", {kMin}},
      {"the highest credits, odd", {kMax, kMax - 1, kMax}},
      {"every credit the same, even", std::vector<std::int32_t>(10, 42)},
      {"a bucket's first and last low bits", {0x10000, 0x1FFFF, 0x1FFFF, 0x10000, 0x20000}},
      {"negative, a bucket apart", {-65537, -65536, -65535, -1}},
      {"odd, wide", Spread(10001, 1, kMin, kMax)},
      {"even, wide", Spread(10000, 2, kMin, kMax)},
      {"even, narrow: many in each bucket", Spread(5000, 3, -3, 3)},
      {"odd, about zero", Spread(4999, 4, -70000, 70000)},
      {"even, near the top", Spread(4000, 5, kMax - 200000, kMax)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSameFigures(ComputeCreditStats(c.credits), KeptCreditsStats(c.credits));
  }
}

// A program that ignores the lock may change credits between two reads of the file. Figures
// are only given by a read that met the histogram its buckets were chosen by, and then they
// are that read's own, every one of them.
TEST(CreditStats, CreditsChangedBetweenReadsTakeAnotherRead) {
  const auto read = [](app::CreditStatsBuilder& builder, const std::vector<std::int32_t>& credits) {
    for (const std::int32_t c : credits) builder.Add(c);
    return builder.EndRead();
  };
  const std::vector<std::int32_t> before = {10, 20, 30, 40, 50};
  const std::vector<std::int32_t> moved = {10, 20, 30, 40, 100000};  // another bucket
  const std::vector<std::int32_t> nudged = {10, 20, 31, 40, 50};     // the same buckets

  app::CreditStatsBuilder first;
  EXPECT_FALSE(read(first, before)) << "one read cannot know the median";
  EXPECT_FALSE(read(first, moved)) << "buckets chosen by other credits";
  const std::optional<app::CreditStats> settled = read(first, moved);
  ASSERT_TRUE(settled);
  EXPECT_EQ(first.reads(), 3);
  ExpectSameFigures(*settled, KeptCreditsStats(moved));

  app::CreditStatsBuilder second;
  EXPECT_FALSE(read(second, before));
  const std::optional<app::CreditStats> nudgedStats = read(second, nudged);
  ASSERT_TRUE(nudgedStats) << "the same histogram of high bits: the second read finishes";
  ExpectSameFigures(*nudgedStats, KeptCreditsStats(nudged));

  // Credits that moved on either side of the middle bucket, as many on each side as before:
  // the middle is where the first read found it, and every figure is the second read's.
  const std::vector<std::int32_t> spread = {-100000, 30, 200000};
  const std::vector<std::int32_t> wider = {-300000, 30, 400000};
  app::CreditStatsBuilder third;
  EXPECT_FALSE(read(third, spread));
  const std::optional<app::CreditStats> widerStats = read(third, wider);
  ASSERT_TRUE(widerStats);
  ExpectSameFigures(*widerStats, KeptCreditsStats(wider));

  // One more credit, past the middle buckets: the middle ranks move.
  app::CreditStatsBuilder fourth;
  EXPECT_FALSE(read(fourth, {10, 30, 200000}));
  EXPECT_FALSE(read(fourth, {10, 30, 200000, 300000})) << "ranks of three credits";

  app::CreditStatsBuilder none;
  EXPECT_TRUE(read(none, {})) << "no users: nothing to find, one read";
}
