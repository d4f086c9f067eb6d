#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "store/database.h"
#include "store/day_coverage_record.h"

namespace mirelda::collect {

// Records, for each day a collection reads, how far it got for each source (store/day_coverage.h):
// the collection run, the backfill and the command line all collect through it, so the day page, the
// month block and the stand-up can tell what they may be missing. One recorder serves one run; its
// days are counted in `zone`, its collections stamped with `now`.
class CoverageRecorder {
  public:
    CoverageRecorder(const store::Database& db, base::Zone zone, base::Instant now);

    // `source` read the window [start, end) through. Days the service no longer keeps whole (GitHub's
    // feed beyond its horizon) are recorded as partial.
    void collected(std::string_view source, base::Instant start, base::Instant end);
    // `source` failed on the window [start, end) with `message`. Called while a failure is being
    // reported, it does not throw for the database: it returns what went wrong writing the record,
    // for the failure's line, or none.
    std::optional<std::string> failed(std::string_view source, base::Instant start, base::Instant end,
                                      const std::string& message);
    // A step after the collection failed for `source` (`step`: "ticket titles", "open work"): the days
    // this run collected completely for it become partial.
    void stepFailed(std::string_view source, std::string_view step, const std::string& message);
    // stepFailed for one step, in the form the run's steps report their failures.
    std::function<void(std::string_view, const std::string&)> stepFailure(std::string step);

  private:
    std::vector<store::DayCoverage> days(std::string_view source, base::Instant start,
                                         base::Instant end) const;

    const store::Database& db_;
    base::Zone zone_;
    base::Instant now_;
    // The days recorded complete by this run, by source.
    std::map<std::string, std::vector<std::string>, std::less<>> completeDays_;
};

}  // namespace mirelda::collect
