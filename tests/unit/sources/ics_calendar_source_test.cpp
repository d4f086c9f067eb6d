/*
 * Feeds calendar text to an IcsCalendarSource and checks which meetings come out, with which
 * fields, and what its note says was left out. The text arrives through an injected fetch function
 * or from a local HTTP server; the source expands it into occurrences, and collect() hands those
 * that overlap a window to a callback as events. The source keeps the download and the expansion
 * between calls, so several tests call one source repeatedly and count the fetches. Tests that
 * depend on the current time hold a FixedClock for as long as they use the source.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "base/clock.h"
#include "base/time.h"
#include "sources/ics_calendar_source.h"
#include "support/stand_in_server.h"
#include "unit/sources/ics_feed_text.h"

using namespace mirelda;
using namespace mirelda::sources;
using namespace mirelda::sources::test;
namespace standin = mirelda::testing;

namespace {

constexpr const char* calendarLink = "https://outlook.example.com/owa/calendar/abc123secret/calendar.ics";

// A source whose feed is the given text; `downloads` counts the fetches.
struct FeedSource {
    // `keys` goes to the ticket matcher and `timeZone` to the source, which uses it for times
    // written without a zone. The fetch function captures `this`, so a FeedSource has to stay
    // where it was built: in a copy or a moved object it would still count into the old one.
    explicit FeedSource(std::string text, std::string keys = "", std::string_view timeZone = {})
        : refs(std::make_shared<TicketRefs>(keys)),
          source(
              calendarLink, refs,
              [this, text = std::move(text)](const std::string& address, std::stop_token) {
                  // Counting happens inside the fetch, so the number shows real downloads and not
                  // calls of collect(). The captured text is returned as a copy, which lets a
                  // second fetch get the same feed again.
                  ++downloads;
                  addresses.push_back(address);
                  return text;
              },
              timeZone) {}

    // Both bounds are UTC texts. The events come back in the order the source yields them, which
    // several tests compare as it is.
    std::vector<store::CollectedEvent> collect(const char* from, const char* to) {
        std::vector<store::CollectedEvent> events;
        // The empty braces make a stop token without a stop source, so this collection can't be
        // interrupted.
        source.collect(utc(from), utc(to), [&](store::CollectedEvent e) { events.push_back(std::move(e)); },
                       {});
        return events;
    }
    std::vector<std::string> titles(const char* from, const char* to) {
        std::vector<std::string> found;
        for (const auto& e : collect(from, to)) {
            found.push_back(e.title);
        }
        return found;
    }

    int downloads = 0;
    std::vector<std::string> addresses;
    std::shared_ptr<TicketRefs> refs;
    // Has to stay below `refs`: members are initialised in the order of their declaration, and the
    // source is built from `refs`.
    IcsCalendarSource source;
};

// `times` must end with a line break, because the Teams description follows directly and would
// otherwise run into the last time. `extra` comes after the description and holds whole lines of
// its own.
std::string teamsEvent(const std::string& uid, const std::string& summary, const std::string& times,
                       const std::string& extra = "") {
    return event("UID:" + uid + "\nSUMMARY:" + summary + "\n" + times + std::string(teamsDescription) +
                 extra);
}

// The start is an arbitrary fixed time and the end stays empty, since the detection cases differ
// only in location and description.
Occurrence occurrenceWith(std::string location, std::string description) {
    auto text = std::make_shared<OccurrenceText>();
    text->location = std::move(location);
    text->description = std::move(description);
    return Occurrence{text, utc("2024-03-05 09:00:00"), std::nullopt, false};
}

}  // namespace

TEST(IcsCalendarSource, YieldsAMeetingForEveryWindowItOverlaps) {
    base::FixedClock clock(utc("2024-03-06 12:00:00"));
    FeedSource feed(
        calendarText(teamsEvent("m", "Sync", "DTSTART:20240305T093000Z\nDTEND:20240305T103000Z\n")));
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        bool yielded;
    };
    // A window takes a meeting if the meeting starts before the window ends and ends after the
    // window starts. The meeting runs from 09:30 to 10:30, so a window from 10:30 or one up to
    // 09:30 only touches it and gets nothing. Back-to-back windows therefore don't yield a meeting
    // twice at their shared edge when it merely ends or starts there.
    const Case cases[] = {
        {"window starting inside the meeting", "2024-03-05 10:00:00", "2024-03-05 12:00:00", true},
        {"window ending inside the meeting", "2024-03-05 08:00:00", "2024-03-05 09:45:00", true},
        {"window inside the meeting", "2024-03-05 09:45:00", "2024-03-05 10:00:00", true},
        {"window starting when the meeting ends", "2024-03-05 10:30:00", "2024-03-05 12:00:00", false},
        {"window ending when the meeting starts", "2024-03-05 08:00:00", "2024-03-05 09:30:00", false},
        {"another day", "2024-03-04 00:00:00", "2024-03-05 00:00:00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed.collect(c.from, c.to).size(), c.yielded ? 1u : 0u);
    }
    // Six windows were collected from one source, and the feed was still fetched a single time.
    EXPECT_EQ(feed.downloads, 1);
}

TEST(IcsCalendarSource, FillsTheMeetingEventFromTheOccurrence) {
    base::FixedClock clock(utc("2024-03-06 12:00:00"));
    // The zone is one hour ahead of UTC on 5 March, so 09:30 to 10:30 becomes 08:30 to 09:30 UTC.
    // The spaces around the summary are there to be trimmed, and the key `QWTR` is what lets
    // `QWTR-12` be found as the ticket.
    FeedSource feed(calendarText(teamsEvent("uid-1@example.com", "  QWTR-12 planning  ",
                                            "DTSTART;TZID=Romance Standard Time:20240305T093000\n"
                                            "DTEND;TZID=Romance Standard Time:20240305T103000\n",
                                            "LOCATION:Microsoft Teams Meeting\n")),
                    "QWTR");
    auto events = feed.collect("2024-03-05 00:00:00", "2024-03-06 00:00:00");
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e.source, "teams");
    EXPECT_EQ(e.type, "meeting");
    // The id joins the UID and the UTC start with a bar. Occurrences of a series share their UID,
    // so the start is what tells them apart.
    EXPECT_EQ(e.externalId, "uid-1@example.com|20240305T083000");
    EXPECT_EQ(e.occurredAt, utc("2024-03-05 08:30:00"));
    EXPECT_EQ(e.endedAt, utc("2024-03-05 09:30:00"));
    EXPECT_EQ(e.title, "QWTR-12 planning");
    EXPECT_EQ(e.ref, "QWTR-12");
    // The join link comes out of the description with its percent-encoding untouched.
    EXPECT_EQ(e.url,
              "https://teams.microsoft.com/l/meetup-join/19%3ameeting_abc%40thread.v2/"
              "0?context=%7b%22Tid%22%3a%221%22%7d");
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments. The raw summary is the trimmed one, like the title.
    EXPECT_EQ(e.raw, (nlohmann::json{{"uid", "uid-1@example.com"},
                                     {"summary", "QWTR-12 planning"},
                                     {"location", "Microsoft Teams Meeting"}}));
    EXPECT_FALSE(e.project.has_value());
    EXPECT_FALSE(e.detail.has_value());
}

TEST(IcsCalendarSource, KeepsOnlyTimedTeamsMeetingsThatAreNotCancelled) {
    base::FixedClock clock(utc("2024-03-06 12:00:00"));
    const std::string at = "DTSTART:20240305T090000Z\nDTEND:20240305T100000Z\n";
    // Event 2 is all day by its date-only values, event 3 only by its flag, although it has clock
    // times. Event 8 carries no Teams marker. Event 9 qualifies by its link alone and event 10 by
    // the phrase alone, which is why event 10 has no URL. Its summary is blank after trimming and
    // becomes `(no subject)`.
    auto body = teamsEvent("1", "Kept", at) +
                teamsEvent("2", "All day", "DTSTART;VALUE=DATE:20240305\nDTEND;VALUE=DATE:20240306\n") +
                teamsEvent("3", "Flagged all day", at, "X-MICROSOFT-CDO-ALLDAYEVENT:TRUE\n") +
                teamsEvent("4", "Cancelled lower case", at, "STATUS:cancelled\n") +
                teamsEvent("5", "Cancelled mixed case", at, "STATUS:Cancelled\n") +
                teamsEvent("6", "Cancelled", at, "STATUS:CANCELLED\n") +
                teamsEvent("7", "Tentative", at, "STATUS:TENTATIVE\n") +
                event("UID:8\nSUMMARY:Other tool\n" + at + "LOCATION:https://zoom.example.com/j/123\n") +
                event("UID:9\nSUMMARY:Link only in the description\n" + at +
                      "DESCRIPTION:Join: https://teams.microsoft.com/l/meetup-join/19%3aabc/0\n") +
                event("UID:10\nSUMMARY:   \n" + at + "LOCATION:Microsoft Teams\n");
    FeedSource feed(calendarText(body));
    auto events = feed.collect("2024-03-05 00:00:00", "2024-03-06 00:00:00");
    std::vector<std::string> titles;
    for (const auto& e : events) {
        titles.push_back(e.title);
    }
    // The four meetings start at the same moment, so this also pins the order of ties: they keep
    // their order in the feed.
    EXPECT_EQ(titles, (std::vector<std::string>{"Kept", "Tentative", "Link only in the description",
                                                "(no subject)"}));
    // Stops the test on a wrong count, because the lines below index up to `events[3]`.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].url, "https://teams.microsoft.com/l/meetup-join/19%3aabc/0");
    EXPECT_EQ(events[3].url, std::nullopt);
    EXPECT_EQ(events[3].raw->at("location"), "Microsoft Teams");
}

TEST(IcsCalendarSource, YieldsAMovedOccurrenceAtItsNewTime) {
    base::FixedClock clock(utc("2024-03-20 12:00:00"));
    auto body =
        teamsEvent("series", "Weekly",
                   "DTSTART:20240304T090000Z\nDTEND:20240304T093000Z\nRRULE:FREQ=WEEKLY\n") +
        teamsEvent("series", "Weekly (moved)",
                   "RECURRENCE-ID:20240311T090000Z\nDTSTART:20240312T140000Z\nDTEND:20240312T150000Z\n");
    FeedSource feed(calendarText(body));
    // The window covers both the slot of 11 March 09:00 that RECURRENCE-ID names and the new time
    // on 12 March 14:00. If the override were added without removing the original slot, two events
    // would come back.
    auto events = feed.collect("2024-03-11 00:00:00", "2024-03-13 00:00:00");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "Weekly (moved)");
    // The id is built from the new start, not from the slot the occurrence was moved away from.
    EXPECT_EQ(events[0].externalId, "series|20240312T140000");
    EXPECT_EQ(events[0].endedAt, utc("2024-03-12 15:00:00"));
}

TEST(IcsCalendarSource, YieldsNothingFromADailySeriesPastItsLimit) {
    base::FixedClock clock(utc("2024-03-06 12:00:00"));
    // 4000 days before 2024-03-05 is 2013-03-23: that series' 4001st day is the window's day.
    auto body =
        teamsEvent("old", "Too old", "DTSTART:20130323T090000Z\nDTEND:20130323T091500Z\nRRULE:FREQ=DAILY\n") +
        teamsEvent("young", "Just in",
                   "DTSTART:20130324T090000Z\nDTEND:20130324T091500Z\nRRULE:FREQ=DAILY\n");
    FeedSource feed(calendarText(body));
    // Occurrence number n of a daily series falls n - 1 days after its start. The 4000th of `Too
    // old` is therefore on 4 March, one day short of the window, while `Just in` starts a day
    // later and has its 4000th on 5 March, inside it. This collection must run before the note is
    // read, since the note depends on the window asked for.
    EXPECT_EQ(feed.titles("2024-03-05 00:00:00", "2024-03-06 00:00:00"),
              (std::vector<std::string>{"Just in"}));
    // "Just in" reaches its limit too, but only after the window.
    EXPECT_EQ(
        feed.source.note(),
        "1 recurring event(s) of the calendar feed stopped after 4000 occurrences: the event \"Too old\" "
        "(none from 2024-03-05 on)");
}

TEST(IcsCalendarSource, DownloadsOnceAndExpandsOncePerHorizon) {
    base::FixedClock clock(utc("2024-03-06 12:00:00"));
    FeedSource feed(calendarText(
        teamsEvent("d", "Daily", "DTSTART:20240101T090000Z\nDTEND:20240101T091500Z\nRRULE:FREQ=DAILY\n")));
    EXPECT_EQ(feed.collect("2024-03-01 00:00:00", "2024-03-02 00:00:00").size(), 1u);
    // The pointer refers to a list the source owns. Its size is copied right away, so the later
    // comparisons don't depend on what a further expansion does to that list.
    const auto* first = &feed.source.occurrences(utc("2024-03-02 00:00:00"));
    auto kept = first->size();
    // The horizon lies a day after "now": a window up to it reuses the expansion.
    EXPECT_EQ(feed.source.occurrences(utc("2024-03-07 12:00:00")).size(), kept);
    // A later window expands again, further.
    EXPECT_EQ(feed.collect("2024-04-01 00:00:00", "2024-04-02 00:00:00").size(), 1u);
    // Growing past `kept` proves that the later window led to a new expansion, and the count below
    // that this one reused the text already downloaded.
    EXPECT_GT(feed.source.occurrences(utc("2024-04-02 00:00:00")).size(), kept);
    EXPECT_EQ(feed.downloads, 1);
}

TEST(IcsCalendarSource, StopsYieldingWhenAskedToStop) {
    base::FixedClock clock(utc("2024-03-06 12:00:00"));
    FeedSource feed(calendarText(teamsEvent("a", "A", "DTSTART:20240305T090000Z\nDTEND:20240305T100000Z\n") +
                                 teamsEvent("b", "B", "DTSTART:20240305T110000Z\nDTEND:20240305T120000Z\n")));
    std::stop_source stop;
    std::vector<std::string> titles;
    // Both meetings lie in the window. The callback requests the stop while it handles A, so the
    // source has to look at the token between two events, or B would follow.
    feed.source.collect(
        utc("2024-03-05 00:00:00"), utc("2024-03-06 00:00:00"),
        [&](store::CollectedEvent e) {
            titles.push_back(e.title);
            stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(titles, (std::vector<std::string>{"A"}));
}

TEST(IcsCalendarSource, FetchesWebcalLinksOverHttps) {
    struct Case {
        const char* link;
        const char* address;
    };
    // The scheme is recognised in any case, and blanks and line breaks around the link are
    // removed. Only webcal is rewritten: a plain http link is fetched over http.
    const Case cases[] = {
        {"webcal://outlook.example.com/owa/calendar/x/calendar.ics",
         "https://outlook.example.com/owa/calendar/x/calendar.ics"},
        {"  WebCal://outlook.example.com/a.ics \n", "https://outlook.example.com/a.ics"},
        {"http://calendar.example.com/a.ics", "http://calendar.example.com/a.ics"},
        {"https://calendar.example.com/a.ics", "https://calendar.example.com/a.ics"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Declared inside the loop, so a case whose fetch is never called compares an empty
        // address and fails, instead of passing on the address of the case before.
        std::string asked;
        // An empty calendar is a valid answer here: load() succeeds, and only the address it asked
        // for matters.
        IcsCalendarSource source(c.link, nullptr, [&](const std::string& address, std::stop_token) {
            asked = address;
            return calendarText("");
        });
        source.load();
        EXPECT_EQ(asked, c.address);
    }
}

TEST(IcsCalendarSource, DownloadsTheFeedOverHttp) {
    base::FixedClock clock(utc("2024-03-06 12:00:00"));
    const std::string path = "/owa/calendar/abc123secret/calendar.ics";
    standin::StandInServer server;
    // The replies are served in order, so the first request gets the 503 and the retry gets the
    // calendar.
    server.on("GET", path,
              {standin::Reply::text("busy", 503),
               standin::Reply::text(calendarText(teamsEvent(
                                        "m", "Sync", "DTSTART:20240305T093000Z\nDTEND:20240305T103000Z\n")),
                                    200, "text/calendar; charset=utf-8")});
    // With no fetch function given, the source downloads through its own HTTP client, which is
    // what this test is about.
    IcsCalendarSource source(server.url(path), nullptr);
    std::vector<store::CollectedEvent> events;
    source.collect(utc("2024-03-05 00:00:00"), utc("2024-03-06 00:00:00"),
                   [&](store::CollectedEvent e) { events.push_back(std::move(e)); }, {});
    EXPECT_EQ(events.size(), 1u);
    auto requests = server.requests("GET", path);
    // Checked before the headers, so that the loop below really looks at the first attempt and at
    // the retry.
    ASSERT_EQ(requests.size(), 2u);  // one retry after the 503
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Accept"), "text/calendar, */*");
    }
}

