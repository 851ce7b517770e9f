/*
 * Checks the figures computed from a list of credits: count, sum, extremes, median, the counts at
 * either end and the spread over the bands. ComputeCreditStats returns the median doubled, as its
 * field name says, and MedianText turns that into text, so a mean ending in a half needs no
 * rounding. Small hand-worked lists come first, then the empty list, the edges of the bands and a
 * shuffled range.
 */
#include "app/pass/credit_stats.h"

#include <cstdint>
#include <limits>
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
