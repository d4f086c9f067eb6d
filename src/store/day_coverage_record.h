#pragma once

#include <optional>
#include <string>

#include "base/clock.h"

namespace mirelda::store {

// How far one collection of a day got for one source. A day with no record was never collected.
enum class CoverageState { complete, partial, failed };

// Why a day is only partly covered.
enum class CoverageGap {
    none,
    // The service no longer keeps that day's activity beyond the commits (GitHub's feed).
    commitsOnly,
    // A step after the source's own collection failed (the ticket titles, the open work).
    stepFailed,
};

// One row of `day_coverage`: the latest collection of `day` for `source`.
struct DayCoverage {
    std::string day;     // "yyyy-MM-dd" in the zone the day was collected in
    std::string source;  // the source's key, as events.source stores it
    CoverageState state = CoverageState::complete;
    CoverageGap gap = CoverageGap::none;
    // The failure's message, or what the gap left out (the failed step and its message).
    std::optional<std::string> detail;
    base::Instant collectedAt{};
    // Where what the collection read of the day ends: the day's end, or earlier for a day collected
    // while it was still going on.
    base::Instant coveredUntil{};
    base::Instant dayEnd{};
};

// Whether the collection read the day to its end: a day collected while it was going on misses what
// came after.
inline bool coversWholeDay(const DayCoverage& coverage) {
    return coverage.coveredUntil >= coverage.dayEnd;
}

}  // namespace mirelda::store
