// A look at the credits before a change: how many users, their sum, the minimum, median and
// maximum, how many sit at 0 or below (what Fix Zero raises) and above the Limit prompt's
// default, and how they spread over a few bands. Pure: the command line feeds it the credits
// as its read-only walks meet them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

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

// The credit keys of the median's histograms: a credit as an unsigned number in the same
// order (the sign bit flipped), cut into its high and its low 16 bits.
inline constexpr std::size_t CreditBuckets = std::size_t{1} << 16;

// Gathers the credits one by one, over reads of the file, in memory that does not grow with
// the user base (at most 1.5 MB, whatever the file). Every figure but the median is counted on
// the way; the median is found exactly without keeping the credits: a read counts how many
// fall into each of the 65536 buckets of their high 16 bits, which tells the buckets the
// middle one or two lie in and how many credits come before them; the next read counts the
// low 16 bits of the credits in those buckets alone, which tells the middle credits
// themselves. So the figures take two reads of the file. The file is read under a shared
// lock, but a program that pays no heed to locks may change credits between the reads: a
// read that does not meet as many credits as the one that chose the buckets, as many before
// each and in each, chooses again by its own; figures come only from a read that met them,
// all of them that one read's.
// A table of counts, one per bucket, zeroed. It comes from calloc, which maps a table this size
// afresh from the system's zero pages: only the pages that counts land in ever take memory,
// so a user base whose credits lie close together costs a few pages of its 512 KiB.
class BucketCounts {
 public:
  BucketCounts() = default;
  // Every count 0 again (a fresh table).
  void Reset();
  void Release() { table_.reset(); }
  bool empty() const { return !table_; }
  std::int64_t& operator[](std::size_t bucket) { return table_[bucket]; }
  std::int64_t operator[](std::size_t bucket) const { return table_[bucket]; }

 private:
  struct Free {
    void operator()(std::int64_t* table) const;
  };
  std::unique_ptr<std::int64_t[], Free> table_;
};

class CreditStatsBuilder {
 public:
  CreditStatsBuilder();
  void Add(std::int32_t credit);
  // Ends one read of every credit. The figures of that read once they are known (at the
  // second read, unless credits moved between buckets; at once when there were none);
  // nullopt when another read is needed, which the builder is then ready for.
  std::optional<CreditStats> EndRead();
  // How many reads have ended.
  int reads() const { return reads_; }

 private:
  void ChooseMiddle();
  bool SameMiddle() const;

  CreditStats stats_;
  BucketCounts high_;  // this read's credits per high bucket
  // The ranks (from 0, in ascending order) of the middle credits, equal for an odd count;
  // for each, as the read that chose it found them, its high bucket, the credits in the
  // buckets before it and in it; and this read's low histogram of the bucket (the first
  // one's serves both when they share a bucket).
  struct Middle {
    std::int64_t rank = 0;
    std::size_t bucket = 0;
    std::int64_t before = 0;
    std::int64_t in = 0;
    BucketCounts low;
  };
  std::array<Middle, 2> middle_;
  bool chosen_ = false;  // a read has chosen the buckets
  std::int64_t chosenUsers_ = 0;
  int reads_ = 0;
};

// The figures of credits held in memory (read twice, as the file is).
CreditStats ComputeCreditStats(std::span<const std::int32_t> credits);

// "125", "125.5", "-0.5": the median written exactly from medianTimesTwo.
std::string MedianText(std::int64_t medianTimesTwo);

}  // namespace app
