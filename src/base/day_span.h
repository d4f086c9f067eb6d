#pragma once

#include <date/date.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/time.h"

namespace mirelda::base {

// Calendar days from `first` to `last`, both included. A span holds days, not instants: the zone that
// turns it into a window of time is given where the window is needed, so a span read from the
// command line and one picked on the page compare equal whatever the zone.
struct DaySpan {
    date::year_month_day first;
    date::year_month_day last;

    static DaySpan oneDay(date::year_month_day day) { return {day, day}; }
    // The week, Monday to Sunday, that holds `day`.
    static DaySpan weekHolding(date::year_month_day day);

    bool singleDay() const { return first == last; }
    bool contains(date::year_month_day day) const { return first <= day && day <= last; }
    int dayCount() const;
    // Every day of the span, first to last.
    std::vector<date::year_month_day> days() const;
    // The same span with its last day no later than `day` (and its first no later than its last).
    DaySpan endingNoLaterThan(date::year_month_day day) const;

    // The start of `first` and the start of the day after `last` in `zone`: days of 23 or 25 hours
    // stay whole.
    Instant start(Zone zone) const;
    Instant end(Zone zone) const;

    bool operator==(const DaySpan&) const = default;
};

// The calendar day `count` days after (or before) `day`.
date::year_month_day dayAfter(date::year_month_day day, int count = 1);
bool isWeekend(date::year_month_day day);
// "2025-03-07"; empty for a day that is not one.
std::string dayText(date::year_month_day day);

}  // namespace mirelda::base
