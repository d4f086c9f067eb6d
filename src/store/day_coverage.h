#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/day_coverage_record.h"

namespace mirelda::store {

// Records the coverage of several days of one source, together. A later record of a day replaces the
// earlier one, except that a failure never hides a collection that read the whole day: the events it
// stored are still there, so the day stays as that collection left it.
void recordDayCoverage(const Database& db, const std::vector<DayCoverage>& days);

// Turns the complete records of `days` that `source` wrote at `collectedAt` into partial ones, with
// `detail` saying what was left out: a step after the collection failed.
void markCoverageGap(const Database& db, std::string_view source, const std::vector<std::string>& days,
                     base::Instant collectedAt, CoverageGap gap, const std::string& detail);

// The records of the days from `firstDay` to `lastDay` ("yyyy-MM-dd", both included), by day, then
// source.
std::vector<DayCoverage> readDayCoverage(const Database& db, std::string_view firstDay,
                                         std::string_view lastDay);

// The latest collection of each source, by any kind of run, by source: `state` is failed with the
// message in `detail` when it failed, else complete; `collectedAt` is when it ran. The footer marks a
// source whose latest collection failed, until one goes through.
std::vector<DayCoverage> latestAttempts(const Database& db);

}  // namespace mirelda::store
