#include "app/pass/credit_stats.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace app {

namespace {

// A credit as an unsigned key in the same order: INT32_MIN is 0, -1 is 0x7FFFFFFF, 0 is
// 0x80000000.
std::uint32_t CreditKey(std::int32_t credit) {
  return static_cast<std::uint32_t>(credit) ^ 0x80000000u;
}
std::int32_t KeyCredit(std::uint32_t key) { return static_cast<std::int32_t>(key ^ 0x80000000u); }

}  // namespace

void BucketCounts::Reset() {
  table_.reset(static_cast<std::int64_t*>(std::calloc(CreditBuckets, sizeof(std::int64_t))));
  // As a vector of the same size would: 512 KiB the system cannot give ends the program.
  if (!table_) throw std::bad_alloc();
}

void BucketCounts::Free::operator()(std::int64_t* table) const { std::free(table); }

CreditStatsBuilder::CreditStatsBuilder() { high_.Reset(); }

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
  const std::uint32_t key = CreditKey(credit);
  const std::size_t bucket = key >> 16;
  ++high_[bucket];
  if (!chosen_) return;
  // Both middle credits in one bucket share its low histogram, the first one's.
  if (bucket == middle_[0].bucket) {
    ++middle_[0].low[key & 0xFFFFu];
  } else if (bucket == middle_[1].bucket) {
    ++middle_[1].low[key & 0xFFFFu];
  }
}

void CreditStatsBuilder::ChooseMiddle() {
  chosenUsers_ = stats_.users;
  middle_[0].rank = (chosenUsers_ - 1) / 2;
  middle_[1].rank = chosenUsers_ / 2;
  for (Middle& m : middle_) {
    std::int64_t before = 0;
    std::size_t bucket = 0;
    while (bucket + 1 < CreditBuckets && before + high_[bucket] <= m.rank) {
      before += high_[bucket++];
    }
    m.bucket = bucket;
    m.before = before;
    m.in = high_[bucket];
    m.low.Release();
  }
  middle_[0].low.Reset();
  if (middle_[1].bucket != middle_[0].bucket) middle_[1].low.Reset();
}

bool CreditStatsBuilder::SameMiddle() const {
  if (!chosen_ || stats_.users != chosenUsers_) return false;
  for (const Middle& m : middle_) {
    std::int64_t before = 0;
    for (std::size_t bucket = 0; bucket < m.bucket; ++bucket) before += high_[bucket];
    if (before != m.before || high_[m.bucket] != m.in) return false;
  }
  return true;
}

std::optional<CreditStats> CreditStatsBuilder::EndRead() {
  ++reads_;
  if (stats_.users == 0) return stats_;
  if (SameMiddle()) {
    // As many credits as the read that chose the buckets, as many before each bucket and in
    // it: the middle ranks fall in the same buckets at the same place, and this read's low
    // histograms of them finish its median.
    std::int64_t medianTimesTwo = 0;
    for (const Middle& m : middle_) {
      const BucketCounts& low =
          m.bucket == middle_[0].bucket ? middle_[0].low : m.low;
      std::int64_t before = m.before;
      std::size_t bits = 0;
      while (bits + 1 < CreditBuckets && before + low[bits] <= m.rank) before += low[bits++];
      medianTimesTwo += KeyCredit(static_cast<std::uint32_t>((m.bucket << 16) | bits));
    }
    stats_.medianTimesTwo = medianTimesTwo;
    return stats_;
  }
  ChooseMiddle();
  chosen_ = true;
  high_.Reset();
  stats_ = {};
  return std::nullopt;
}

CreditStats ComputeCreditStats(std::span<const std::int32_t> credits) {
  CreditStatsBuilder builder;
  for (;;) {
    for (const std::int32_t credit : credits) builder.Add(credit);
    if (std::optional<CreditStats> stats = builder.EndRead()) return *stats;
  }
}

std::string MedianText(std::int64_t medianTimesTwo) {
  // Division truncates towards zero, so the whole part keeps the sign only when it is not 0:
  // -1 is -0.5, not 0.5.
  const std::int64_t whole = medianTimesTwo / 2;
  if (medianTimesTwo % 2 == 0) return std::to_string(whole);
  return (medianTimesTwo < 0 && whole == 0 ? "-" : "") + std::to_string(whole) + ".5";
}

}  // namespace app
