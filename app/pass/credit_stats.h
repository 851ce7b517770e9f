// A look at the credits before a change: how many users, their sum, the minimum, median and
// maximum, how many sit at 0 or below (what Fix Zero raises) and above the Limit prompt's
// default, and how they spread over a few bands. Pure: the command line feeds it the credits
// as its read-only walk meets them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace app {

// The credit above which a user counts as high: the Limit prompt's default.
inline constexpr std::int32_t HighCreditThreshold = 20000;

// A band of credits, both ends included.
struct CreditBand {
  std::int32_t low = 0;
  std::int32_t high = 0;
};
// In ascending order, each starting right after the one before, from the field's minimum to
// its maximum: every credit falls into exactly one. The edges are the ones a sysop picks by:
// 0 or below, then powers of ten, with 20000 closing the last band below the default limit.
inline constexpr std::array<CreditBand, 8> CreditBands = {{
    {INT32_MIN, 0},
    {1, 9},
    {10, 99},
    {100, 999},
    {1000, 9999},
    {10000, HighCreditThreshold},
    {HighCreditThreshold + 1, 99999},
    {100000, INT32_MAX},
}};

struct CreditStats {
  std::int64_t users = 0;
  std::int64_t sum = 0;  // cannot overflow: 2^31 per record times any file a disk holds
  // Meaningful only when users > 0.
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  // Twice the median, so that the median of an even count (the mean of the two middle
  // credits) stays exact: 251 is a median of 125.5.
  std::int64_t medianTimesTwo = 0;
  std::int64_t zeroOrBelow = 0;
  std::int64_t aboveHigh = 0;  // above HighCreditThreshold
  std::array<std::int64_t, CreditBands.size()> bands{};
};

// Gathers the credits one by one. The median needs them all: they are kept, 4 bytes per
// user (4 MB for a million users, where the records themselves are a gigabyte), which is the
// one cost of this look that grows with the user base. An exact median in flat memory would
// take a second read of the file (a histogram of the high bits, then of the low bits inside
// the middle bucket), and that read might not meet the same credits.
class CreditStatsBuilder {
 public:
  void Add(std::int32_t credit);
  // The figures of every credit added; the builder is spent afterwards.
  CreditStats Finish();

 private:
  CreditStats stats_;
  std::vector<std::int32_t> credits_;
};

CreditStats ComputeCreditStats(std::span<const std::int32_t> credits);

// "125", "125.5", "-0.5": the median written exactly from medianTimesTwo.
std::string MedianText(std::int64_t medianTimesTwo);

}  // namespace app
