/*
 * Checks the path from iCalendar text to a list of dated occurrences. A test builds feed text with
 * event and calendarText, parseCalendar turns it into a calendar that also records the events it
 * skipped, and expandOccurrences or expandCalendar lists the occurrences up to a horizon. Results
 * are mostly compared as UTC strings, so a wrong zone, offset or order shows up as different text.
 * Other tests take single steps on their own: zone lookup by TZID, the notes on skipped events and
 * cut series, and the limits that stop costly feeds. Most tests are tables of cases run through
 * one loop, so a new rule usually needs only a new row.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
    // Lines keep the order of the input, so comparing whole vectors also checks that occurrences
    // come out sorted by start.
    std::vector<std::string> lines;
    for (const auto& o : occurrences) {
        // The end is optional and must be tested before it is read. The start comes first and
        // takes 19 characters, as in "2024-01-15 09:00:00", and several tests cut it out with
        // substr(0, 19).
        lines.push_back(base::toDbTime(o.start) + " - " + (o.end ? base::toDbTime(*o.end) : "none") + " " +
                        o.summary());
    }
    return lines;
}

// Takes only the components inside the calendar, since calendarText is applied here. No user zone
// is passed, so floating times come out as UTC wall-clock times. The default horizon lies well
// after the dates of most cases, which then end by their own COUNT or UNTIL.
std::vector<std::string> expand(const std::string& body, const char* until = "2030-01-01 00:00:00") {
    return listed(expandOccurrences(parseCalendar(calendarText(body)), utc(until)));
}

// The start of the one occurrence of a feed, read with the user in `userZone`.
std::string startIn(const std::string& body, const char* userZone) {
    // The second argument of parseCalendar is the user's zone, the one that decides how times
    // without a zone of their own are read.
    auto occurrences = expandOccurrences(parseCalendar(calendarText(body), base::zoneNamed(userZone)),
                                         utc("2030-01-01 00:00:00"));
    // Any count but one returns a text such as "0 occurrences", so a failed comparison explains
    // itself and the first element is never read from an empty list.
    return occurrences.size() == 1 ? base::toDbTime(occurrences[0].start)
                                   : std::to_string(occurrences.size()) + " occurrences";
}

// Builds a feed of `count` series that share a start and a rule and differ in UID: s0, s1, s2 for
// a count of 3. The result has already been through calendarText, so it goes straight to
// parseCalendar and not to expand, which would apply calendarText a second time.
std::string manySeries(int count, const std::string& start, const std::string& rule) {
    std::string body;
    for (int i = 0; i < count; ++i) {
        body +=
            event("UID:s" + std::to_string(i) + "\nSUMMARY:S\nDTSTART:" + start + "\nRRULE:" + rule + "\n");
    }
    return calendarText(body);
}

// Turns the outcome of a parse into text. Only std::runtime_error is caught: an exception of
// another kind leaves the function and fails the test. A parse that succeeds gives "no failure",
// which contains none of the expected messages.
std::string failureOf(const std::string& text) {
    try {
        parseCalendar(text);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "no failure";
}

}  // namespace

// Covers three kinds of TZID: Windows names, IANA names and the display names that start with an
// offset in brackets. Quotes and blanks around a name do not matter.
TEST(ZoneFromTzid, ReadsWindowsNamesAndIanaNames) {
    struct Case {
        const char* tzid;
        const char* zone;  // null: none
    };
    // The rows with nullptr mark how far the tolerance goes. Display names may differ in case, in
    // "and" for "&" and in blanks beside punctuation, but "EasternTime" has lost a blank between
    // words and fails. A display name without its offset in brackets is refused, and a plain
    // Windows name must keep its case.
    const Case cases[] = {
        {"Romance Standard Time", "Europe/Paris"},
        {"\"Romance Standard Time\"", "Europe/Paris"},
        {"  Romance Standard Time ", "Europe/Paris"},
        {"Europe/Paris", "Europe/Paris"},
        {"\"America/New_York\"", "America/New_York"},
        {"Pacific Standard Time", "America/Los_Angeles"},
        {"UTC", "Etc/UTC"},
        {"(UTC-05:00) Eastern Time (US & Canada)", "America/New_York"},
        {"\"(UTC+01:00) Brussels, Copenhagen, Madrid, Paris\"", "Europe/Paris"},
        {"(UTC) Coordinated Universal Time", "Etc/UTC"},
        {"(UTC+00:00) Dublin, Edinburgh, Lisbon, London", "Europe/London"},
        {"(GMT+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "Europe/Berlin"},
        {"(UTC+02:00) Helsinki, Kiev, Riga, Sofia, Tallinn, Vilnius", "Europe/Kiev"},
        {"(UTC+03:00) Amman", "Asia/Amman"},
        // Spellings of the display names met in feeds: "and" for "&", other blanks, other case.
        {"(UTC-05:00) Eastern Time (US and Canada)", "America/New_York"},
        {"(UTC-06:00)  Central Time  (US &  Canada) ", "America/Chicago"},
        {"(UTC-07:00) Mountain Time(US & Canada)", "America/Denver"},
        {"(utc-08:00) pacific time (us and canada)", "America/Los_Angeles"},
        {"(UTC+01:00) BRUSSELS,COPENHAGEN, MADRID,PARIS", "Europe/Paris"},
        {"(UTC-05:00) Turks & Caicos", "America/Grand_Turk"},
        {"(UTC-03:00) Saint Pierre & Miquelon", "America/Miquelon"},
        {"(UTC-05:00) Eastern Time (US or Canada)", nullptr},
        {"(UTC-05:00) EasternTime (US & Canada)", nullptr},
        {"(UTC-05:00) Somewhere Else", nullptr},
        {"Eastern Time (US & Canada)", nullptr},
        {"romance standard time", nullptr},
        {"Paris", nullptr},
        {"Mars/Olympus_Mons", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // The rows share the same assertions, so the trace is what tells in a failure message
        // which row went wrong.
        SCOPED_TRACE(c.tzid);
        auto zone = zoneFromTzid(c.tzid);
        if (c.zone == nullptr) {
            EXPECT_FALSE(zone.has_value());
        } else {
            // An assertion, because the next line dereferences the optional. It leaves the whole
            // test on failure, so the rows after a failing one are not run.
            ASSERT_TRUE(zone.has_value());
            // Compares with the name of the zone looked up from the expected text, not with the
            // text itself. Where the zone database treats a name as a link to another, both sides
            // resolve alike: Europe/Kiev is such a link in newer databases.
            EXPECT_EQ((*zone)->name(), base::zoneNamed(c.zone)->name());
        }
    }
}

TEST(ZoneFromTzid, EveryWindowsZoneOfTheTableIsKnownToTheZoneDatabase) {
    // Pins the size of the table, so a row added or lost has to be acknowledged here. It also
    // keeps the loop below from passing on an empty table without checking anything.
    EXPECT_EQ(windowsZones().size(), 140u);
    for (const auto& row : windowsZones()) {
        SCOPED_TRACE(std::string(row.windowsName));
        // The IANA names are checked against the zone database in use when the test runs, so a
        // name that this database lacks fails here and not later on a user's feed.
        EXPECT_TRUE(base::isValidTimeZone(row.ianaName));
        EXPECT_TRUE(zoneFromTzid(row.windowsName).has_value());
    }
}

TEST(ZoneFromTzid, EveryDisplayNameNamesAWindowsZoneOfTheTable) {
    for (const auto& row : windowsZoneDisplayNames()) {
        SCOPED_TRACE(std::string(row.places));
        // The display names lead to an IANA zone in two steps, through the Windows name. A
        // spelling that differs between the two tables would break the second step, and this line
        // catches it.
        EXPECT_TRUE(ianaNameOfWindowsZone(row.windowsName).has_value());
        // The same offset is put before the places of each row, whatever their real offset is. The
        // lookup therefore has to find the row by its places and not by the number in the
        // brackets.
        EXPECT_EQ(windowsZoneOfDisplayName("(UTC+01:00) " + std::string(row.places)), row.windowsName);
    }
}

// Offsets are minutes east of UTC: "-05:00" is -(5 * 60) = -300 and "+12:45" is 12 * 60 + 45 =
// 765.
TEST(ZoneFromTzid, ReadsTheOffsetThatStartsADisplayName) {
    struct Case {
        const char* name;
        // The marker lies outside the range of offsets a zone can have: -1000 minutes would be
        // more than 16 hours west of UTC.
        int minutes;  // -1000: none
    };
    // A name with two offsets gives the first one, hence 60 for the "GMT +0100 ... / GMT +0200
    // ..." row. The refused rows hold an offset without brackets or minutes, a bracket left open,
    // a word that merely begins with UTC, and an hour out of range.
    const Case cases[] = {
        {"(UTC-05:00) Eastern Time (US & Canada)", -300},
        {"(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi", 330},
        {"(UTC) Coordinated Universal Time", 0},
        {"(GMT+12:45) Chatham Islands", 765},
        {"GMT +0100 (Standard) / GMT +0200 (Daylight)", 60},
        {"UTC-03", -1000},
        {"(UTC+05:30", -1000},
        {"UTCTime", -1000},
        {"Romance Standard Time", -1000},
        {"(UTC+25:00) Nowhere", -1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto offset = displayOffset(c.name);
        if (c.minutes == -1000) {
            EXPECT_FALSE(offset.has_value());
        } else {
            ASSERT_TRUE(offset.has_value());
            EXPECT_EQ(offset->offset.count(), c.minutes);
        }
    }
}

// The rows together fix the order in which a TZID is resolved: a known zone name first, then the
// feed's own VTIMEZONE, then the offset at the start of a display name, and last the reading as a
// floating time.
TEST(ParseCalendar, ReadsEachTimeInTheZoneItsTzidNames) {
    // The name is in no zone table, so only this definition can give the offset: 10:00 at +05:30
    // is 04:30 UTC.
    const std::string customZone =
        "BEGIN:VTIMEZONE\nTZID:Office Time\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0530\n"
        "TZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\n";
    // Defines a known Windows name with a wrong offset. If the definition were used, 10:00 would
    // become 07:00 UTC at +03:00. The expected 09:00 comes from Paris in winter, at +01:00.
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
    // In the spring gap the offset before the change applies: 02:30 on 30 March 2025 does not
    // exist in Paris, and at +01:00 it becomes 01:30 UTC. In the autumn overlap the first passage
    // counts: 02:30 on 26 October 2025 is read at +02:00 and gives 00:30 UTC. For a name that says
    // +05:00 with a definition that says +05:30, the expected 04:30 shows that the definition
    // wins.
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
        {"Windows display name without definition", "",
         "DTSTART;TZID=\"(UTC-05:00) Eastern Time (US & Canada)\":20240923T093000", "2024-09-23 13:30:00"},
        {"Windows display name written with \"and\"", "",
         "DTSTART;TZID=\"(UTC-05:00) Eastern Time (US and Canada)\":20240923T093000", "2024-09-23 13:30:00"},
        {"Windows display name in winter", "",
         "DTSTART;TZID=\"(UTC-05:00) Eastern Time (US & Canada)\":20240115T093000", "2024-01-15 14:30:00"},
        {"unknown display name: its offset", "", "DTSTART;TZID=\"(UTC+05:30) Somewhere New\":20240115T100000",
         "2024-01-15 04:30:00"},
        {"CDO zone name without definition: its first offset", "",
         "DTSTART;TZID=\"GMT +0100 (Standard) / GMT +0200 (Daylight)\":20240715T100000",
         "2024-07-15 09:00:00"},
        {"unknown display name with a definition: the definition",
         "BEGIN:VTIMEZONE\nTZID:(UTC+05:00) Somewhere New\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
         "TZOFFSETFROM:+0530\nTZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\n",
         "DTSTART;TZID=\"(UTC+05:00) Somewhere New\":20240115T100000", "2024-01-15 04:30:00"},
        {"a time in the spring gap: the offset before it", "", "DTSTART;TZID=Europe/Paris:20250330T023000",
         "2025-03-30 01:30:00"},
        {"a time in the spring gap of a Windows zone", "",
         "DTSTART;TZID=Romance Standard Time:20250330T020000", "2025-03-30 01:00:00"},
        {"a time met twice in autumn: the first", "", "DTSTART;TZID=Europe/Paris:20251026T023000",
         "2025-10-26 00:30:00"},
        {"the zone table wins over the feed's definition", misleadingZone,
         "DTSTART;TZID=Romance Standard Time:20240115T100000", "2024-01-15 09:00:00"},
        {"date without time: midnight UTC", "", "DTSTART;VALUE=DATE:20240115", "2024-01-15 00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = expand(c.zones + event("UID:one\nSUMMARY:x\n" + std::string(c.dtstart) + "\n"));
        ASSERT_EQ(lines.size(), 1u);
        // Only the start is compared. The end depends on the kind of DTSTART, since a date alone
        // lasts a day and a time without an end lasts no time.
        EXPECT_EQ(lines[0].substr(0, 19), c.expected);
    }
}

TEST(ParseCalendar, ComputesEndsFromDtendDurationOrTheStart) {
    struct Case {
        const char* name;
        const char* lines;
        const char* expected;
    };
    // The two DURATION rows span the change of 31 March 2024 in Paris. P1D keeps 10:00 on the
    // clock, so the end is 08:00 UTC, only 23 hours later. PT24H adds exact hours and ends at
    // 09:00 UTC, which is 11:00 on the clock there. An event with no end gets its start as its
    // end, not an empty one.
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

TEST(ParseCalendar, ReadsTimesWithoutZoneInTheUsersZone) {
    struct Case {
        const char* name;
        const char* lines;
        const char* expected;
    };
    // The user is in Paris, at +02:00 in September. A floating 10:00 and one with an unknown TZID
    // both become 08:00 UTC. A time that names UTC or a zone of its own ignores the user's zone,
    // and so does a date without time, which stays at midnight UTC.
    const Case cases[] = {
        {"floating time", "DTSTART:20240923T100000\n", "2024-09-23 08:00:00"},
        {"floating time in the spring gap", "DTSTART:20250330T023000\n", "2025-03-30 01:30:00"},
        {"a TZID naming nothing known", "DTSTART;TZID=Office hours:20240923T100000\n", "2024-09-23 08:00:00"},
        {"UTC time", "DTSTART:20240923T100000Z\n", "2024-09-23 10:00:00"},
        {"zone of its own", "DTSTART;TZID=America/New_York:20240923T100000\n", "2024-09-23 14:00:00"},
        {"date without time: midnight UTC", "DTSTART;VALUE=DATE:20240923\n", "2024-09-23 00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(startIn(event("UID:one\nSUMMARY:x\n" + std::string(c.lines)), "Europe/Paris"), c.expected);
    }
    // A floating end follows the same zone; a series keeps its wall-clock time across the change.
    auto occurrences = expandOccurrences(
        parseCalendar(calendarText(event("UID:w\nSUMMARY:W\nDTSTART:20240325T100000\nDTEND:20240325T103000\n"
                                         "RRULE:FREQ=WEEKLY;COUNT=2\n")),
                      base::zoneNamed("Europe/Paris")),
        utc("2030-01-01 00:00:00"));
    // The clocks change on 31 March 2024, between the two occurrences. Both are at 10:00 in Paris,
    // so the UTC start moves from 09:00 to 08:00 and the end moves with it.
    EXPECT_EQ(listed(occurrences), (std::vector<std::string>{"2024-03-25 09:00:00 - 2024-03-25 09:30:00 W",
                                                             "2024-04-01 08:00:00 - 2024-04-01 08:30:00 W"}));
}

TEST(ParseCalendar, SkipsAnEventItCannotReadAndKeepsTheOthers) {
    // One readable event follows each broken one in the feed. It must come through unchanged,
    // which shows that reading goes on after the failure.
    const std::string kept = event("UID:kept\nSUMMARY:Kept\nDTSTART:20240101T090000Z\n");
    struct Case {
        const char* name;
        std::string broken;
        const char* skipped;  // the name of the event skipped
        const char* reason;   // part of the reason
    };
    // An event is named by its summary, or by its UID when it has no summary. The reason names the
    // property at fault, and for an impossible date also the part that is out of range.
    const Case cases[] = {
        {"an impossible day", event("UID:x\nSUMMARY:Sync\nDTSTART:20171032T100000\n"), "the event \"Sync\"",
         "its DTSTART \"20171032T100000\" is impossible: there is no day 32 in that month"},
        {"month 13", event("UID:x\nSUMMARY:Sync\nDTSTART:20241301T100000Z\n"), "the event \"Sync\"",
         "there is no month 13"},
        {"a DTEND cut short", event("UID:x\nSUMMARY:Sync\nDTSTART:20240101T100000Z\nDTEND:2024010\n"),
         "the event \"Sync\"", "its DTEND could not be read"},
        {"day 45 in DTEND", event("UID:x\nSUMMARY:Sync\nDTSTART:20240101T100000Z\nDTEND:20240145T100000Z\n"),
         "the event \"Sync\"", "there is no day 45"},
        {"a TZID with a broken quote",
         event("UID:x\nSUMMARY:Sync\nDTSTART;TZID=\"(UTC-05:00) Eastern Time:20240101T100000\n"),
         "the event \"Sync\"", "its DTSTART could not be read"},
        {"an invalid RRULE", event("UID:x\nSUMMARY:Sync\nDTSTART:20240101T100000Z\nRRULE:FREQ=SOMETIMES\n"),
         "the event \"Sync\"", "its RRULE could not be read"},
        {"an invalid DURATION", event("UID:x\nDTSTART:20240101T100000Z\nDURATION:PXT\n"),
         "the event with UID \"x\"", "its DURATION could not be read"},
        {"month 13 in UNTIL", event("UID:x\nDTSTART:20240101T100000Z\nRRULE:FREQ=DAILY;UNTIL=20241301\n"),
         "the event with UID \"x\"", "no month 13"},
        {"a rule repeating every minute on the first Monday",
         event("SUMMARY:Poll\nDTSTART:20240101T100000Z\nRRULE:FREQ=MINUTELY;BYDAY=1MO\n"),
         "the event \"Poll\"", "its recurrence rule FREQ=MINUTELY;BYDAY=1MO cannot be expanded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto calendar = parseCalendar(calendarText(c.broken + kept));
        // The broken event must leave nothing behind, not even its DTSTART: an event with a good
        // start but a bad RRULE is dropped as a whole and not shown once.
        EXPECT_EQ(listed(expandOccurrences(calendar, utc("2030-01-01 00:00:00"))),
                  (std::vector<std::string>{"2024-01-01 09:00:00 - 2024-01-01 09:00:00 Kept"}));
        ASSERT_EQ(calendar.skipped().size(), 1u);
        EXPECT_EQ(calendar.skipped()[0].event, c.skipped);
        // Looks for a part of the reason only, so the wording around it may change. The full
        // reason is printed when the part is missing.
        EXPECT_NE(calendar.skipped()[0].reason.find(c.reason), std::string::npos)
            << calendar.skipped()[0].reason;
    }
}

TEST(SkippedNote, CountsTheEventsLeftOutAndNamesTheFirstFew) {
    // An empty list gives an empty text, so a caller can tell from the note alone that nothing was
    // skipped.
    EXPECT_EQ(skippedNote({}), "");
    EXPECT_EQ(skippedNote({{"the event \"A\"", "its DTEND could not be read"}}),
              "1 event(s) of the calendar feed skipped: the event \"A\" (its DTEND could not be read)");
    // Five entries are more than the note spells out: it names three and sums up the other 5 - 3 =
    // 2 as "and 2 more". The count at its start still covers all five.
    std::vector<SkippedEvent> many(5, {"the event \"B\"", "why"});
    EXPECT_EQ(skippedNote(many),
              "5 event(s) of the calendar feed skipped: the event \"B\" (why); the event \"B\" (why); the "
              "event \"B\" (why); and 2 more");
}

TEST(ParseCalendar, FailsWithAClearMessageOnBrokenFeeds) {
    struct Case {
        const char* name;
        std::string text;
        const char* expected;  // part of the message
    };
    // These texts fail the feed as a whole instead of skipping an event. The last row calls crlf
    // directly, so the text stops inside a VEVENT with neither the event nor the calendar closed.
    const Case cases[] = {
        {"empty text", "", "The calendar feed is empty."},
        {"a web page", "<!DOCTYPE html><html><body>Sign in</body></html>", "it looks like a web page"},
        {"JSON", "{\"error\": \"not found\"}", "it looks like JSON"},
        {"a truncated feed", crlf("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:x\n"),
         "not iCalendar text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The streamed message is evaluated only when the check fails, so the second parse costs
        // nothing in a passing run.
        EXPECT_NE(failureOf(c.text).find(c.expected), std::string::npos) << failureOf(c.text);
    }
}

TEST(ParseCalendar, UsesTheFirstOfSeveralCalendars) {
    // Two complete calendars stand one after the other in the same text. The events of the second
    // are dropped without an error.
    auto text = calendarText(event("UID:first\nSUMMARY:First\nDTSTART:20240101T100000Z\n")) +
                calendarText(event("UID:second\nSUMMARY:Second\nDTSTART:20240101T100000Z\n"));
    auto occurrences = expandOccurrences(parseCalendar(text), utc("2030-01-01 00:00:00"));
    ASSERT_EQ(occurrences.size(), 1u);
    EXPECT_EQ(occurrences[0].summary(), "First");
}

TEST(ParseCalendar, ReadsTextsStatusAndAllDayFlag) {
    // Two levels of escaping meet here. "\\," and "\\n" reach the feed as a backslash with a comma
    // or an n, the iCalendar escapes for a comma and a line break inside a value. A plain "\n"
    // ends the property line.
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
    // The feed writes the status in lower case. Comparing in upper case leaves open whether the
    // parser keeps the spelling it found.
    EXPECT_EQ(base::toUpperAscii(o.status()), "CANCELLED");
    // DTSTART has a time of day here, so the flag can only come from the
    // X-MICROSOFT-CDO-ALLDAYEVENT property.
    EXPECT_TRUE(o.allDay);
}

TEST(ExpandOccurrences, AppliesOverridesToTheirSeries) {
    // Four Mondays, 8, 15, 22 and 29 January 2024, at 10:00 in Paris, which is 09:00 UTC in
    // winter.
    const std::string series =
        "UID:weekly\nSUMMARY:Weekly\nDTSTART;TZID=Europe/Paris:20240108T100000\nDTEND;TZID=Europe/"
        "Paris:20240108T103000\n"
        "RRULE:FREQ=WEEKLY;COUNT=4\n";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> expected;
    };
    // RECURRENCE-ID names the slot being replaced and DTSTART the new time. The slot is matched as
    // an instant, so 09:00Z finds the occurrence at 10:00 in Paris. An override without DTEND does
    // not take the length of its series: it ends at its own start, 12:00. With THISANDFUTURE, the
    // 29th also takes the new hour, length and summary. The orphan's slot falls on a weekly
    // occurrence, but its UID differs, so that occurrence stays.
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

// EXDATE removes a date after COUNT is applied. The Mondays are 1, 8 and 15 January; dropping the
// 8th does not bring in the 22nd. The second rule adds Wednesday 3 and 10 January, the 10th
// because its UNTIL is the end of that day.
TEST(ExpandOccurrences, TakesTheUnionOfSeveralRules) {
    // 1 January 2024 is a Monday: DTSTART is the first of the three Mondays.
    auto body = event(
        "UID:two\nSUMMARY:T\nDTSTART:20240101T100000Z\nRRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=3\n"
        "RRULE:FREQ=WEEKLY;BYDAY=WE;UNTIL=20240110T235959Z\nEXDATE:20240108T100000Z\n");
    EXPECT_EQ(expand(body), (std::vector<std::string>{"2024-01-01 10:00:00 - 2024-01-01 10:00:00 T",
                                                      "2024-01-03 10:00:00 - 2024-01-03 10:00:00 T",
                                                      "2024-01-10 10:00:00 - 2024-01-10 10:00:00 T",
                                                      "2024-01-15 10:00:00 - 2024-01-15 10:00:00 T"}));
}

TEST(ExpandOccurrences, CountsDtstartOnlyAgainstTheRulesThatGiveIt) {
    // As Cyrus (Fastmail) writes it: Thursday 12 January 2023 is a Thursday of the weekly rule only,
    // so the monthly rule still has its two second Mondays, 13 February and 13 March.
    auto body = event(
        "UID:two-counts\nSUMMARY:T\nDTSTART;TZID=Europe/London:20230112T100000\n"
        "RRULE:FREQ=WEEKLY;BYDAY=TH;COUNT=20\nRRULE:FREQ=MONTHLY;BYDAY=2MO;COUNT=2\n");
    std::vector<std::string> starts;
    for (const auto& o : expandOccurrences(parseCalendar(calendarText(body)), utc("2030-01-01 00:00:00"))) {
        starts.push_back(base::toDbTime(o.start));
    }
    // 20 Thursdays and 2 Mondays share no date, so the union has 22 starts. If DTSTART used up one
    // of the monthly rule's two counts, 13 March would be missing.
    EXPECT_EQ(starts.size(), 22u);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), "2023-02-13 10:00:00"), 1);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), "2023-03-13 10:00:00"), 1);
    // 12 January plus 19 weeks is 25 May. London is at UTC in January and at +01:00 in May, so
    // 10:00 on the clock is 10:00 UTC for the first start and 09:00 UTC for the last.
    EXPECT_EQ(starts.front(), "2023-01-12 10:00:00");
    // The twentieth Thursday, in summer time.
    EXPECT_EQ(starts.back(), "2023-05-25 09:00:00");

    // Each rule keeps its own count. In the second case neither rule gives Monday 1 January, so it
    // uses one of the two counts of both, and each rule adds a single date: the 2nd and the 3rd.
    // In the third case the weekly rule gives the start, so the yearly rule keeps both of its
    // dates, the 10th and the 17th.
    struct Case {
        const char* name;
        const char* rules;
        std::vector<std::string> expected;  // starts, UTC
    };
    // 1 January 2024 is a Monday.
    const Case cases[] = {
        {"a start that both rules give counts for both",
         "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=2\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1;COUNT=2\n",
         {"2024-01-01 10:00:00", "2024-01-08 10:00:00", "2024-02-01 10:00:00"}},
        {"a start that neither rule gives is the first occurrence of each",
         "RRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=2\nRRULE:FREQ=WEEKLY;BYDAY=WE;COUNT=2\n",
         {"2024-01-01 10:00:00", "2024-01-02 10:00:00", "2024-01-03 10:00:00"}},
        {"a rule that libical expands counts its own starts too",
         "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=2\nRRULE:FREQ=YEARLY;BYWEEKNO=2,3;BYDAY=WE;COUNT=2\n",
         {"2024-01-01 10:00:00", "2024-01-08 10:00:00", "2024-01-10 10:00:00", "2024-01-17 10:00:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> found;
        auto text =
            calendarText(event("UID:c\nSUMMARY:C\nDTSTART:20240101T100000Z\n" + std::string(c.rules)));
        for (const auto& o : expandOccurrences(parseCalendar(text), utc("2030-01-01 00:00:00"))) {
            found.push_back(base::toDbTime(o.start));
        }
        EXPECT_EQ(found, c.expected);
    }
}

TEST(ExpandOccurrences, ExpandsRulesRepeatingMoreOftenThanDaily) {
    struct Case {
        const char* rule;
        std::vector<std::string> expected;  // starts, UTC
    };
    // DTSTART, Monday 23 September 2024 at 09:00, counts even where the rule does not give it:
    // with BYMONTHDAY=1 and COUNT=3 only two more starts follow, on 1 October. In the last row
    // 296,460 steps of 20 seconds separate the start from 1 December, and the match lands exactly
    // on midnight because the 20-second grid is counted from DTSTART.
    const Case cases[] = {
        {"FREQ=MINUTELY;INTERVAL=30;BYHOUR=9,10;COUNT=8",
         {"2024-09-23 09:00:00", "2024-09-23 09:30:00", "2024-09-23 10:00:00", "2024-09-23 10:30:00",
          "2024-09-24 09:00:00", "2024-09-24 09:30:00", "2024-09-24 10:00:00", "2024-09-24 10:30:00"}},
        {"FREQ=HOURLY;INTERVAL=4;COUNT=4",
         {"2024-09-23 09:00:00", "2024-09-23 13:00:00", "2024-09-23 17:00:00", "2024-09-23 21:00:00"}},
        {"FREQ=HOURLY;BYMINUTE=0,30;BYHOUR=9,14;BYDAY=MO,WE;COUNT=6",
         {"2024-09-23 09:00:00", "2024-09-23 09:30:00", "2024-09-23 14:00:00", "2024-09-23 14:30:00",
          "2024-09-25 09:00:00", "2024-09-25 09:30:00"}},
        {"FREQ=MINUTELY;INTERVAL=15;BYMONTHDAY=1;BYHOUR=9;COUNT=3",
         {"2024-09-23 09:00:00", "2024-10-01 09:00:00", "2024-10-01 09:15:00"}},
        {"FREQ=SECONDLY;INTERVAL=20;BYMONTH=12;COUNT=3",
         {"2024-09-23 09:00:00", "2024-12-01 00:00:00", "2024-12-01 00:00:20"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        auto body =
            event("UID:often\nSUMMARY:Often\nDTSTART:20240923T090000Z\nRRULE:" + std::string(c.rule) + "\n") +
            event("UID:plain\nSUMMARY:Plain\nDTSTART:20240923T083000Z\n");
        auto occurrences = expandOccurrences(parseCalendar(calendarText(body)), utc("2030-01-01 00:00:00"));
        std::vector<std::string> starts;
        for (const auto& o : occurrences) {
            // Picks out the series under test, since the single event of the same feed starts
            // earlier, at 08:30, and would come first.
            if (o.summary() == "Often") {
                starts.push_back(base::toDbTime(o.start));
            }
        }
        EXPECT_EQ(starts, c.expected);
        // The one extra occurrence is the plain event. The total shows that expanding the frequent
        // rule neither drops it nor repeats it.
        EXPECT_EQ(occurrences.size(), c.expected.size() + 1);
    }
}

// An hourly series from 2020 to 2027 would have over 61,000 occurrences, so each one stops at its
// own limit. 30 * 4000 = 120,000 stays under the 250,000 allowed for a feed, and the expansion
// must also fit within the feed's steps.
TEST(ExpandOccurrences, ExpandsManySeriesRepeatingEveryHourWithinTheFeedsSteps) {
    // Each series reaches its limit of occurrences; together they stay far below the feed's.
    auto occurrences = expandOccurrences(parseCalendar(manySeries(30, "20200101T000000Z", "FREQ=HOURLY")),
                                         utc("2027-01-01 00:00:00"));
    EXPECT_EQ(occurrences.size(), 30 * maxOccurrencesPerSeries);
}

// Without BYMONTH, a day of the month in a yearly rule applies to each month of the year. COUNT=4
// is therefore used up by April 2024 and does not reach into later years.
TEST(ExpandOccurrences, RepeatsAYearlyRuleOnItsMonthDaysInEveryMonth) {
    auto body =
        event("UID:y\nSUMMARY:Y\nDTSTART:20240115T090000Z\nRRULE:FREQ=YEARLY;BYMONTHDAY=15;COUNT=4\n");
    EXPECT_EQ(expand(body), (std::vector<std::string>{"2024-01-15 09:00:00 - 2024-01-15 09:00:00 Y",
                                                      "2024-02-15 09:00:00 - 2024-02-15 09:00:00 Y",
                                                      "2024-03-15 09:00:00 - 2024-03-15 09:00:00 Y",
                                                      "2024-04-15 09:00:00 - 2024-04-15 09:00:00 Y"}));
}

TEST(ExpandOccurrences, GivesEventsWithoutUidAnIdOfTheirStartAndSummary) {
    auto body = event("SUMMARY:Standup\nDTSTART;TZID=Europe/Paris:20240923T100000\n") +
                event("SUMMARY:Design review\nDTSTART;TZID=Europe/Paris:20240923T100000\n") +
                event("UID:has-one\nSUMMARY:Standup\nDTSTART;TZID=Europe/Paris:20240923T100000\n");
    auto first = expandOccurrences(parseCalendar(calendarText(body)), utc("2030-01-01 00:00:00"));
    auto again = expandOccurrences(parseCalendar(calendarText(body)), utc("2030-01-01 00:00:00"));
    // The indexes below rely on events with the same start keeping the order of the feed.
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(again.size(), 3u);
    // These two events differ only in their summary, so the id cannot be made from the start
    // alone.
    EXPECT_NE(first[0].uid(), first[1].uid());
    EXPECT_EQ(first[2].uid(), "has-one");
    // A second parse of the same text must give the same ids, so they cannot depend on anything
    // random or on the run.
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].uid(), again[i].uid());
    }
    // Stored meetings keep their ids from one version of the program to the next.
    EXPECT_EQ(first[0].uid(), "no-uid-103009c18e4ee351");
}

// The horizon is exclusive: the daily occurrence at exactly 2024-01-04 09:00 is not listed. It
// bounds recurring series only, and the single event of 2035 is kept although it lies years later.
TEST(ExpandOccurrences, StopsSeriesAtTheHorizonButKeepsSingleEvents) {
    auto body = event("UID:daily\nSUMMARY:Daily\nDTSTART:20240101T090000Z\nRRULE:FREQ=DAILY\n") +
                event("UID:later\nSUMMARY:Far away\nDTSTART:20350101T090000Z\n");
    auto lines = expand(body, "2024-01-04 09:00:00");
    EXPECT_EQ(lines, (std::vector<std::string>{"2024-01-01 09:00:00 - 2024-01-01 09:00:00 Daily",
                                               "2024-01-02 09:00:00 - 2024-01-02 09:00:00 Daily",
                                               "2024-01-03 09:00:00 - 2024-01-03 09:00:00 Daily",
                                               "2035-01-01 09:00:00 - 2035-01-01 09:00:00 Far away"}));
}

// The replaced slot, 15 January, lies beyond the horizon of 10 January, but the new time, 9
// January, lies before it. Stopping the series at the horizon without a look at its overrides
// would lose this occurrence.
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

TEST(ExpandOccurrences, CapsEachSeriesAt4000OccurrencesAndSaysWhichItCut) {
    auto calendar = parseCalendar(calendarText(
        event("UID:daily\nSUMMARY:Daily\nDTSTART:20000101T090000Z\nRRULE:FREQ=DAILY\n") +
        event("UID:counted\nSUMMARY:Counted\nDTSTART:20000101T100000Z\nRRULE:FREQ=DAILY;COUNT=4000\n") +
        event("UID:recent\nSUMMARY:Recent\nDTSTART:20391201T000000Z\nRRULE:FREQ=HOURLY\n")));
    auto expansion = expandCalendar(calendar, utc("2040-01-01 00:00:00"));
    // The two daily series give 4000 each. The hourly one covers December 2039, 31 * 24 = 744
    // occurrences, and ends at the horizon well below the limit.
    ASSERT_EQ(expansion.occurrences.size(), 4000u + 4000u + 31u * 24u);
    std::vector<std::string> daily;
    for (const auto& o : expansion.occurrences) {
        if (o.summary() == "Daily") {
            daily.push_back(base::toDbTime(o.start));
        }
    }
    ASSERT_EQ(daily.size(), 4000u);
    // The 4000th day counted from 1 January 2000 is 3999 days later, 13 December 2010.
    EXPECT_EQ(daily.back(), "2010-12-13 09:00:00");
    // A series that ends at its 4000th occurrence, or reaches the horizon before it, loses nothing.
    ASSERT_EQ(expansion.cut.size(), 1u);
    EXPECT_EQ(expansion.cut[0].event, "the event \"Daily\"");
    // This is the start of the 4001st occurrence, the first one missing, and not the last one
    // kept.
    EXPECT_EQ(base::toDbTime(expansion.cut[0].firstLeftOut), "2010-12-14 09:00:00");
    // expandOccurrences returns the same occurrences as expandCalendar but has no place to report
    // the cut series, so a caller who needs cutNote must use expandCalendar.
    EXPECT_EQ(expandOccurrences(calendar, utc("2040-01-01 00:00:00")).size(), expansion.occurrences.size());
}

// The zone decides which calendar day is printed; a null zone gives the UTC day. Like skippedNote,
// the text is empty for an empty list and names three entries before it sums up the rest.
TEST(CutNote, NamesTheSeriesCutAndTheDayTheirOccurrencesStop) {
    EXPECT_EQ(cutNote({}, nullptr), "");
    EXPECT_EQ(cutNote({{"the event \"Daily\"", utc("2010-12-14 09:00:00")}}, nullptr),
              "1 recurring event(s) of the calendar feed stopped after 4000 occurrences: the event \"Daily\" "
              "(none from 2010-12-14 on)");
    // The day is the user's: 23:30 UTC is already the next day in Paris.
    std::vector<SeriesCut> many(5, {"the event \"X\"", utc("2010-12-14 23:30:00")});
    EXPECT_EQ(
        cutNote(many, base::zoneNamed("Europe/Paris")),
        "5 recurring event(s) of the calendar feed stopped after 4000 occurrences: the event \"X\" (none "
        "from 2010-12-15 on); the event \"X\" (none from 2010-12-15 on); the event \"X\" (none from "
        "2010-12-15 on); and 2 more");
}

TEST(ExpandOccurrences, MergesRdatesAndDropsExdatesAcrossADaylightSavingChange) {
    // Sundays at 10:00 in Paris; clocks move forward on 31 March 2024.
    auto body = event(
        "UID:sunday\nSUMMARY:S\nDTSTART;TZID=Europe/Paris:20240317T100000\nRRULE:FREQ=WEEKLY;COUNT=5\n"
        "EXDATE;TZID=Europe/Paris:20240331T100000\nEXDATE:20240414T080000Z\n"
        "RDATE;TZID=Europe/Paris:20240402T150000,20240324T100000\n");
    // The rule gives 17, 24 and 31 March and 7 and 14 April. The exclusions remove 31 March, given
    // in Paris time, and 14 April, given in UTC: 10:00 in summer time is 08:00Z. The RDATE of 24
    // March repeats a date of the rule and is listed once, while 2 April is new.
    EXPECT_EQ(expand(body), (std::vector<std::string>{"2024-03-17 09:00:00 - 2024-03-17 09:00:00 S",
                                                      "2024-03-24 09:00:00 - 2024-03-24 09:00:00 S",
                                                      "2024-04-02 13:00:00 - 2024-04-02 13:00:00 S",
                                                      "2024-04-07 08:00:00 - 2024-04-07 08:00:00 S"}));
}

TEST(ExpandOccurrences, GivesAPeriodRdateItsOwnLength) {
    auto body = event(
        "UID:p\nSUMMARY:P\nDTSTART:20240301T090000Z\nDTEND:20240301T093000Z\n"
        "RDATE;VALUE=PERIOD:20240305T140000Z/PT2H,20240306T140000Z/20240306T143000Z\n");
    // The event itself lasts 30 minutes. The first period gives a duration, so it runs two hours
    // from 14:00 to 16:00, and the second gives its end directly.
    EXPECT_EQ(expand(body), (std::vector<std::string>{"2024-03-01 09:00:00 - 2024-03-01 09:30:00 P",
                                                      "2024-03-05 14:00:00 - 2024-03-05 16:00:00 P",
                                                      "2024-03-06 14:00:00 - 2024-03-06 14:30:00 P"}));
}

// UNTIL is inclusive and is compared as an instant. The last Monday, 25 March at 10:00 in Paris,
// is exactly 09:00Z. Read as a wall-clock time, the 09:00 of UNTIL would come before 10:00 and the
// fourth occurrence would be lost.
TEST(ExpandOccurrences, KeepsTheLastOccurrenceOfAWindowsZoneSeriesEndingAtAUtcUntil) {
    auto body = event(
        "UID:w\nSUMMARY:W\nDTSTART;TZID=Romance Standard Time:20240304T100000\n"
        "RRULE:FREQ=WEEKLY;UNTIL=20240325T090000Z\n");
    auto lines = expand(body);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back().substr(0, 19), "2024-03-25 09:00:00");
}

TEST(ExpandOccurrences, FollowsACustomZoneWithDaylightSavingRules) {
    // The zone is known only from this definition. Its rules begin in 1970 and have to be followed
    // up to 2024: +02:00 from the last Sunday of March, +01:00 from the last Sunday of October.
    const std::string zone =
        "BEGIN:VTIMEZONE\nTZID:Custom Central\n"
        "BEGIN:STANDARD\nDTSTART:19701025T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
        "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"
        "BEGIN:DAYLIGHT\nDTSTART:19700329T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n"
        "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n";
    auto body =
        zone +
        event("UID:c\nSUMMARY:C\nDTSTART;TZID=Custom Central:20240324T100000\nRRULE:FREQ=WEEKLY;COUNT=2\n");
    // The second occurrence falls on the day of the change, 31 March 2024, eight hours after it.
    // It must already use +02:00, which turns 10:00 into 08:00 UTC.
    EXPECT_EQ(expand(body), (std::vector<std::string>{"2024-03-24 09:00:00 - 2024-03-24 09:00:00 C",
                                                      "2024-03-31 08:00:00 - 2024-03-31 08:00:00 C"}));
}

TEST(ExpandOccurrences, ReadsTimesOfACustomZonesChangesWithTheOffsetBeforeAGapAndTheFirstOfAnOverlap) {
    const std::string zone =
        "BEGIN:VTIMEZONE\nTZID:Custom Central\n"
        "BEGIN:STANDARD\nDTSTART:19701025T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
        "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"
        "BEGIN:DAYLIGHT\nDTSTART:19700329T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n"
        "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n";
    struct Case {
        const char* dtstart;
        const char* expected;
    };
    // On 31 March the clock jumps from 02:00 to 03:00. The missing 02:30 is read at +01:00 and
    // gives 01:30 UTC, later than the 01:00 UTC of 03:00, which is already at +02:00. On 27
    // October 02:30 comes twice and the first, at +02:00, gives 00:30 UTC; 03:30 comes once, at
    // +01:00.
    const Case cases[] = {
        {"20240331T023000", "2024-03-31 01:30:00"}, {"20241027T023000", "2024-10-27 00:30:00"},
        {"20240331T013000", "2024-03-31 00:30:00"}, {"20240331T030000", "2024-03-31 01:00:00"},
        {"20241027T033000", "2024-10-27 02:30:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dtstart);
        auto lines = expand(
            zone + event("UID:c\nSUMMARY:C\nDTSTART;TZID=Custom Central:" + std::string(c.dtstart) + "\n"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, 19), c.expected);
    }
}

TEST(ExpandOccurrences, EndsRulesThatNeverMatch) {
    // Each rule asks for a date that no calendar has: 30 February, 31 April, a sixth Tuesday in a
    // month, week 20 in January. A COUNT does not help to end such a rule, since no match ever
    // uses it up, so the search itself must stop.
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

// A VTIMEZONE "Custom" whose DAYLIGHT block carries `rule`, one event read in it and one in UTC.
std::string feedInCustomZone(const std::string& rule, const std::string& eventTzid = "Custom") {
    // The rule is inserted as it is between DTSTART and the offsets, and only the DAYLIGHT block
    // varies. Both blocks start in 1601, so finding the offset for 2024 means following the rules
    // over four centuries. `eventTzid` allows a feed that defines the zone without reading a time
    // in it.
    return calendarText(
        "BEGIN:VTIMEZONE\nTZID:Custom\n"
        "BEGIN:STANDARD\nDTSTART:16011028T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
        "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"
        "BEGIN:DAYLIGHT\nDTSTART:16010325T020000\nRRULE:" +
        rule + "\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nEND:VTIMEZONE\n" +
        event("UID:z\nSUMMARY:Z\nDTSTART;TZID=" + eventTzid + ":20240704T100000\n") +
        event("UID:u\nSUMMARY:In UTC\nDTSTART:20240704T120000Z\n"));
}

std::string listOf(int from, int to) {
    std::string values;
    for (int i = from; i <= to; ++i) {
        // The comma goes before each value except the first, so listOf(0, 3) gives "0,1,2,3". A
        // range with `from` above `to` gives an empty string.
        values += (i == from ? "" : ",") + std::to_string(i);
    }
    return values;
}

}  // namespace

TEST(ParseCalendar, RefusesATimeZoneThatChangesItsOffsetMoreOftenThanARealOneForItsEventsOnly) {
    struct Case {
        std::string rule;
        const char* refusal;  // null: read, and the event lies at 08:00 UTC
    };
    // What counts is the number of changes a year, not how the rule is written. Seven month days
    // combined with BYDAY=SU still leave one Sunday and pass. listOf(0, 12) has 13 minutes and so
    // 13 changes, one more than the 12 allowed. A rule more frequent than daily is refused even if
    // it matches once a year.
    const Case cases[] = {
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", nullptr},
        {"FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=25,26,27,28,29,30,31;BYDAY=SU", nullptr},
        // Lotus Notes names the hour and minute of the change: still one change a year.
        {"FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=3", nullptr},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;BYHOUR=2;BYMINUTE=0;BYSECOND=0", nullptr},
        {"FREQ=MINUTELY",
         "its time zone \"Custom\" cannot be used: its DAYLIGHT rule FREQ=MINUTELY changes the offset more "
         "than 12 times a year, where a real zone changes it once or twice"},
        {"FREQ=SECONDLY;INTERVAL=30", "FREQ=SECONDLY"},
        {"FREQ=HOURLY", "FREQ=HOURLY"},
        {"FREQ=DAILY", "FREQ=DAILY"},
        {"FREQ=DAILY;BYHOUR=2", "FREQ=DAILY"},
        // Once a year, but libical would look at every hour since 1601 to find it.
        {"FREQ=HOURLY;BYMONTH=3;BYMONTHDAY=31;BYHOUR=2", "repeats more often than daily"},
        {"FREQ=WEEKLY;BYDAY=SU", "FREQ=WEEKLY"},
        {"FREQ=YEARLY;BYDAY=SU", "FREQ=YEARLY"},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;BYMINUTE=" + listOf(0, 12), "BYMINUTE"},
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;BYHOUR=" + listOf(0, 23), "BYHOUR"},
        {"FREQ=YEARLY;BYHOUR=" + listOf(0, 23) + ";BYMINUTE=" + listOf(0, 59) + ";BYSECOND=" + listOf(0, 59),
         "BYSECOND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        auto calendar = parseCalendar(feedInCustomZone(c.rule));
        auto occurrences = listed(expandOccurrences(calendar, utc("2030-01-01 00:00:00")));
        if (c.refusal == nullptr) {
            // 10:00 on 4 July in the zone is 08:00 UTC, at the daylight offset of +02:00. A
            // DAYLIGHT rule that was ignored would leave +01:00 and give 09:00.
            EXPECT_EQ(occurrences,
                      (std::vector<std::string>{"2024-07-04 08:00:00 - 2024-07-04 08:00:00 Z",
                                                "2024-07-04 12:00:00 - 2024-07-04 12:00:00 In UTC"}));
            EXPECT_TRUE(calendar.skipped().empty());
        } else {
            // Only the event read in that zone is left out, and the run's line says why.
            EXPECT_EQ(occurrences,
                      (std::vector<std::string>{"2024-07-04 12:00:00 - 2024-07-04 12:00:00 In UTC"}));
            ASSERT_EQ(calendar.skipped().size(), 1u);
            EXPECT_EQ(calendar.skipped()[0].event, "the event \"Z\"");
            const auto& reason = calendar.skipped()[0].reason;
            EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
            // Some rows expect only a fragment such as "FREQ=DAILY", so the zone's name in the
            // message is checked separately.
            EXPECT_NE(reason.find("time zone \"Custom\" cannot be used"), std::string::npos) << reason;
        }
    }
    // A feed that defines such a zone but reads no time in it loses nothing.
    auto unused = parseCalendar(feedInCustomZone("FREQ=MINUTELY", "Europe/Paris"));
    // The zone is judged only when an event reads a time in it. The first event is now in Paris,
    // where 10:00 in July is 08:00 UTC. at(0) throws on an empty list instead of reading past its
    // end.
    EXPECT_EQ(base::toDbTime(expandOccurrences(unused, utc("2030-01-01 00:00:00")).at(0).start),
              "2024-07-04 08:00:00");
    EXPECT_TRUE(unused.skipped().empty());
}

namespace {

// The parse is inside the try as well, so a feed that cannot be parsed returns its own message and
// fails the comparison with the expected limit.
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
    // Both limits apply to the feed as a whole and give an error, not a shortened list. With 4000
    // occurrences a series, 62 series make 248,000 and the 63rd passes 250,000, so 70 are too
    // many. The rules that match nothing yield few occurrences and are stopped by the count of
    // steps instead.
    const Case cases[] = {
        {"70 daily series of 4,000 occurrences", manySeries(70, "20000101T090000Z", "FREQ=DAILY"),
         "The calendar feed has more than 250000 occurrences up to 2027-01-01; the feed was not read."},
        {"2,000 series of one occurrence a second", manySeries(2000, "20240101T000000Z", "FREQ=SECONDLY"),
         "The calendar feed has more than 250000 occurrences up to 2027-01-01; the feed was not read."},
        {"200 series of seconds from the year 1 on a day that never comes",
         manySeries(200, "00010101T100000Z", "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30"),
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

// The counterpart of the refusals above: 200 such series fail the feed, but three must not. Each
// fruitless rule is given up separately, before it uses the steps of the others.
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
        // One occurrence for each of the three series, its DTSTART. A rule given up in this way
        // neither removes its event nor fails the feed.
        ASSERT_EQ(occurrences.size(), 3u);
        EXPECT_EQ(base::toDbTime(occurrences[0].start), "0001-01-01 00:00:00");
    }
}

TEST(ExpandOccurrences, StopsWhenAskedToStop) {
    std::stop_source stop;
    // The stop is requested before the expansion begins, so the test needs no second thread and
    // does not depend on timing.
    stop.request_stop();
    // The same feed fails on the step limit when nobody asks it to stop. Getting ExpansionStopped
    // here shows that the token is looked at before those steps are used up.
    EXPECT_THROW(expandOccurrences(
                     parseCalendar(manySeries(200, "00010101T100000Z", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30")),
                     utc("2027-01-01 00:00:00"), stop.get_token()),
                 recurrence::ExpansionStopped);
}
