/*
 * Checks how texts become instants and back: the database form, dates from outside sources, and
 * the days a user names, with time zones and clock changes. Results are mostly written back with
 * toDbTime, so the expected values are UTC whatever zone the input was read in. The last tests
 * cover the weekday count and a pause that a stop request can end early. Some tests replace the
 * clock or the system zone name, which code elsewhere in the process reads too.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/text.h"
#include "base/time.h"
#include "base/waiting.h"

#include <thread>

using namespace mirelda::base;
using namespace std::chrono_literals;

namespace {

// Text without an offset is read as UTC. The other tests build their instants with this, so a
// fault in fromDbTime would show in them as well.
Instant utc(const char* text) {
    return fromDbTime(text);
}

}  // namespace

TEST(DbTime, WritesFixedWidthUtcAndReadsItsVariants) {
    EXPECT_EQ(toDbTime(utc("2025-03-04 05:06:07")), "2025-03-04 05:06:07");
    EXPECT_EQ(toDbTime(std::optional<Instant>{}), std::nullopt);

    struct Case {
        const char* text;
        const char* expected;
    };
    // A missing time means midnight, a fraction is cut off to whole seconds, and an offset is
    // converted: 10:00 at +01:00 is 09:00 UTC.
    const Case cases[] = {
        {"2025-03-04", "2025-03-04 00:00:00"},
        {"2025-03-04 10:00:00.250", "2025-03-04 10:00:00"},
        {"2025-03-04 10:00:00+01:00", "2025-03-04 09:00:00"},
        {"2025-03-04T10:00:00Z", "2025-03-04 10:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toDbTime(fromDbTime(c.text)), c.expected);
    }
    // Both an absent value and an empty text mean no instant; other unreadable text is an error.
    EXPECT_EQ(fromDbTimeOrNone(std::nullopt), std::nullopt);
    EXPECT_EQ(fromDbTimeOrNone(std::string()), std::nullopt);
    EXPECT_THROW(fromDbTime("yesterday"), std::runtime_error);
}

TEST(ParseInstant, AcceptsIsoDbAndMailForms) {
    Zone paris = zoneNamed("Europe/Paris");
    struct Case {
        const char* name;
        const char* text;
        Zone zone;
        const char* expected;
    };
    // The zone counts only when the text has no offset of its own: 10:00 GMT stays 10:00 even with
    // Paris given. An offset is subtracted, so 10:00 at -0130 becomes 11:30 UTC. A date alone is
    // midnight in the zone, and in July Paris is two hours ahead, hence 22:00 on the day before.
    const Case cases[] = {
        {"ISO with Z", "2025-03-04T10:00:00Z", paris, "2025-03-04 10:00:00"},
        {"ISO with offset", "2025-03-04T10:00:00+01:00", utcZone(), "2025-03-04 09:00:00"},
        {"ISO compact offset", "2025-03-04T10:00:00-0130", utcZone(), "2025-03-04 11:30:00"},
        {"ISO with fraction", "2025-03-04T10:00:00.123456Z", utcZone(), "2025-03-04 10:00:00"},
        {"ISO without seconds", "2025-03-04T10:00", utcZone(), "2025-03-04 10:00:00"},
        {"ISO without offset read in the zone", "2025-03-04T10:00:00", paris, "2025-03-04 09:00:00"},
        {"ISO date alone", "2025-07-01", paris, "2025-06-30 22:00:00"},
        {"database form in the zone", "2025-07-01 12:00:00", paris, "2025-07-01 10:00:00"},
        {"database form with offset", "2025-07-01 12:00:00+02:00", utcZone(), "2025-07-01 10:00:00"},
        {"RFC 2822", "Tue, 04 Mar 2025 10:00:00 +0100", utcZone(), "2025-03-04 09:00:00"},
        {"RFC 2822 GMT", "4 Mar 2025 10:00:00 GMT", paris, "2025-03-04 10:00:00"},
        {"RFC 2822 without zone", "Tue, 04 Mar 2025 10:00:00", paris, "2025-03-04 09:00:00"},
        {"surrounding blanks", "  2025-03-04T10:00:00Z ", utcZone(), "2025-03-04 10:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toDbTime(parseInstant(c.text, c.zone)), c.expected);
    }
}

TEST(ParseInstant, RefusesWhatIsNotADate) {
    // The fields are checked against the calendar and not rolled over: 30 February does not become
    // 2 March. A bare number is not taken for seconds since 1970, and text after a complete date
    // refuses the whole.
    for (const char* text : {"", "tomorrow", "2025-02-30T10:00:00Z", "2025-13-01", "2025-03-04T25:00:00Z",
                             "2025-03-04T10:00:00+25:00", "1741082400", "Tue, 31 Feb 2025 10:00:00 +0100",
                             "2025-03-04T10:00:00Z trailing"}) {
        SCOPED_TRACE(text);
        try {
            parseInstant(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unreadable date \"" + std::string(text) + "\".");
        }
    }
}

TEST(TimeZones, ValidityAndDefault) {
    EXPECT_TRUE(isValidTimeZone("Europe/Paris"));
    EXPECT_TRUE(isValidTimeZone("UTC"));
    EXPECT_FALSE(isValidTimeZone("Mars/Olympus"));
    EXPECT_FALSE(isValidTimeZone(""));
    // Names whatever zone the machine happens to use, not a fixed one, so it is no valid setting.
    EXPECT_FALSE(isValidTimeZone("localtime"));

    Clock::setSystemZoneName("America/New_York");
    EXPECT_EQ(defaultTimeZone(), "America/New_York");
    // An unknown system zone does not fail; the default falls back to Paris.
    Clock::setSystemZoneName("Not/AZone");
    EXPECT_EQ(defaultTimeZone(), "Europe/Paris");
    // The override outlives this test, so it has to be removed for those that run after it.
    Clock::setSystemZoneName(std::nullopt);
}

TEST(Days, ParseDayInTheZoneIncludingShortAndLongDays) {
    Zone paris = zoneNamed("Europe/Paris");
    // Pins what today and yesterday mean. 12:00 UTC is 14:00 in Paris, after that night's change
    // to summer time.
    FixedClock clock(utc("2025-03-30 12:00:00"));  // the 23-hour day in Paris

    // Midnight comes before the change, so the day still begins at +01:00, which is 23:00 UTC the
    // evening before.
    EXPECT_EQ(toDbTime(parseDay("today", paris)), "2025-03-29 23:00:00");
    EXPECT_EQ(toDbTime(parseDay("  YESTERDAY ", paris)), "2025-03-28 23:00:00");
    EXPECT_EQ(toDbTime(parseDay("2025-10-26", paris)), "2025-10-25 22:00:00");
    // Day lengths: 23 hours in spring, 25 in autumn.
    auto spring = parseDay("2025-03-30", paris);
    // addDays goes to the next local midnight instead of adding 24 hours: from 23:00 UTC on the
    // 29th to 22:00 UTC on the 30th.
    EXPECT_EQ(addDays(spring, 1, paris) - spring, 23h);
    auto autumn = parseDay("2025-10-26", paris);
    EXPECT_EQ(addDays(autumn, 1, paris) - autumn, 25h);

    for (const char* text : {"2025-02-29", "2025-3-1", "2025/03/01", "now", ""}) {
        SCOPED_TRACE(text);
        try {
            parseDay(text, paris);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // The message quotes the text after trimming and lowercasing, the form that was
            // compared with the day words.
            EXPECT_EQ(std::string(e.what()), "Invalid date \"" + toLowerAscii(trim(text)) +
                                                 "\": use YYYY-MM-DD, today or yesterday.");
        }
    }
    try {
        parseDay(" Now ", paris);
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "Invalid date \"now\": use YYYY-MM-DD, today or yesterday.");
    }
}

// Unlike parseDay, parseDayParam answers with no value instead of throwing, and takes only the
// exact date form: neither blanks nor day words.
TEST(Days, DayParamAndFormatting) {
    Zone paris = zoneNamed("Europe/Paris");
    EXPECT_EQ(toDbTime(*parseDayParam("2024-02-29", paris)), "2024-02-28 23:00:00");
    EXPECT_EQ(parseDayParam("2025-02-30", paris), std::nullopt);
    EXPECT_EQ(parseDayParam(" 2025-02-03", paris), std::nullopt);
    EXPECT_EQ(parseDayParam("today", paris), std::nullopt);
    // 23:30 UTC is 00:30 in Paris, already the next day.
    EXPECT_EQ(formatDay(utc("2025-03-29 23:30:00"), paris), "2025-03-30");
    EXPECT_EQ(formatDay(utc("2025-03-29 23:30:00"), utcZone()), "2025-03-29");
}

// In the gap the result is the moment of the jump itself, 01:00 UTC, and not 01:30, which reading
// 02:30 at the winter offset would give. In the overlap the summer offset wins: 02:30 at +02:00 is
// 00:30 UTC.
TEST(Days, GapAndOverlapResolveToTheEarliestInstant) {
    Zone paris = zoneNamed("Europe/Paris");
    // 02:30 does not exist on 30 March 2025: the clocks jump at 01:00 UTC.
    EXPECT_EQ(toDbTime(parseInstant("2025-03-30T02:30:00", paris)), "2025-03-30 01:00:00");
    // 02:30 happens twice on 26 October 2025: the first one is at 00:30 UTC.
    EXPECT_EQ(toDbTime(parseInstant("2025-10-26T02:30:00", paris)), "2025-10-26 00:30:00");
}

TEST(Days, CountWeekdays) {
    struct Case {
        const char* name;
        const char* start;
        const char* end;
        int expected;
    };
    // The numbers fit steps of one day from the start, counting those before the end that fall on
    // a weekday. From Friday 10:00 the next such step is Monday 10:00, so an end on Monday at
    // 11:00 gives 2 and at 09:00 gives 1.
    const Case cases[] = {
        {"Friday 10:00 to Tuesday 09:00", "2025-03-07 10:00:00", "2025-03-11 09:00:00", 2},
        {"Friday 10:00 to Monday 11:00", "2025-03-07 10:00:00", "2025-03-10 11:00:00", 2},
        {"Friday 10:00 to Monday 09:00", "2025-03-07 10:00:00", "2025-03-10 09:00:00", 1},
        {"same instant", "2025-03-07 10:00:00", "2025-03-07 10:00:00", 0},
        {"end before start", "2025-03-07 10:00:00", "2025-03-01 10:00:00", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countWeekdays(utc(c.start), utc(c.end)), c.expected);
    }
}

TEST(Pause, WaitsAndStopsEarly) {
    // True means the full time has passed, false that a stop request ended the wait.
    EXPECT_TRUE(pause(20ms));
    std::stop_source stop;
    stop.request_stop();
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(pause(10s, stop.get_token()));
    // The limit is loose for slow machines, yet far below the 10 seconds an ignored stop would
    // take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

    std::stop_source later;
    // This stop arrives while pause is already waiting, so it has to wake the wait, not just be
    // checked beforehand.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(30ms);
        later.request_stop();
    });
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(pause(10s, later.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}
