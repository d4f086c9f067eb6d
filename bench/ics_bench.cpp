/*
 * Measures how long it takes to turn an iCalendar text into the meetings of one day, with the text
 * coming from memory instead of the network. Two generators write the feeds: one mixes weekly
 * series with single meetings, the other holds only daily series that never end. Each benchmark
 * keeps its feed for the whole run and passes it to collectOneDay, which gives it to a new
 * IcsCalendarSource in every iteration, so that parsing is timed together with the choice of the
 * day's meetings. The clock and the window are fixed, so the work does not depend on the date of
 * the run.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/clock.h"
#include "base/time.h"
#include "sources/ics_calendar_source.h"
#include "sources/ics_feed.h"

using namespace mirelda;
using namespace mirelda::sources;

namespace {

// What an Outlook-published calendar holds: a VTIMEZONE, Windows zone names, Teams descriptions.
const char* const outlookZone =
    "BEGIN:VTIMEZONE\r\nTZID:Romance Standard Time\r\nBEGIN:STANDARD\r\nDTSTART:16010101T030000\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\r\nEND:"
    "STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

// The doubled backslashes put the two characters \n and \, into the feed, which is how iCalendar
// escapes line breaks and commas inside a value. The whole description is therefore one long
// unfolded line, closed by the only real CRLF at its end.
std::string teamsDescription(int n) {
    return "DESCRIPTION:Agenda for meeting " + std::to_string(n) +
           "\\n\\n________________________________________________________________________________\\n"
           "Microsoft Teams meeting\\nJoin on your computer\\, mobile app or room device\\n"
           "Click here to join the meeting<https://teams.microsoft.com/l/meetup-join/19%3ameeting_"
           "NzYxZTk4ZjEtYjM0Ni00ZDFjLWE2YjYtMTQyMjk2MWQ3ZTU" +
           std::to_string(n) +
           "%40thread.v2/"
           "0?context=%7b%22Tid%22%3a%2272f988bf-86f1-41af-91ab-2d7cd011db47%22%2c%22Oid%22%3a%22"
           "b0c1f6a5-5f2f-4b38-9d54-3c1c1b1e8f0e%22%7d>\\nMeeting ID: 123 456 789 012\\nPasscode: abc123\\n"
           "Download Teams<https://www.microsoft.com/microsoft-teams/download-app> | Join on the web"
           "<https://www.microsoft.com/microsoft-teams/join-a-meeting>\\nLearn "
           "More<https://aka.ms/JoinTeamsMeeting>"
           " | Meeting options<https://teams.microsoft.com/meetingOptions/>\\n"
           "________________________________________________________________________________\r\n";
}

// Gives a local time without a trailing Z, so the TZID before it decides the offset: 2023, 1, 2,
// 8, 30 becomes 20230102T083000. Seconds are fixed at 00.
std::string stamp(int year, int month, int day, int hour, int minute) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d00", year, month, day, hour, minute);
    return buffer;
}

std::string realisticFeed() {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:Microsoft Exchange Server 2010\r\n";
    text += outlookZone;
    for (int i = 0; i < 50; ++i) {
        // The same i % 5 picks the start day here and the BYDAY below, so DTSTART falls on the
        // rule's own weekday: i = 7 gives Wednesday 4 January and WE.
        int day = 2 + i % 5;  // Monday 2 January 2023 onwards
        int hour = 8 + i % 9;
        text += "BEGIN:VEVENT\r\nUID:series-" + std::to_string(i) + "@example.com\r\nSUMMARY:Weekly sync " +
                std::to_string(i) + "\r\nDTSTART;TZID=Romance Standard Time:" + stamp(2023, 1, day, hour, 0) +
                "\r\nDTEND;TZID=Romance Standard Time:" + stamp(2023, 1, day, hour, 30) +
                "\r\nRRULE:FREQ=WEEKLY;UNTIL=20251231T230000Z;INTERVAL=1;BYDAY=" +
                std::string(i % 5 == 0   ? "MO"
                            : i % 5 == 1 ? "TU"
                            : i % 5 == 2 ? "WE"
                            : i % 5 == 3 ? "TH"
                                         : "FR") +
                ";WKST=MO\r\nLOCATION:Microsoft Teams Meeting\r\n" + teamsDescription(i) +
                "X-MICROSOFT-CDO-ALLDAYEVENT:FALSE\r\nEND:VEVENT\r\n";
    }
    for (int i = 0; i < 2000; ++i) {
        // Multiplying before dividing spreads the 2,000 meetings over 1,095 days, a little under
        // two a day, weekends included. The last, i = 1999, gets offset 1094, which is 30 December
        // 2025; the collected day, 10 June 2025, is offset 891 and gets i = 1628 and 1629.
        int dayOfRange = i * 1095 / 2000;
        auto day = date::year_month_day(date::sys_days(date::year{2023} / 1 / 1) + date::days(dayOfRange));
        int y = static_cast<int>(day.year());
        int m = static_cast<int>(static_cast<unsigned>(day.month()));
        int d = static_cast<int>(static_cast<unsigned>(day.day()));
        int hour = 9 + i % 8;
        text += "BEGIN:VEVENT\r\nUID:single-" + std::to_string(i) + "@example.com\r\nSUMMARY:Review QWTR-" +
                std::to_string(i) + "\r\nDTSTART;TZID=Romance Standard Time:" + stamp(y, m, d, hour, 0) +
                "\r\nDTEND;TZID=Romance Standard Time:" + stamp(y, m, d, hour, 45) +
                "\r\nLOCATION:Microsoft Teams Meeting\r\n" +
                (i % 3 == 0 ? teamsDescription(i) : "DESCRIPTION:Notes\r\n") + "END:VEVENT\r\n";
    }
    return text + "END:VCALENDAR\r\n";
}

std::string dailySeriesFeed() {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    // As many series at their cap as the feed's own limit on occurrences lets through.
    const auto series = static_cast<int>(sources::maxOccurrencesPerFeed / sources::maxOccurrencesPerSeries);
    // The rules have neither UNTIL nor COUNT, so each series would run on from January 2010 and
    // only a limit in the reader stops it. The remainder by 28 keeps the start day valid in
    // January however many series there are.
    for (int i = 0; i < series; ++i) {
        text += "BEGIN:VEVENT\r\nUID:daily-" + std::to_string(i) + "\r\nSUMMARY:Stand-up " +
                std::to_string(i) + "\r\nDTSTART;TZID=Europe/Paris:" + stamp(2010, 1, 1 + i % 28, 9, i % 60) +
                "\r\nDTEND;TZID=Europe/Paris:" + stamp(2010, 1, 1 + i % 28, 10, i % 60) +
                "\r\nRRULE:FREQ=DAILY\r\nLOCATION:Microsoft Teams Meeting\r\nEND:VEVENT\r\n";
    }
    return text + "END:VCALENDAR\r\n";
}

void collectOneDay(benchmark::State& state, const std::string& feed) {
    // The clock stands at the end of the window collected below. That window opens at 22:00 UTC on
    // 9 June, midnight in Paris in summer, and closes at 18:00 Paris time on the 10th.
    base::FixedClock clock(base::fromDbTime("2025-06-10 16:00:00"));
    std::size_t yielded = 0;
    for (auto _ : state) {
        // A new source each time means nothing parsed in one iteration can serve the next. The
        // callback returns the feed by value, so one copy of the text is part of the measured
        // time.
        IcsCalendarSource source("https://calendar.example.com/feed.ics", nullptr,
                                 [&](const std::string&, std::stop_token) { return feed; });
        // Reset in every iteration, so the counter reports the meetings of one collection and not
        // their sum.
        yielded = 0;
        source.collect(base::fromDbTime("2025-06-09 22:00:00"), base::fromDbTime("2025-06-10 16:00:00"),
                       [&](store::CollectedEvent) { ++yielded; }, {});
    }
    state.counters["feed_bytes"] = static_cast<double>(feed.size());
    state.counters["meetings"] = static_cast<double>(yielded);
}

// 50 weekly series over three years and 2,000 single meetings (about 1 MB): parse, then one day.
void BM_RealisticFeedParseAndOneDay(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count; the
    // static builds the feed on the first call only, outside the timed loop.
    static const std::string feed = realisticFeed();
    collectOneDay(state, feed);
}
BENCHMARK(BM_RealisticFeedParseAndOneDay)->Unit(benchmark::kMillisecond);

// Daily series, each expanded to its cap of occurrences before the window, as many as a feed may hold.
void BM_DailySeriesAtTheCapParseAndOneDay(benchmark::State& state) {
    static const std::string feed = dailySeriesFeed();
    collectOneDay(state, feed);
}
BENCHMARK(BM_DailySeriesAtTheCapParseAndOneDay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
