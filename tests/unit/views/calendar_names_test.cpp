/*
 * Checks the English and French date labels of the views, from a stored UTC time through a time
 * zone to the finished text. The expected names are fixed, and no test sets a locale first.
 */
#include <gtest/gtest.h>

#include "base/time.h"
#include "views/calendar_names.h"

using namespace mirelda;
using namespace mirelda::views;

TEST(CalendarNames, FormatsDaysInEnglishAndFrenchWithoutTheSystemLocale) {
    auto paris = base::zoneNamed("Europe/Paris");
    struct Case {
        const char* name;
        const char* utc;
        const char* englishDay;
        const char* englishStamp;
        const char* frenchDay;
    };
    // Days must be taken after the shift to Paris time: 23:30 UTC on 31 December is 00:30 on 1
    // January, so weekday, month and year all change. The shift itself varies: 13:05 becomes 14:05
    // in March, but 10:00 becomes 12:00 in August.
    const Case cases[] = {
        {"a Monday in March", "2025-03-03 13:05:00", "Monday, 3 March 2025", "3 Mar 14:05", "lundi 3 mars"},
        {"a Friday", "2025-03-07 08:00:00", "Friday, 7 March 2025", "7 Mar 09:00", "vendredi 7 mars"},
        {"the local day, not the UTC one", "2024-12-31 23:30:00", "Wednesday, 1 January 2025", "1 Jan 00:30",
         "mercredi 1 janvier"},
        {"accented months", "2025-08-15 10:00:00", "Friday, 15 August 2025", "15 Aug 12:00",
         "vendredi 15 août"},
        {"a Sunday in December", "2025-12-14 10:00:00", "Sunday, 14 December 2025", "14 Dec 11:00",
         "dimanche 14 décembre"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto at = base::fromDbTime(c.utc);
        EXPECT_EQ(englishLongDay(at, paris), c.englishDay);
        EXPECT_EQ(englishShortDateTime(at, paris), c.englishStamp);
        EXPECT_EQ(frenchDayAndMonth(at, paris), c.frenchDay);
    }
}

TEST(CalendarNames, CapitalisesTheFirstLetterOfFrenchLabels) {
    EXPECT_EQ(capitalized(frenchMonthAndYear(date::year{2025} / date::March)), "Mars 2025");
    EXPECT_EQ(capitalized(frenchMonthAndYear(date::year{2026} / date::February)), "Février 2026");
    EXPECT_EQ(capitalized("vendredi 7 mars"), "Vendredi 7 mars");
    // Empty text must come back empty, without a first letter being read.
    EXPECT_EQ(capitalized(""), "");
}
