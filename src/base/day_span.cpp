/*
 * Does its calendar arithmetic on day counts (sys_days), so month and year ends need no special
 * case, and brings in a time zone only to turn a span's edges into instants.
 */
#include "base/day_span.h"

#include <algorithm>

namespace mirelda::base {

date::year_month_day dayAfter(date::year_month_day day, int count) {
    return date::year_month_day(date::sys_days(day) + date::days(count));
}

std::string dayText(date::year_month_day day) {
    return day.ok() ? date::format("%F", day) : std::string();
}

bool isWeekend(date::year_month_day day) {
    date::weekday weekday{date::sys_days(day)};
    return weekday == date::Saturday || weekday == date::Sunday;
}

DaySpan DaySpan::weekHolding(date::year_month_day day) {
    date::sys_days at(day);
    date::weekday weekday{at};
    // Weeks start on Monday: ISO's count, where Monday is 1 and Sunday 7.
    auto monday = at - date::days(weekday.iso_encoding() - 1);
    // Wednesday 2025-03-05 counts as 3, so two days back give Monday 2025-03-03, and the span ends
    // on Sunday 2025-03-09.
    return {date::year_month_day(monday), date::year_month_day(monday + date::days(6))};
}

int DaySpan::dayCount() const {
    // Plus one because both ends count: a single day gives 0 + 1 = 1.
    return static_cast<int>((date::sys_days(last) - date::sys_days(first)).count()) + 1;
}

std::vector<date::year_month_day> DaySpan::days() const {
    std::vector<date::year_month_day> list;
    for (auto day = date::sys_days(first); day <= date::sys_days(last); day += date::days(1)) {
        list.emplace_back(day);
    }
    return list;
}

DaySpan DaySpan::endingNoLaterThan(date::year_month_day day) const {
    auto newLast = std::min(last, day);
    // The first day is pulled back too when the whole span lies later: 10 to 12 March cut at 7
    // March becomes 7 March alone.
    return {std::min(first, newLast), newLast};
}

Instant DaySpan::start(Zone zone) const {
    return startOfDay(first, zone);
}

Instant DaySpan::end(Zone zone) const {
    return startOfDay(dayAfter(last), zone);
}

}  // namespace mirelda::base
