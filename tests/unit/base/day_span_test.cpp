/*
 * Pins calendar-day arithmetic where it tends to slip: a week across New Year, the end of a 28-day
 * February and the short day of a clock change. Dates carry no zone until a span is asked for its
 * start and end in a given one; those instants are compared as UTC text.
 */
#include <gtest/gtest.h>

#include "base/day_span.h"
#include "base/time.h"

using namespace mirelda::base;

namespace {

date::year_month_day day(int y, unsigned m, unsigned d) {
    return date::year(y) / date::month(m) / date::day(d);
}

}  // namespace

TEST(DaySpan, WeekRunsFromMondayToSundayWhateverTheDay) {
    struct Case {
        const char* name;
        date::year_month_day day;
    };
    // Monday 30 December 2024 to Sunday 5 January 2025: a week across the new year.
    const Case cases[] = {
        {"a Monday", day(2024, 12, 30)},
        {"a Wednesday across the year", day(2025, 1, 1)},
        {"a Sunday", day(2025, 1, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto week = DaySpan::weekHolding(c.day);
        EXPECT_EQ(week.first, day(2024, 12, 30));
        EXPECT_EQ(week.last, day(2025, 1, 5));
        EXPECT_EQ(week.dayCount(), 7);
        EXPECT_TRUE(week.contains(c.day));
    }
}

TEST(DaySpan, ListsItsDaysAndEndsNoLaterThanADay) {
    DaySpan span{day(2025, 2, 27), day(2025, 3, 2)};
    std::vector<date::year_month_day> expected{day(2025, 2, 27), day(2025, 2, 28), day(2025, 3, 1),
                                               day(2025, 3, 2)};
    EXPECT_EQ(span.days(), expected);
    EXPECT_FALSE(span.singleDay());
    EXPECT_EQ(span.endingNoLaterThan(day(2025, 2, 28)), (DaySpan{day(2025, 2, 27), day(2025, 2, 28)}));
    // A limit before the first day gives no empty span: the result is the limit itself, 1
    // February, although that day lies outside the span.
    EXPECT_EQ(span.endingNoLaterThan(day(2025, 2, 1)), DaySpan::oneDay(day(2025, 2, 1)));
    EXPECT_EQ(span.endingNoLaterThan(day(2025, 4, 1)), span);
    EXPECT_TRUE(DaySpan::oneDay(day(2025, 3, 1)).singleDay());
}

TEST(DaySpan, WindowKeepsDaysOfTwentyThreeHoursWhole) {
    auto paris = zoneNamed("Europe/Paris");
    // The clocks go forward on 30 March 2025 in Paris.
    DaySpan span{day(2025, 3, 29), day(2025, 3, 30)};
    // Midnight of 29 March is 23:00 UTC the day before, at UTC+1. The end is the midnight after
    // the last day, by then at UTC+2 and so 22:00 UTC: 47 hours for two days.
    EXPECT_EQ(toDbTime(span.start(paris)), "2025-03-28 23:00:00");
    EXPECT_EQ(toDbTime(span.end(paris)), "2025-03-30 22:00:00");
    EXPECT_TRUE(isWeekend(day(2025, 3, 29)));
    EXPECT_FALSE(isWeekend(day(2025, 3, 31)));
    EXPECT_EQ(dayAfter(day(2025, 2, 28)), day(2025, 3, 1));
    EXPECT_EQ(dayAfter(day(2025, 3, 1), -1), day(2025, 2, 28));
}
