#pragma once

#include <date/date.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "store/day_coverage_record.h"

// What the collections of a day could not see, per source, and the one French line the stand-up
// adds when the days it tells of are not fully covered.
namespace mirelda::standup {

enum class CoverageKind {
    complete,
    // The service kept only the commits of that day.
    commitsOnly,
    // A step after the collection failed (`detail` says which).
    stepFailed,
    // The day was collected while it was going on, and never again since it ended.
    collectedUntil,
    failed,
    notCollected,
};

// A source the settings set up: its key as events.source stores it, and its name for people.
struct CoverageSource {
    std::string key;
    std::string label;  // "GitLab"
};

struct SourceCoverage {
    std::string source;
    std::string label;
    CoverageKind kind = CoverageKind::complete;
    // The failure's message, or what the gap left out.
    std::optional<std::string> detail;
    // When the record was written; where the collection of a day still going on stopped.
    std::optional<base::Instant> collectedAt;
    std::optional<base::Instant> coveredUntil;
};

struct DayCoverageSummary {
    date::year_month_day day;
    // One per configured source, in the order given, complete ones included.
    std::vector<SourceCoverage> sources;
};

// The coverage of one day for each of `configured`, from the day's records (any order; those of other
// sources are ignored) at `now`. A source without a record that has events that day was collected
// before coverage was recorded, and counts as complete; without events it was never collected.
std::vector<SourceCoverage> dayCoverageOf(const std::vector<store::DayCoverage>& records,
                                          const std::vector<CoverageSource>& configured,
                                          const std::set<std::string, std::less<>>& sourcesWithEvents,
                                          base::Instant now);

// The stand-up's line for the days it tells of, in French, for example
// "(GitLab non collecté le 3 janvier)"; none when every source is complete on every day.
std::optional<std::string> coverageNote(const std::vector<DayCoverageSummary>& days);

}  // namespace mirelda::standup
