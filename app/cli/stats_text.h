// The words of `usercredit stats`: a small bar chart for a person at a terminal, tab-separated
// lines for a script. Pure. (The JSON form is in json_output.h.)
#pragma once

#include <string>

#include "app/pass/credit_stats.h"

namespace app {

// A band as a person reads it: "0 or less", "1 to 9", "100000 or more".
std::string BandLabel(const CreditBand& band);

// One "Name\tvalue" line per figure, then "Band\tLOW\tHIGH\tUSERS" per band, each ended by a
// line break. With no users the minimum, median and maximum are empty fields.
//   Users	12
//   Sum	153574
//   Minimum	-2000
//   Median	125.5
//   Maximum	99999
//   0 or below	5
//   Above 20000	2
//   Band	-2147483648	0	5
std::string StatsTsv(const CreditStats& stats);

// The same figures as sentences, then a bar per band, its users' count after it. The chart
// fits a terminal of columns columns (its last one left free, where some terminals wrap): the
// longest bar takes what the labels and counts leave, StatsMinBarWidth at the least.
inline constexpr int StatsMinBarWidth = 10;
std::string StatsChart(const CreditStats& stats, int columns = 80);

}  // namespace app
