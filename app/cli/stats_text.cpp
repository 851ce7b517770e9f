/*
 * Formats an already computed CreditStats as text, either tab-separated or as a bar chart, and
 * returns the string for the caller to print. Both forms pair CreditBands with stats.bands by
 * index, so the two must keep the same order and length. The chart measures first and draws
 * second: the widest label and the largest count fix the column widths before the first bar is
 * built.
 */
#include "app/cli/stats_text.h"

#include <algorithm>
#include <cstdint>

namespace app {

namespace {

std::string Users(std::int64_t n) { return std::to_string(n) + (n == 1 ? " user" : " users"); }

}  // namespace

std::string BandLabel(const CreditBand& band) {
  // An int32 limit as a bound means the band is open on that side, so the number is left out.
  if (band.low == INT32_MIN) return std::to_string(band.high) + " or less";
  if (band.high == INT32_MAX) return std::to_string(band.low) + " or more";
  return std::to_string(band.low) + " to " + std::to_string(band.high);
}

std::string StatsTsv(const CreditStats& stats) {
  const bool any = stats.users > 0;
  std::string text = "Users\t" + std::to_string(stats.users) + "\n";
  text += "Sum\t" + std::to_string(stats.sum) + "\n";
  text += "Minimum\t" + (any ? std::to_string(stats.minimum) : "") + "\n";
  text += "Median\t" + (any ? MedianText(stats.medianTimesTwo) : "") + "\n";
  text += "Maximum\t" + (any ? std::to_string(stats.maximum) : "") + "\n";
  text += "0 or below\t" + std::to_string(stats.zeroOrBelow) + "\n";
  text += "Above " + std::to_string(HighCreditThreshold) + "\t" +
          std::to_string(stats.aboveHigh) + "\n";
  // Bounds go out as raw numbers, open ends included, so a script need not parse BandLabel's
  // words.
  for (std::size_t band = 0; band < CreditBands.size(); ++band) {
    text += "Band\t" + std::to_string(CreditBands[band].low) + "\t" +
            std::to_string(CreditBands[band].high) + "\t" + std::to_string(stats.bands[band]) +
            "\n";
  }
  return text;
}

std::string StatsChart(const CreditStats& stats, int columns) {
  std::string text = Users(stats.users) + ", credits summing to " + std::to_string(stats.sum) +
                     "\n";
  if (stats.users > 0) {
    text += "minimum " + std::to_string(stats.minimum) + ", median " +
            MedianText(stats.medianTimesTwo) + ", maximum " + std::to_string(stats.maximum) +
            "\n";
  }
  text += std::to_string(stats.zeroOrBelow) + " with 0 or less, " +
          std::to_string(stats.aboveHigh) + " above " + std::to_string(HighCreditThreshold) +
          "\n\n";
  std::size_t labelWidth = 0;
  for (const CreditBand& band : CreditBands) {
    labelWidth = std::max(labelWidth, BandLabel(band).size());
  }
  const std::int64_t most = *std::max_element(stats.bands.begin(), stats.bands.end());
  // label, two blanks, the bar padded to its width, two blanks, the count.
  const std::int64_t countWidth = static_cast<std::int64_t>(std::to_string(most).size());
  // Signed arithmetic lets a narrow terminal go below zero and still be raised to the minimum: 20
  // columns, labels of 14 and counts of 2 give -1, hence 10.
  const std::int64_t barWidth =
      std::max<std::int64_t>(StatsMinBarWidth, std::int64_t{columns} - 1 -
                                                   static_cast<std::int64_t>(labelWidth) - 4 -
                                                   countWidth);
  for (std::size_t band = 0; band < CreditBands.size(); ++band) {
    const std::int64_t n = stats.bands[band];
    // Rounded to the nearest character, but a band with anyone in it always shows one.
    std::int64_t bar = most > 0 ? (n * barWidth * 2 + most) / (most * 2) : 0;
    // With barWidth 59 and most 200, one user gives 318 / 400 = 0, raised to 1. The fullest band
    // gives exactly barWidth, so the padding below cannot go negative.
    if (n > 0 && bar == 0) bar = 1;
    const std::string label = BandLabel(CreditBands[band]);
    text += std::string(labelWidth - label.size(), ' ') + label + "  " +
            std::string(static_cast<std::size_t>(bar), '#') +
            std::string(static_cast<std::size_t>(barWidth - bar), ' ') + "  " +
            std::to_string(n) + "\n";
  }
  return text;
}

}  // namespace app