TEST(IcsCalendarSource, FailedDownloadsNameNeitherTheLinkNorKeepAnything) {
    const std::string path = "/owa/calendar/abc123secret/calendar.ics";
    struct Case {
        const char* name;
        standin::Reply reply;
        const char* expected;
    };
    // The 404 text ends at the colon because the port of the local server varies. The page quotes
    // the path, so the error would leak the link if it passed the body on.
    const Case cases[] = {
        {"not found, the page quoting the address", standin::Reply::text("No calendar at " + path, 404),
         "HTTP 404 from 127.0.0.1:"},
        {"a sign-in page instead of the feed",
         standin::Reply::text("<html><body>Sign in</body></html>", 200, "text/html"),
         "it looks like a web page"},
        {"the connection dropped twice", standin::Reply::hangUp(), "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts the request count at zero.
        standin::StandInServer server;
        server.on("GET", path, c.reply);
        IcsCalendarSource source(server.url(path), nullptr);
        // The same source is loaded twice. Both attempts must fail with the same wording, and the
        // request count must reach at least two; it is a lower bound because a dropped connection
        // can be retried within one load.
        for (int use = 1; use <= 2; ++use) {
            try {
                source.load();
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& failure) {
                std::string message = failure.what();
                EXPECT_NE(message.find(c.expected), std::string::npos) << message;
                EXPECT_EQ(message.find("abc123secret"), std::string::npos) << message;
            }
        }
        // Nothing was kept: the second use downloaded again.
        EXPECT_GE(server.requestCount(), 2u);
    }
}

TEST(TeamsMeetingDetection, RecognisesTeamsMarkersAndJoinLinks) {
    struct Case {
        const char* name;
        const char* location;
        const char* description;
        bool teams;
        const char* url;  // null: none
    };
    // The description is searched before the location. A link ends at a space, a quote, a closing
    // angle bracket or a no-break space, which is the two bytes C2 A0 in UTF-8. The text after
    // those bytes must not begin with a hex digit, or the compiler would read it as part of the
    // escape. An http link still marks the meeting as Teams but gives no join link.
    const Case cases[] = {
        {"phrase in the location", "Microsoft Teams Meeting", "", true, nullptr},
        {"phrase in any case", "", "join with MICROSOFT teams", true, nullptr},
        {"work link in the description", "", "Join: https://teams.microsoft.com/l/meetup-join/19%3ax/0 now",
         true, "https://teams.microsoft.com/l/meetup-join/19%3ax/0"},
        {"link in capitals", "", "<HTTPS://TEAMS.MICROSOFT.COM/L/MEETUP-JOIN/19%3AX/0>", true,
         "HTTPS://TEAMS.MICROSOFT.COM/L/MEETUP-JOIN/19%3AX/0"},
        {"personal link", "https://teams.live.com/meet/9312345?p=abc", "", true,
         "https://teams.live.com/meet/9312345?p=abc"},
        {"the description's link comes first", "https://teams.live.com/meet/1",
         "https://teams.microsoft.com/l/meetup-join/2", true, "https://teams.microsoft.com/l/meetup-join/2"},
        {"link ends at a quote", "", "href=\"https://teams.microsoft.com/l/meetup-join/abc\"", true,
         "https://teams.microsoft.com/l/meetup-join/abc"},
        {"link ends at a no-break space", "", "https://teams.live.com/meet/42\xC2\xA0then", true,
         "https://teams.live.com/meet/42"},
        {"plain http link is no join link", "", "http://teams.microsoft.com/l/meetup-join/abc", true,
         nullptr},
        {"another tool", "https://zoom.example.com/j/123", "Zoom meeting", false, nullptr},
        {"nothing", "", "", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = occurrenceWith(c.location, c.description);
        EXPECT_EQ(isTeamsMeeting(o), c.teams);
        // The null pointer needs its own branch, because comparing a string with a null `const
        // char*` is undefined.
        if (c.url == nullptr) {
            EXPECT_EQ(teamsJoinUrl(o), std::nullopt);
        } else {
            EXPECT_EQ(teamsJoinUrl(o), c.url);
        }
    }
}

// An Outlook on the web export as such exports are: no UIDs, zones named by their display names
// with no definition, a floating time, a series every half hour, and one event that cannot be read.
TEST(IcsCalendarSource, ReadsAnExportAsItsOwnerSeesItAndSaysWhatItLeftOut) {
    std::string teams(teamsDescription);
    // New York is on summer time on 23 September, four hours behind UTC, so 09:30 becomes 13:30
    // UTC despite the `UTC-05:00` in the zone's name. Paris is two hours ahead: the office hours
    // at 09:00, 09:30, 10:00 and 10:30 become 07:00 to 08:30 UTC, and `COUNT=4` ends the series
    // there.
    auto text = calendarText(
        event("SUMMARY:Planning\nDTSTART;TZID=\"(UTC-05:00) Eastern Time (US & Canada)\":20240923T093000\n"
              "DTEND;TZID=\"(UTC-05:00) Eastern Time (US & Canada)\":20240923T100000\n" +
              teams) +
        event("SUMMARY:Retro\nDTSTART;TZID=\"(UTC-05:00) Eastern Time (US & Canada)\":20240923T093000\n"
              "DTEND;TZID=\"(UTC-05:00) Eastern Time (US & Canada)\":20240923T100000\n" +
              teams) +
        event("SUMMARY:Local sync\nDTSTART:20240923T100000\nDTEND:20240923T103000\n" + teams) +
        event(
            "SUMMARY:Office hours\nDTSTART;TZID=\"(UTC+01:00) Brussels, Copenhagen, Madrid, "
            "Paris\":20240923T090000\nDURATION:PT15M\nRRULE:FREQ=MINUTELY;INTERVAL=30;BYHOUR=9,10;COUNT=4\n" +
            teams) +
        event("SUMMARY:Broken\nDTSTART:20171032T100000\n" + teams));
    // The zone passed here decides the floating `Local sync`: 10:00 in Paris is 08:00 UTC.
    FeedSource feed(text, "", "Europe/Paris");
    std::vector<std::string> seen;
    for (const auto& e : feed.collect("2024-09-23 00:00:00", "2024-09-24 00:00:00")) {
        seen.push_back(base::toDbTime(e.occurredAt) + " " + e.title);
        // The first bar must be followed directly by the date, so the made-up part of the id may
        // not contain a bar itself.
        EXPECT_EQ(e.externalId.find("|20240923T"), e.externalId.find('|'));
        EXPECT_TRUE(e.externalId.starts_with("no-uid-")) << e.externalId;
    }
    // Events are ordered by start across all series. At 08:00 and at 13:30 two of them tie, and
    // the one that comes first in the feed goes first.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "2024-09-23 07:00:00 Office hours", "2024-09-23 07:30:00 Office hours",
                        "2024-09-23 08:00:00 Local sync", "2024-09-23 08:00:00 Office hours",
                        "2024-09-23 08:30:00 Office hours", "2024-09-23 13:30:00 Planning",
                        "2024-09-23 13:30:00 Retro"}));
    auto events = feed.collect("2024-09-23 13:00:00", "2024-09-23 14:00:00");
    ASSERT_EQ(events.size(), 2u);
    // Planning and Retro have the same start and no UID, so the made-up ids must differ by
    // something other than the time.
    EXPECT_NE(events[0].externalId, events[1].externalId);
    // The unreadable event is reported even though the last window was only 13:00 to 14:00: a
    // skipped event has no usable start that could place it in or out of a window.
    EXPECT_EQ(
        feed.source.note(),
        "1 event(s) of the calendar feed skipped: the event \"Broken\" (its DTSTART \"20171032T100000\" is "
        "impossible: there is no day 32 in that month)");
}

