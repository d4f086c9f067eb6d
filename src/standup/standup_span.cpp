/*
 * Picks the days a stand-up tells from facts already gathered; nothing is read from the store
 * here. A recent enough copy fixes the start of the span; failing that, the stand-up day is told
 * alone, stretched back when it falls on a weekend.
 */
#include "standup/standup_span.h"

namespace mirelda::standup {

namespace {

int daysBetween(date::year_month_day from, date::year_month_day to) {
    return static_cast<int>((date::sys_days(to) - date::sys_days(from)).count());
}

}  // namespace

std::optional<date::year_month_day> weekendStart(date::year_month_day day) {
    date::weekday weekday{date::sys_days(day)};
    if (weekday == date::Saturday) {
        return day;
    }
    if (weekday == date::Sunday) {
        return base::dayAfter(day, -1);
    }
    return std::nullopt;
}

SinceLastSpan sinceLastStandup(const SinceLastFacts& facts) {
    if (facts.lastCopy) {
        auto copyDay = base::localDate(facts.lastCopy->copiedAt, facts.zone);
        // A copy from 7 days ago still counts; one from 8 days ago falls through to the last
        // working day.
        if (copyDay < facts.today && daysBetween(copyDay, facts.today) <= sinceLastGapDays) {
            auto yesterday = base::dayAfter(facts.today, -1);
            // With no activity since the copy, the stand-up day lies before the copy's day; ending
            // at yesterday keeps the span from running backwards.
            SinceLastSpan span{.days = {copyDay, facts.standUpDay >= copyDay ? facts.standUpDay : yesterday},
                               .after = std::nullopt,
                               .lastCopyAt = facts.lastCopy->copiedAt};
            // A copy that told its own day told it up to its moment; one that told earlier days left
            // that day's work until then untold.
            if (facts.lastCopy->span.last >= copyDay) {
                span.after = facts.lastCopy->copiedAt;
            }
            return span;
        }
    }
    base::DaySpan days = base::DaySpan::oneDay(facts.standUpDay);
    if (auto saturday = weekendStart(facts.standUpDay)) {
        days.first = *saturday;
        // For a Sunday, a Friday two days earlier becomes the start; a day seven or more back
        // leaves it on Saturday.
        if (facts.lastActiveBeforeWeekend &&
            daysBetween(*facts.lastActiveBeforeWeekend, facts.standUpDay) < sinceLastGapDays) {
            days.first = *facts.lastActiveBeforeWeekend;
        }
    }
    return {.days = days, .after = std::nullopt, .lastCopyAt = std::nullopt};
}

}  // namespace mirelda::standup
