/*
 * Cuts a collected window into the calendar days of the recorder's zone and stores one coverage
 * row for each day of the source. days() builds the rows as complete; collected() lowers some of
 * them to partial, and failed() turns them all to failed, before they are written. collected()
 * also keeps the complete days in completeDays_, which stepFailed() reads later, so a step's
 * failure has an effect only after collected() ran for the same source on the same recorder.
 */
#include "collect/coverage_recorder.h"

#include <algorithm>

#include "collect/source_catalogue.h"
#include "store/day_coverage.h"

namespace mirelda::collect {

using base::Instant;

CoverageRecorder::CoverageRecorder(const store::Database& db, base::Zone zone, Instant now)
    : db_(db), zone_(zone), now_(now) {}

std::vector<store::DayCoverage> CoverageRecorder::days(std::string_view source, Instant start,
                                                       Instant end) const {
    std::vector<store::DayCoverage> days;
    if (end <= start) {
        // A window that never opened (an automatic collection failing before it knew its start)
        // still says that the day it failed on was not collected.
        end = start + std::chrono::seconds(1);
    }
    // Steps by calendar date and asks the zone for each day's start, since a day may last 23 or 25
    // hours where clocks change. A window from Monday 22:00 to Tuesday 00:00 gives Monday alone,
    // as Tuesday's start is no longer before `end`.
    for (auto day = date::sys_days(base::localDate(start, zone_));; day += date::days(1)) {
        const Instant dayStart = base::startOfDay(date::year_month_day(day), zone_);
        if (dayStart >= end) {
            break;
        }
        const Instant dayEnd = base::startOfDay(date::year_month_day(day + date::days(1)), zone_);
        days.push_back(store::DayCoverage{.day = base::formatDay(dayStart, zone_),
                                          .source = std::string(source),
                                          .state = store::CoverageState::complete,
                                          .gap = store::CoverageGap::none,
                                          .detail = std::nullopt,
                                          .collectedAt = now_,
                                          .coveredUntil = std::min(end, dayEnd),
                                          .dayEnd = dayEnd});
    }
    return days;
}

void CoverageRecorder::collected(std::string_view source, Instant start, Instant end) {
    auto recorded = days(source, start, end);
    const SourceEntry* entry = sourceEntry(source);
    auto& complete = completeDays_[std::string(source)];
    for (auto& day : recorded) {
        // The service's horizon is asked day by day: a range may reach across it.
        if (entry && entry->oldWindowWarning) {
            if (auto warning = entry->oldWindowWarning(base::parseDay(day.day, zone_), now_)) {
                day.state = store::CoverageState::partial;
                day.gap = store::CoverageGap::commitsOnly;
                day.detail = *warning;
                continue;
            }
        }
        // Partial days never get here, so a step that fails later leaves their commitsOnly gap and
        // its detail alone.
        complete.push_back(day.day);
    }
    store::recordDayCoverage(db_, recorded);
}

std::optional<std::string> CoverageRecorder::failed(std::string_view source, Instant start, Instant end,
                                                    const std::string& message) {
    auto recorded = days(source, start, end);
    for (auto& day : recorded) {
        day.state = store::CoverageState::failed;
        day.detail = message;
    }
    try {
        store::recordDayCoverage(db_, recorded);
    } catch (const store::DatabaseError& e) {
        // A full disk fails the collection and its record alike: it is told once.
        if (message.find(e.what()) == std::string::npos) {
            return e.what();
        }
    }
    return std::nullopt;
}

void CoverageRecorder::stepFailed(std::string_view source, std::string_view step,
                                  const std::string& message) {
    // A source for which nothing was collected in this run has no days to lower, so its failed
    // step leaves no record here.
    auto found = completeDays_.find(source);
    if (found == completeDays_.end()) {
        return;
    }
    store::markCoverageGap(db_, source, found->second, now_, store::CoverageGap::stepFailed,
                           "The " + std::string(step) + " failed: " + message);
}

}  // namespace mirelda::collect

namespace mirelda::collect {

std::function<void(std::string_view, const std::string&)> CoverageRecorder::stepFailure(std::string step) {
    // The returned function owns its copy of the step's name but reaches the recorder through
    // `this`, so it must not outlive the recorder.
    return [this, step = std::move(step)](std::string_view source, const std::string& message) {
        stepFailed(source, step, message);
    };
}

}  // namespace mirelda::collect
