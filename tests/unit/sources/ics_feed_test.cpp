#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "sources/ics_feed.h"
#include "sources/ics_recurrence.h"
#include "sources/windows_zones.h"
#include "unit/sources/ics_feed_text.h"

using namespace mirelda;
using namespace mirelda::sources;
using namespace mirelda::sources::test;

namespace {

// "start–end summary" in UTC database form, one line per occurrence.
std::vector<std::string> listed(const std::vector<Occurrence>& occurrences) {
    std::vector<std::string> lines;
    for (const auto& o : occurrences) {
        lines.push_back(base::toDbTime(o.start) + " - " + (o.end ? base::toDbTime(*o.end) : "none") + " " +
                        o.summary());
    }
    return lines;
}

std::vector<std::string> expand(const std::string& body, const char* until = "2030-01-01 00:00:00") {
    return listed(expandOccurrences(parseCalendar(calendarText(body)), utc(until)));
}

std::string failureOf(const std::string& text) {
    try {
        parseCalendar(text);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "no failure";
}

}  // namespace

TEST(ZoneFromTzid, ReadsWindowsNamesAndIanaNames) {
    struct Case {
        const char* tzid;
        const char* zone;  // null: none
    };
    const Case cases[] = {
        {"Romance Standard Time", "Europe/Paris"},
        {"\"Romance Standard Time\"", "Europe/Paris"},
        {"  Romance Standard Time ", "Europe/Paris"},
        {"Europe/Paris", "Europe/Paris"},
        {"\"America/New_York\"", "America/New_York"},
        {"Pacific Standard Time", "America/Los_Angeles"},
        {"UTC", "Etc/UTC"},
        {"romance standard time", nullptr},
        {"Paris", nullptr},
        {"Mars/Olympus_Mons", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tzid);
        auto zone = zoneFromTzid(c.tzid);
        if (c.zone == nullptr) {
            EXPECT_FALSE(zone.has_value());
        } else {
            ASSERT_TRUE(zone.has_value());
            EXPECT_EQ((*zone)->name(), base::zoneNamed(c.zone)->name());
        }
    }
}

TEST(ZoneFromTzid, EveryWindowsZoneOfTheTableIsKnownToTheZoneDatabase) {
    EXPECT_EQ(windowsZones().size(), 140u);
    for (const auto& row : windowsZones()) {
        SCOPED_TRACE(std::string(row.windowsName));
        EXPECT_TRUE(base::isValidTimeZone(row.ianaName));
        EXPECT_TRUE(zoneFromTzid(row.windowsName).has_value());
    }
}

TEST(ParseCalendar, ReadsEachTimeInTheZoneItsTzidNames) {
    const std::string customZone =
        "BEGIN:VTIMEZONE\nTZID:Office Time\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0530\n"
        "TZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\n";
    const std::string misleadingZone =
        "BEGIN:VTIMEZONE\nTZID:Romance Standard "
        "Time\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0300\n"
        "TZOFFSETTO:+0300\nEND:STANDARD\nEND:VTIMEZONE\n";
    struct Case {
        const char* name;
        std::string zones;
        const char* dtstart;
        const char* expected;
    };
    const Case cases[] = {
        {"Windows zone name", "", "DTSTART;TZID=Romance Standard Time:20240115T100000",
         "2024-01-15 09:00:00"},
        {"Windows zone name in quotes", "", "DTSTART;TZID=\"Romance Standard Time\":20240115T100000",
         "2024-01-15 09:00:00"},
        {"IANA zone name", "", "DTSTART;TZID=Europe/Paris:20240715T100000", "2024-07-15 08:00:00"},
        {"unknown zone without definition: UTC wall clock", "",
         "DTSTART;TZID=Nowhere Standard Time:20240115T100000", "2024-01-15 10:00:00"},
        {"unknown zone with a slash", "", "DTSTART;TZID=Mars/Olympus_Mons:20240115T100000",
         "2024-01-15 10:00:00"},
        {"floating time", "", "DTSTART:20240115T100000", "2024-01-15 10:00:00"},
        {"UTC time", "", "DTSTART:20240115T100000Z", "2024-01-15 10:00:00"},
        {"TZID GMT", "", "DTSTART;TZID=GMT:20240115T100000", "2024-01-15 10:00:00"},
        {"custom VTIMEZONE", customZone, "DTSTART;TZID=Office Time:20240115T100000", "2024-01-15 04:30:00"},
        {"the zone table wins over the feed's definition", misleadingZone,
         "DTSTART;TZID=Romance Standard Time:20240115T100000", "2024-01-15 09:00:00"},
        {"date without time: midnight UTC", "", "DTSTART;VALUE=DATE:20240115", "2024-01-15 00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = expand(c.zones + event("UID:one\nSUMMARY:x\n" + std::string(c.dtstart) + "\n"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, 19), c.expected);
    }
}

TEST(ParseCalendar, ComputesEndsFromDtendDurationOrTheStart) {
    struct Case {
        const char* name;
        const char* lines;
        const char* expected;
    };
    const Case cases[] = {
        {"DTEND without TZID follows DTSTART's zone",
         "DTSTART;TZID=Europe/Paris:20240115T100000\nDTEND:20240115T113000\n",
         "2024-01-15 09:00:00 - 2024-01-15 10:30:00 x"},
        {"DTEND in another zone", "DTSTART;TZID=Europe/Paris:20240115T100000\nDTEND:20240115T100000Z\n",
         "2024-01-15 09:00:00 - 2024-01-15 10:00:00 x"},
        {"a day of DURATION keeps the wall clock across the spring change",
         "DTSTART;TZID=Europe/Paris:20240330T100000\nDURATION:P1D\n",
         "2024-03-30 09:00:00 - 2024-03-31 08:00:00 x"},
        {"hours of DURATION are exact", "DTSTART;TZID=Europe/Paris:20240330T100000\nDURATION:PT24H\n",
         "2024-03-30 09:00:00 - 2024-03-31 09:00:00 x"},
        {"a date alone lasts one day", "DTSTART;VALUE=DATE:20240115\n",
         "2024-01-15 00:00:00 - 2024-01-16 00:00:00 x"},
        {"no end: the start itself", "DTSTART:20240115T100000Z\n",
         "2024-01-15 10:00:00 - 2024-01-15 10:00:00 x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = expand(event("UID:one\nSUMMARY:x\n" + std::string(c.lines)));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.expected);
    }
}

TEST(ParseCalendar, FailsWithAClearMessageOnBrokenFeeds) {
    struct Case {
        const char* name;
        std::string text;
        const char* expected;  // part of the message
    };
    const Case cases[] = {
        {"empty text", "", "The calendar feed is empty."},
        {"a web page", "<!DOCTYPE html><html><body>Sign in</body></html>", "it looks like a web page"},
        {"JSON", "{\"error\": \"not found\"}", "it looks like JSON"},
        {"a truncated feed", crlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:x\n"),
         "not iCalendar text"},
        {"an invalid RRULE",
         calendarText(event("UID:x\nSUMMARY:Sync\nDTSTART:20240101T100000Z\nRRULE:FREQ=SOMETIMES\n")),
         "RRULE"},
        {"an invalid DURATION", calendarText(event("UID:x\nDTSTART:20240101T100000Z\nDURATION:PXT\n")),
         "DURATION"},
        {"month 13", calendarText(event("UID:x\nSUMMARY:Sync\nDTSTART:20241301T100000Z\n")),
         "The calendar feed has an impossible DTSTART \"20241301T100000\" in the event \"Sync\": there is no "
         "month 13."},
        {"day 45 in DTEND", calendarText(event("UID:x\nDTSTART:20240101T100000Z\nDTEND:20240145T100000Z\n")),
         "there is no day 45"},
        {"month 13 in UNTIL",
         calendarText(event("UID:x\nDTSTART:20240101T100000Z\nRRULE:FREQ=DAILY;UNTIL=20241301\n")),
         "no month 13"},
        {"a rule that repeats every second on some days",
         calendarText(event("UID:x\nDTSTART:20240101T100000Z\nRRULE:FREQ=SECONDLY;BYMONTH=12\n")),
         "recurrence rule that cannot be expanded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(failureOf(c.text).find(c.expected), std::string::npos) << failureOf(c.text);
    }
}

TEST(ParseCalendar, UsesTheFirstOfSeveralCalendars) {
    auto text = calendarText(event("UID:first\nSUMMARY:First\nDTSTART:20240101T100000Z\n")) +
                calendarText(event("UID:second\nSUMMARY:Second\nDTSTART:20240101T100000Z\n"));
    auto occurrences = expandOccurrences(parseCalendar(text), utc("2030-01-01 00:00:00"));
    ASSERT_EQ(occurrences.size(), 1u);
    EXPECT_EQ(occurrences[0].summary(), "First");
}

TEST(ParseCalendar, ReadsTextsStatusAndAllDayFlag) {
    auto calendar = parseCalendar(calendarText(
        event("UID:u-1\nSUMMARY:Plan\\, then build\nLOCATION:Room 1\nDESCRIPTION:Line one\\nLine two\n"
              "STATUS:cancelled\nX-MICROSOFT-CDO-ALLDAYEVENT:true\nDTSTART:20240101T100000Z\n")));
    auto occurrences = expandOccurrences(calendar, utc("2030-01-01 00:00:00"));
    ASSERT_EQ(occurrences.size(), 1u);
    const auto& o = occurrences[0];
    EXPECT_EQ(o.uid(), "u-1");
    EXPECT_EQ(o.summary(), "Plan, then build");
    EXPECT_EQ(o.location(), "Room 1");
    EXPECT_EQ(o.description(), "Line one\nLine two");
    EXPECT_EQ(base::toUpperAscii(o.status()), "CANCELLED");
    EXPECT_TRUE(o.allDay);
}

TEST(ExpandOccurrences, AppliesOverridesToTheirSeries) {
    const std::string series =
        "UID:weekly\nSUMMARY:Weekly\nDTSTART;TZID=Europe/Paris:20240108T100000\nDTEND;TZID=Europe/"
        "Paris:20240108T103000\n"
        "RRULE:FREQ=WEEKLY;COUNT=4\n";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"an override moves one occurrence",
         event(series) +
             event("UID:weekly\nSUMMARY:Moved\nRECURRENCE-ID;TZID=Europe/Paris:20240115T100000\n"
                   "DTSTART;TZID=Europe/Paris:20240116T140000\nDTEND;TZID=Europe/Paris:20240116T150000\n"),
         {"2024-01-08 09:00:00 - 2024-01-08 09:30:00 Weekly",
          "2024-01-16 13:00:00 - 2024-01-16 14:00:00 Moved",
          "2024-01-22 09:00:00 - 2024-01-22 09:30:00 Weekly",
          "2024-01-29 09:00:00 - 2024-01-29 09:30:00 Weekly"}},
        {"an override given before its series",
         event("UID:weekly\nSUMMARY:Moved\nRECURRENCE-ID:20240115T090000Z\nDTSTART:20240115T120000Z\n") +
             event(series),
         {"2024-01-08 09:00:00 - 2024-01-08 09:30:00 Weekly",
          "2024-01-15 12:00:00 - 2024-01-15 12:00:00 Moved",
          "2024-01-22 09:00:00 - 2024-01-22 09:30:00 Weekly",
          "2024-01-29 09:00:00 - 2024-01-29 09:30:00 Weekly"}},
        {"THISANDFUTURE moves the later occurrences too",
         event(series) +
             event("UID:weekly\nSUMMARY:Later\nRECURRENCE-ID;RANGE=THISANDFUTURE;TZID=Europe/"
                   "Paris:20240122T100000\n"
                   "DTSTART;TZID=Europe/Paris:20240122T110000\nDTEND;TZID=Europe/Paris:20240122T120000\n"),
         {"2024-01-08 09:00:00 - 2024-01-08 09:30:00 Weekly",
          "2024-01-15 09:00:00 - 2024-01-15 09:30:00 Weekly",
          "2024-01-22 10:00:00 - 2024-01-22 11:00:00 Later",
          "2024-01-29 10:00:00 - 2024-01-29 11:00:00 Later"}},
        {"an override without a series stands alone",
         event(series) +
             event("UID:other\nSUMMARY:Orphan\nRECURRENCE-ID:20240115T090000Z\nDTSTART:20240117T090000Z\n"
                   "DTEND:20240117T100000Z\n"),
         {"2024-01-08 09:00:00 - 2024-01-08 09:30:00 Weekly",
          "2024-01-15 09:00:00 - 2024-01-15 09:30:00 Weekly",
          "2024-01-17 09:00:00 - 2024-01-17 10:00:00 Orphan",
          "2024-01-22 09:00:00 - 2024-01-22 09:30:00 Weekly",
          "2024-01-29 09:00:00 - 2024-01-29 09:30:00 Weekly"}},
        {"two events with one UID both count",
         event("UID:same\nSUMMARY:A\nDTSTART:20240110T090000Z\n") +
             event("UID:same\nSUMMARY:B\nDTSTART:20240111T090000Z\n"),
         {"2024-01-10 09:00:00 - 2024-01-10 09:00:00 A", "2024-01-11 09:00:00 - 2024-01-11 09:00:00 B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expand(c.body), c.expected);
    }
}

TEST(ExpandOccurrences, StopsSeriesAtTheHorizonButKeepsSingleEvents) {
    auto body = event("UID:daily\nSUMMARY:Daily\nDTSTART:20240101T090000Z\nRRULE:FREQ=DAILY\n") +
                event("UID:later\nSUMMARY:Far away\nDTSTART:20350101T090000Z\n");
    auto lines = expand(body, "2024-01-04 09:00:00");
    EXPECT_EQ(lines, (std::vector<std::string>{"2024-01-01 09:00:00 - 2024-01-01 09:00:00 Daily",
                                               "2024-01-02 09:00:00 - 2024-01-02 09:00:00 Daily",
                                               "2024-01-03 09:00:00 - 2024-01-03 09:00:00 Daily",
                                               "2035-01-01 09:00:00 - 2035-01-01 09:00:00 Far away"}));
}

TEST(ExpandOccurrences, FindsAnOccurrenceMovedFromBeyondTheHorizon) {
    auto body = event("UID:weekly\nSUMMARY:Weekly\nDTSTART:20240101T090000Z\nRRULE:FREQ=WEEKLY\n") +
                event(
                    "UID:weekly\nSUMMARY:Brought "
                    "forward\nRECURRENCE-ID:20240115T090000Z\nDTSTART:20240109T090000Z\n");
    auto lines = expand(body, "2024-01-10 00:00:00");
    EXPECT_EQ(lines, (std::vector<std::string>{"2024-01-01 09:00:00 - 2024-01-01 09:00:00 Weekly",
                                               "2024-01-08 09:00:00 - 2024-01-08 09:00:00 Weekly",
                                               "2024-01-09 09:00:00 - 2024-01-09 09:00:00 Brought forward"}));
}

TEST(ExpandOccurrences, CapsEachSeriesAt4000Occurrences) {
    auto calendar = parseCalendar(
        calendarText(event("UID:daily\nSUMMARY:Daily\nDTSTART:20000101T090000Z\nRRULE:FREQ=DAILY\n")));
    auto occurrences = expandOccurrences(calendar, utc("2040-01-01 00:00:00"));
    ASSERT_EQ(occurrences.size(), 4000u);
    EXPECT_EQ(base::toDbTime(occurrences.back().start), "2010-12-13 09:00:00");
}

TEST(ExpandOccurrences, MergesRdatesAndDropsExdatesAcrossADaylightSavingChange) {
    // Sundays at 10:00 in Paris; clocks move forward on 31 March 2024.
    auto body = event(
        "UID:sunday\nSUMMARY:S\nDTSTART;TZID=Europe/Paris:20240317T100000\nRRULE:FREQ=WEEKLY;COUNT=5\n"
        "EXDATE;TZID=Europe/Paris:20240331T100000\nEXDATE:20240414T080000Z\n"
        "RDATE;TZID=Europe/Paris:20240402T150000,20240324T100000\n");
    EXPECT_EQ(expand(body), (std::vector<std::string>{"2024-03-17 09:00:00 - 2024-03-17 09:00:00 S",
                                                      "2024-03-24 09:00:00 - 2024-03-24 09:00:00 S",
                                                      "2024-04-02 13:00:00 - 2024-04-02 13:00:00 S",
                                                      "2024-04-07 08:00:00 - 2024-04-07 08:00:00 S"}));
}

TEST(ExpandOccurrences, GivesAPeriodRdateItsOwnLength) {
    auto body = event(
        "UID:p\nSUMMARY:P\nDTSTART:20240301T090000Z\nDTEND:20240301T093000Z\n"
        "RDATE;VALUE=PERIOD:20240305T140000Z/PT2H,20240306T140000Z/20240306T143000Z\n");
    EXPECT_EQ(expand(body), (std::vector<std::string>{"2024-03-01 09:00:00 - 2024-03-01 09:30:00 P",
                                                      "2024-03-05 14:00:00 - 2024-03-05 16:00:00 P",
                                                      "2024-03-06 14:00:00 - 2024-03-06 14:30:00 P"}));
}

TEST(ExpandOccurrences, KeepsTheLastOccurrenceOfAWindowsZoneSeriesEndingAtAUtcUntil) {
    auto body = event(
        "UID:w\nSUMMARY:W\nDTSTART;TZID=Romance Standard Time:20240304T100000\n"
        "RRULE:FREQ=WEEKLY;UNTIL=20240325T090000Z\n");
    auto lines = expand(body);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back().substr(0, 19), "2024-03-25 09:00:00");
}

TEST(ExpandOccurrences, FollowsACustomZoneWithDaylightSavingRules) {
    const std::string zone =
        "BEGIN:VTIMEZONE\nTZID:Custom Central\n"
        "BEGIN:STANDARD\nDTSTART:19701025T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
        "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"
        "BEGIN:DAYLIGHT\nDTSTART:19700329T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n"
        "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n";
    auto body =
        zone +
        event("UID:c\nSUMMARY:C\nDTSTART;TZID=Custom Central:20240324T100000\nRRULE:FREQ=WEEKLY;COUNT=2\n");
    EXPECT_EQ(expand(body), (std::vector<std::string>{"2024-03-24 09:00:00 - 2024-03-24 09:00:00 C",
                                                      "2024-03-31 08:00:00 - 2024-03-31 08:00:00 C"}));
}

TEST(ExpandOccurrences, EndsRulesThatNeverMatch) {
    const char* rules[] = {
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30",
        "FREQ=MONTHLY;BYMONTHDAY=31;BYMONTH=4",
        "FREQ=MONTHLY;BYDAY=TU;BYSETPOS=6",
        "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30",
        "FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=31;COUNT=3",
        "FREQ=MONTHLY;BYHOUR=10;BYMONTHDAY=31;BYMONTH=4",
        "FREQ=MONTHLY;BYHOUR=10;BYDAY=TU;BYSETPOS=7",
        "FREQ=YEARLY;BYWEEKNO=20;BYMONTH=1",
        "FREQ=WEEKLY;BYMONTHDAY=3",
    };
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        auto lines =
            expand(event("UID:n\nSUMMARY:N\nDTSTART:20240101T100000Z\nRRULE:" + std::string(rule) + "\n"),
                   "2026-01-01 00:00:00");
        // DTSTART is always the first occurrence, matched by the rule or not.
        EXPECT_EQ(lines, (std::vector<std::string>{"2024-01-01 10:00:00 - 2024-01-01 10:00:00 N"}));
    }
}

namespace {

// A VTIMEZONE "Custom" whose DAYLIGHT block carries `rule`, and one event read in it.
std::string feedInCustomZone(const std::string& rule, const std::string& eventTzid = "Custom") {
    return calendarText(
        "BEGIN:VTIMEZONE\nTZID:Custom\n"
        "BEGIN:STANDARD\nDTSTART:16011028T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
        "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"
        "BEGIN:DAYLIGHT\nDTSTART:16010325T020000\nRRULE:" +
        rule + "\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n" +
        event("UID:z\nSUMMARY:Z\nDTSTART;TZID=" + eventTzid + ":20240704T100000\n"));
}

}  // namespace

TEST(ParseCalendar, RefusesATimeZoneThatChangesItsOffsetMoreOftenThanARealOne) {
    struct Case {
        const char* rule;
        const char* failure;  // null: read, and the event lies at 08:00 UTC
    };
    const Case cases[] = {
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", nullptr},
        {"FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=25,26,27,28,29,30,31;BYDAY=SU", nullptr},
        {"FREQ=MINUTELY",
         "The calendar feed's time zone \"Custom\" cannot be used: its DAYLIGHT rule FREQ=MINUTELY changes "
         "the "
         "offset more than 12 times a year, where a real zone changes it once or twice."},
        {"FREQ=SECONDLY;INTERVAL=30", "FREQ=SECONDLY"},
        {"FREQ=HOURLY", "FREQ=HOURLY"},
        {"FREQ=DAILY", "FREQ=DAILY"},
        {"FREQ=WEEKLY;BYDAY=SU", "FREQ=WEEKLY"},
        {"FREQ=YEARLY;BYDAY=SU", "FREQ=YEARLY"},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;BYMINUTE=0,1,2,3,4,5,6,7,8,9", "BYMINUTE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        auto text = feedInCustomZone(c.rule);
        if (c.failure == nullptr) {
            EXPECT_EQ(base::toDbTime(
                          expandOccurrences(parseCalendar(text), utc("2030-01-01 00:00:00")).at(0).start),
                      "2024-07-04 08:00:00");
        } else {
            auto failure = failureOf(text);
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            EXPECT_NE(failure.find("time zone \"Custom\" cannot be used"), std::string::npos) << failure;
        }
    }
    // A feed that defines such a zone but reads no time in it loses nothing.
    auto unused = feedInCustomZone("FREQ=MINUTELY", "Europe/Paris");
    EXPECT_EQ(
        base::toDbTime(expandOccurrences(parseCalendar(unused), utc("2030-01-01 00:00:00")).at(0).start),
        "2024-07-04 08:00:00");
}

namespace {

std::string manySeries(int count, const std::string& start, const std::string& rule) {
    std::string body;
    for (int i = 0; i < count; ++i) {
        body +=
            event("UID:s" + std::to_string(i) + "\nSUMMARY:S\nDTSTART:" + start + "\nRRULE:" + rule + "\n");
    }
    return calendarText(body);
}

std::string expansionFailure(const std::string& text, std::stop_token stop = {}) {
    try {
        expandOccurrences(parseCalendar(text), utc("2027-01-01 00:00:00"), stop);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "no failure";
}

}  // namespace

TEST(ExpandOccurrences, RefusesAFeedOfMoreOccurrencesOrStepsThanItsLimits) {
    struct Case {
        const char* name;
        std::string feed;
        const char* failure;
    };
    const Case cases[] = {
        {"70 daily series of 4,000 occurrences", manySeries(70, "20000101T090000Z", "FREQ=DAILY"),
         "The calendar feed has more than 250000 occurrences up to 2027-01-01; the feed was not read."},
        {"2,000 series of one occurrence a second", manySeries(2000, "20240101T000000Z", "FREQ=SECONDLY"),
         "The calendar feed's recurring events need more than 4000000 steps to expand; the feed was not "
         "read."},
        {"200 series from the year 1 of a rule that never matches",
         manySeries(200, "00010101T100000Z", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30"),
         "The calendar feed's recurring events need more than 4000000 steps to expand; the feed was not "
         "read."},
        {"a rule libical searches day after day from the year 1",
         manySeries(1, "00010101T100000Z", "FREQ=DAILY;BYDAY=5MO"),
         "The calendar feed's recurring events need more than 4000000 steps to expand; the feed was not "
         "read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expansionFailure(c.feed), c.failure);
    }
}

TEST(ExpandOccurrences, EndsEachRuleThatFindsNothingAfterItsShareOfSteps) {
    // A few such rules stay within the feed's steps; each gives its DTSTART only.
    const char* rules[] = {
        "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30",
        "FREQ=MONTHLY;BYDAY=1MO;BYMONTHDAY=20",
        "FREQ=YEARLY;BYYEARDAY=366;BYMONTH=1",
    };
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        auto occurrences = expandOccurrences(parseCalendar(manySeries(3, "00010101T000000Z", rule)),
                                             utc("2027-01-01 00:00:00"));
        ASSERT_EQ(occurrences.size(), 3u);
        EXPECT_EQ(base::toDbTime(occurrences[0].start), "0001-01-01 00:00:00");
    }
}

TEST(ExpandOccurrences, StopsWhenAskedToStop) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(expandOccurrences(
                     parseCalendar(manySeries(200, "00010101T100000Z", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30")),
                     utc("2027-01-01 00:00:00"), stop.get_token()),
                 recurrence::ExpansionStopped);
}