TEST(IcsCalendarSource, NotesNothingForAFeedItReadWhole) {
    FeedSource feed(calendarText(teamsEvent("a", "A", "DTSTART:20240923T100000Z\n")));
    // The note is asked for before the first collection and again after it, and has to be empty
    // both times. The event has no DTEND, which alone is no reason to report it.
    EXPECT_EQ(feed.source.note(), "");
    feed.collect("2024-09-23 00:00:00", "2024-09-24 00:00:00");
    EXPECT_EQ(feed.source.note(), "");
}

// Lotus Notes (HCL Notes) names the hour and minute of each change in its zones; a zone that changes
// its offset every hour costs only the meetings written in it.
TEST(IcsCalendarSource, ReadsZonesThatNameTheHourOfTheChangeAndLeavesOutOnlyTheMeetingsOfARefusedOne) {
    // Only the STANDARD rule varies between the two zones. The DAYLIGHT part stays valid in both,
    // so a refusal can only come from the rule passed in.
    auto zone = [](const std::string& id, const std::string& standardRule) {
        return "BEGIN:VTIMEZONE\nTZID:" + id +
               "\nBEGIN:STANDARD\nDTSTART:19501029T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0000\n"
               "RRULE:" +
               standardRule +
               "\nEND:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:19500326T010000\nTZOFFSETFROM:+0000\n"
               "TZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=1;BYDAY=-1SU;BYMONTH=3\n"
               "END:DAYLIGHT\nEND:VTIMEZONE\n";
    };
    // On 3 July the London zone is in its daylight part, one hour ahead, so 10:00 becomes 09:00
    // UTC. The meeting in UTC comes after the refused one in the feed, which shows that reading
    // goes on past it.
    auto text = calendarText(
        zone("Notes London", "FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=10") +
        zone("Every hour", "FREQ=HOURLY") +
        teamsEvent(
            "notes", "Notes sync",
            "DTSTART;TZID=\"Notes London\":20240703T100000\nDTEND;TZID=\"Notes London\":20240703T103000\n") +
        teamsEvent(
            "hourly", "Odd zone",
            "DTSTART;TZID=\"Every hour\":20240703T110000\nDTEND;TZID=\"Every hour\":20240703T113000\n") +
        teamsEvent("utc", "In UTC", "DTSTART:20240703T120000Z\nDTEND:20240703T123000Z\n"));
    base::FixedClock clock(utc("2024-07-04 12:00:00"));
    FeedSource feed(text);
    std::vector<std::string> seen;
    for (const auto& e : feed.collect("2024-07-03 00:00:00", "2024-07-04 00:00:00")) {
        seen.push_back(base::toDbTime(e.occurredAt) + " " + e.title);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"2024-07-03 09:00:00 Notes sync", "2024-07-03 12:00:00 In UTC"}));
    // The note names the event, the zone and the offending rule, so the reader can find the cause
    // in the feed.
    EXPECT_EQ(
        feed.source.note(),
        "1 event(s) of the calendar feed skipped: the event \"Odd zone\" (its time zone \"Every hour\" "
        "cannot be used: its STANDARD rule FREQ=HOURLY changes the offset more than 12 times a year, where "
        "a real zone changes it once or twice)");
}
