#include "app/pass/credit_stats.h"

#include <algorithm>

namespace app {

void CreditStatsBuilder::Add(std::int32_t credit) {
  if (stats_.users == 0) {
    stats_.minimum = credit;
    stats_.maximum = credit;
  } else {
    stats_.minimum = std::min(stats_.minimum, credit);
    stats_.maximum = std::max(stats_.maximum, credit);
  }
  ++stats_.users;
  stats_.sum += credit;
  if (credit <= 0) ++stats_.zeroOrBelow;
  if (credit > HighCreditThreshold) ++stats_.aboveHigh;
  // The bands cover the whole field in order, so the first whose top is not below the credit
  // holds it.
  for (std::size_t band = 0; band < CreditBands.size(); ++band) {
    if (credit <= CreditBands[band].high) {
      ++stats_.bands[band];
      break;
    }
  }
  credits_.push_back(credit);
}

CreditStats CreditStatsBuilder::Finish() {
  if (!credits_.empty()) {
    const auto middle = credits_.begin() + static_cast<std::ptrdiff_t>(credits_.size() / 2);
    std::nth_element(credits_.begin(), middle, credits_.end());
    const std::int64_t upper = *middle;
    // With an even count the other middle credit is the largest of the lower half, which
    // nth_element left in front of the middle one.
    const std::int64_t lower =
        credits_.size() % 2 == 0 ? *std::max_element(credits_.begin(), middle) : upper;
    stats_.medianTimesTwo = lower + upper;
  }
  credits_ = {};
  return stats_;
}

CreditStats ComputeCreditStats(std::span<const std::int32_t> credits) {
  CreditStatsBuilder builder;
  for (const std::int32_t credit : credits) builder.Add(credit);
  return builder.Finish();
}

std::string MedianText(std::int64_t medianTimesTwo) {
  // Division truncates towards zero, so the whole part keeps the sign only when it is not 0:
  // -1 is -0.5, not 0.5.
  const std::int64_t whole = medianTimesTwo / 2;
  if (medianTimesTwo % 2 == 0) return std::to_string(whole);
  return (medianTimesTwo < 0 && whole == 0 ? "-" : "") + std::to_string(whole) + ".5";
}

}  // namespace app
