#include "sources/graph_calendar_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/time.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "store/migrations.h"
#include "store/secret_protection.h"
#include "support/json_list.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using namespace std::chrono_literals;
using base::fromDbTime;
using nlohmann::json;
using sources::GraphCalendarSource;
using sources::MicrosoftSignIn;
using store::CollectedEvent;
using support::RecordedRequest;
using support::Reply;
using Params = std::vector<std::pair<std::string, std::string>>;

namespace {

// The fixture's FixedClock is built from this instant and token expiries are given as offsets from
// it, so whether a token counts as expiring doesn't depend on the day the tests run.
const base::Instant now = fromDbTime("2025-03-05 12:00:00");
// The window runs from 23:00 to 23:00 UTC, which is the whole of 4 March in a zone one hour ahead
// of UTC. The default meeting at 09:00 UTC falls inside it.
const base::Instant windowStart = fromDbTime("2025-03-03 23:00:00");
const base::Instant windowEnd = fromDbTime("2025-03-04 23:00:00");
const std::string accessToken = "eyJ0eXAiOiJKV1Qi.graph-access-token.sig";
const std::string calendarView = "/v1.0/me/calendarView";

// One event of the calendar view as Graph lists it: an accepted online meeting unless `fields` say otherwise.
json graphEvent(const std::string& id, const std::string& subject, json fields = json::object()) {
    json event = {{"@odata.etag", "W/\"abc\""},
                  {"id", id},
                  {"subject", subject},
                  {"start", {{"dateTime", "2025-03-04T09:00:00.0000000"}, {"timeZone", "UTC"}}},
                  {"end", {{"dateTime", "2025-03-04T09:30:00.0000000"}, {"timeZone", "UTC"}}},
                  {"isOnlineMeeting", true},
                  {"isCancelled", false},
                  {"isAllDay", false},
                  {"webLink", "https://outlook.office365.com/owa/?itemid=" + id},
                  {"responseStatus", {{"response", "accepted"}, {"time", "2025-03-01T10:00:00Z"}}}};
    // update() replaces whole top-level members and doesn't merge nested objects. Passing a
    // responseStatus with just a response therefore drops the default "time" as well, and passing
    // a start replaces both its dateTime and its timeZone.
    event.update(fields);
    return event;
}

// Wraps events in the envelope of a Graph list answer. Braces around a single json value can yield
// either an array of one or that value itself, depending on the compiler, so the events pass
// through jsonList before they become the "value" member. Without an "@odata.nextLink", which
// tests add themselves, the page is the last one.
json page(json events) {
    return {{"@odata.context", "https://graph.microsoft.com/v1.0/$metadata"},
            {"value", mirelda::testing::jsonList(std::move(events))}};
}

// A signed-in user with a token valid for an hour, a stand-in Graph at the graph endpoint and a stand-in
// identity platform at microsoft-login.
class GraphCalendarSourceTest : public ::testing::Test {
  protected:
    // The order matters: the migrations must have run before signIn() can write a setting. The
    // token written here lasts an hour past the fixed time, so a test that needs an expiring or
    // absent one overwrites it afterwards.
    void SetUp() override {
        store::resetSecretKeys({.only = store::SecretKeyStore::keyFile});
        store::runMigrations(db);
        net::setEndpoint(net::graphEndpoint, graph.url());
        net::setEndpoint(net::microsoftLoginEndpoint, login.url());
        signIn(accessToken, now + 1h);
    }
    // The endpoints and the secret key choice live outside the fixture's members, so destroying
    // the fixture wouldn't undo them; without these resets they would carry over into the next
    // test in the same process.
    void TearDown() override {
        net::resetEndpoints();
        store::resetSecretKeys();
    }

    // Writes the token record straight into the settings, as if a sign-in had already happened.
    // The expiry is stored as the bare tick count of base::Instant since its epoch, so it has to
    // change together with that type's resolution. A second call replaces the record of the first.
    void signIn(const std::string& token, base::Instant expiresAt) const {
        nlohmann::ordered_json record = {{"access_token", token},
                                         {"refresh_token", "refresh-1"},
                                         {"expires_at", expiresAt.time_since_epoch().count()}};
        store::setSetting(db, store::oauthTokenKey, record.dump());
    }

    // Each call builds a new source over the same database, so a token stored by signIn() is seen
    // by sources made later, while state kept inside a source, such as its note, starts afresh.
    GraphCalendarSource source(std::string clientId = "client-123") const {
        return GraphCalendarSource(MicrosoftSignIn({.tenant = "contoso", .clientId = clientId}, db), refs);
    }

    // Collects the fixed window with a source of its own and returns the events in the order they
    // were yielded. When collect() throws, the events gathered up to then are lost with the local
    // vector, so tests of failures look at the error and the recorded requests instead.
    std::vector<CollectedEvent> collect() {
        std::vector<CollectedEvent> events;
        source().collect(windowStart, windowEnd, [&](CollectedEvent e) { events.push_back(std::move(e)); },
                         {});
        return events;
    }

    // Members are built in declaration order and destroyed in reverse, so the temporary directory
    // exists before openDatabase() runs and is still there when the database closes. Keep it
    // first.
    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    support::StandInServer graph;
    support::StandInServer login;
    base::FixedClock clock{now};
    // QWTR is the one ticket prefix the source is given, so the refs expected in the tests come
    // from titles holding "QWTR-" and a number.
    std::shared_ptr<const sources::TicketRefs> refs = std::make_shared<const sources::TicketRefs>("QWTR");
};

}  // namespace

TEST_F(GraphCalendarSourceTest, AsksTheCalendarViewOfTheWindowInUtcWithTheToken) {
    graph.on("GET", calendarView, Reply::json(page(json::array())));
    EXPECT_TRUE(collect().empty());

    ASSERT_EQ(graph.requestCount(), 1u);
    auto sent = graph.lastRequest();
    EXPECT_EQ(sent.path, calendarView);
    // The vectors are compared pair by pair, so the order of the parameters counts as well as
    // their values. The names and values are the decoded ones; the window's instants must be
    // written with a trailing Z.
    EXPECT_EQ(sent.query, (Params{{"startDateTime", "2025-03-03T23:00:00Z"},
                                  {"endDateTime", "2025-03-04T23:00:00Z"},
                                  {"$select",
                                   "id,subject,start,end,isOnlineMeeting,isCancelled,isAllDay,webLink,"
                                   "responseStatus"},
                                  {"$orderby", "start/dateTime"},
                                  {"$top", "100"}}));
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + accessToken);
    EXPECT_EQ(sent.header("Prefer"), "outlook.timezone=\"UTC\"");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    // The token still has an hour to run, so the collection must use it as stored without asking
    // the sign-in platform for a new one.
    EXPECT_EQ(login.requestCount(), 0u);
}

// Of the eight events, five must fall away, each for a single reason: declined, cancelled,
// all-day, not online, or an online flag that is null. The null case shows that a flag without a
// value counts as not online and doesn't raise an error. An own meeting, with the response
// "organizer", is kept like an accepted one.
TEST_F(GraphCalendarSourceTest, YieldsTheOnlineMeetingsTheUserDidNotDecline) {
    auto tentative = graphEvent("AAMk-tentative", "QWTR-12 Planning",
                                {{"responseStatus", {{"response", "tentativelyAccepted"}}}});
    graph.on(
        "GET", calendarView,
        Reply::json(page({
            graphEvent("AAMk-accepted", "Daily QWTR-7 sync"),
            tentative,
            graphEvent("AAMk-declined", "Retro", {{"responseStatus", {{"response", "declined"}}}}),
            graphEvent("AAMk-cancelled", "Demo", {{"isCancelled", true}}),
            graphEvent("AAMk-allday", "Offsite", {{"isAllDay", true}}),
            graphEvent("AAMk-room", "Lunch", {{"isOnlineMeeting", false}}),
            graphEvent("AAMk-unknown", "No flag", {{"isOnlineMeeting", nullptr}}),
            graphEvent("AAMk-organizer", "Own meeting", {{"responseStatus", {{"response", "organizer"}}}}),
        })));
    auto events = collect();
    // An ASSERT rather than an EXPECT, because the checks below index into the vector and would
    // read past its end if events were missing.
    ASSERT_EQ(events.size(), 3u);
    std::vector<std::string> ids;
    for (const auto& e : events) {
        ids.push_back(e.externalId);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"AAMk-accepted", "AAMk-tentative", "AAMk-organizer"}));

    // Index 1 is the tentative meeting, since the survivors keep the order of the page. Its raw
    // member must equal the whole event as Graph sent it, including members the source has no
    // field for.
    const auto& meeting = events[1];
    EXPECT_EQ(meeting.source, "teams");
    EXPECT_EQ(meeting.type, "meeting");
    EXPECT_EQ(meeting.occurredAt, fromDbTime("2025-03-04 09:00:00"));
    EXPECT_EQ(meeting.endedAt, fromDbTime("2025-03-04 09:30:00"));
    EXPECT_EQ(meeting.title, "QWTR-12 Planning");
    EXPECT_EQ(meeting.ref, "QWTR-12");
    EXPECT_EQ(meeting.url, "https://outlook.office365.com/owa/?itemid=AAMk-tentative");
    EXPECT_FALSE(meeting.project);
    EXPECT_FALSE(meeting.detail);
    EXPECT_EQ(meeting.raw, tentative);
    // The ref is found in the middle of a title too: "Daily QWTR-7 sync" gives QWTR-7.
    EXPECT_EQ(events[0].ref, "QWTR-7");
}

// Covers both forms of a missing subject: an empty string in the first event and no member at all
// in the second. The second also lacks its webLink, which must leave the url unset and not fail
// the collection.
TEST_F(GraphCalendarSourceTest, AMeetingWithoutSubjectIsNamedSoAndHasNoRef) {
    auto noSubject = graphEvent("AAMk-1", "");
    noSubject.erase("subject");
    noSubject.erase("webLink");
    graph.on("GET", calendarView, Reply::json(page({graphEvent("AAMk-0", ""), noSubject})));
    auto events = collect();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.title, "(no subject)");
        EXPECT_FALSE(e.ref);
    }
    EXPECT_FALSE(events[1].url);
}

TEST_F(GraphCalendarSourceTest, FollowsTheNextLinkUnchanged) {
    // The link carries escapes that a decode and re-encode could alter: "a%2Bb%3D" stands for
    // "a+b=", and a bare plus in a query is commonly read as a space. It also leaves out
    // endDateTime and $select, so comparing the raw target below shows that nothing is added to
    // the link either.
    auto next = graph.url(
        "/v1.0/me/calendarView?startDateTime=2025-03-03T23%3A00%3A00Z&%24top=100&%24skiptoken=a%2Bb%3D");
    auto first = page({graphEvent("AAMk-1", "One")});
    first["@odata.nextLink"] = next;
    graph.on("GET", calendarView, [&](const RecordedRequest& r) {
        return Reply::json(r.param("$skiptoken") ? page({graphEvent("AAMk-2", "Two")}) : first);
    });
    auto events = collect();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].externalId, "AAMk-2");

    auto sent = graph.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        sent[1].target,
        "/v1.0/me/calendarView?startDateTime=2025-03-03T23%3A00%3A00Z&%24top=100&%24skiptoken=a%2Bb%3D");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + accessToken);
}

// The second server runs on the same host and differs from the first by its port alone, so the
// port has to count as part of the address. Following the link would send the bearer token there,
// hence the check that it received no request.
TEST_F(GraphCalendarSourceTest, ANextLinkToAnotherAddressIsNotFollowed) {
    support::StandInServer elsewhere;
    auto first = page({graphEvent("AAMk-1", "One")});
    first["@odata.nextLink"] = elsewhere.url("/v1.0/me/calendarView?$skiptoken=x");
    graph.on("GET", calendarView, Reply::json(first));
    try {
        collect();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Microsoft Graph pointed the next page of the calendar at another address (127.0.0.1:" +
                      std::to_string(elsewhere.port()) +
                      "): it was not followed, so the sign-in stays with Graph.");
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST_F(GraphCalendarSourceTest, AnEmptyOrUnreadablePageHasNoMeetings) {
    // Three answers with status 200 that hold no list of events: no body, an array at the top
    // level, and a "value" that is a string. They count as a calendar without meetings and raise
    // no error.
    for (auto reply : {Reply::empty(200), Reply::json(json::array()), Reply::json({{"value", "none"}})}) {
        graph.on("GET", calendarView, reply);
        EXPECT_TRUE(collect().empty());
    }
    // A page that is not JSON at all (a proxy's notice, an answer cut short) is no empty calendar.
    graph.on("GET", calendarView, Reply::text("<html>busy</html>", 200, "text/html"));
    EXPECT_THROW(collect(), mirelda::net::NetworkError);
}

TEST_F(GraphCalendarSourceTest, AServerErrorIsTriedOnceMoreAndAnotherStatusFailsAtOnce) {
    // The replies are given in turn: the first request meets the 503 and its repeat gets the page,
    // which makes two requests for one meeting.
    graph.on("GET", calendarView, {Reply::empty(503), Reply::json(page({graphEvent("AAMk-1", "One")}))});
    EXPECT_EQ(collect().size(), 1u);
    EXPECT_EQ(graph.requestCount(), 2u);

    // Without clearing, the two requests of the first half would be counted with the single one
    // expected for the 401.
    graph.clearRequests();
    graph.on("GET", calendarView, Reply::json({{"error", {{"code", "InvalidAuthenticationToken"}}}}, 401));
    EXPECT_THROW(collect(), net::HttpError);
    EXPECT_EQ(graph.requestCount(), 1u);
}

TEST_F(GraphCalendarSourceTest, AnExpiringTokenIsRefreshedOnceForAllPages) {
    // Thirty seconds are left, so the token is still valid but must be replaced ahead of its
    // expiry. With the hour used in SetUp no refresh takes place, so the source's margin lies
    // somewhere between the two.
    signIn("old-token", now + 30s);
    login.on("POST", "/contoso/oauth2/v2.0/token",
             Reply::json({{"access_token", "fresh-token"}, {"expires_in", 3600}, {"token_type", "Bearer"}}));
    auto first = page({graphEvent("AAMk-1", "One")});
    first["@odata.nextLink"] = graph.url("/v1.0/me/calendarView?$skiptoken=2");
    graph.on("GET", calendarView, [&](const RecordedRequest& r) {
        return Reply::json(r.param("$skiptoken") ? page(json::array()) : first);
    });
    collect();
    // Two pages are read, but one refresh must serve both, and the old token may not appear on
    // either request.
    EXPECT_EQ(login.requestCount(), 1u);
    for (const auto& sent : graph.requests()) {
        EXPECT_EQ(sent.header("Authorization"), "Bearer fresh-token");
    }
}

TEST_F(GraphCalendarSourceTest, WithoutSignInTheWindowFailsBeforeAnyRequest) {
    // Setting nullopt takes away the record that SetUp stored, which leaves the user signed out.
    // The error must come before Graph is contacted, as the request count below confirms.
    store::setSetting(db, store::oauthTokenKey, std::nullopt);
    try {
        collect();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not signed in to Microsoft. Sign in from the settings page.");
    }
    EXPECT_EQ(graph.requestCount(), 0u);
}

TEST_F(GraphCalendarSourceTest, PagingStopsWhenGraphRepeatsALinkOrNeverEnds) {
    struct Case {
        std::string name;
        // The skip token of the page after the one asked with `asked` (empty for the first page).
        std::function<std::string(int asked)> nextToken;
        std::string message;
        std::size_t requests;
    };
    // In the first case the pages hand out t0, t1 and then t0 again. The repeated link isn't the
    // one just followed but the one before it, so the source has to remember more than the last
    // link. In the second case no link ever repeats, so the page limit alone can end the loop.
    const std::vector<Case> cases = {
        {"a link given again after two pages",
         [](int asked) { return asked < 2 ? "t" + std::to_string(asked) : std::string("t0"); },
         "Microsoft Graph repeated the next page of the calendar; stopped after 3 pages.", 3},
        {"new links without end", [](int asked) { return "t" + std::to_string(asked); },
         "Microsoft Graph's calendar had more than 1000 pages; stopped there.", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        graph.clearRequests();
        graph.on("GET", calendarView, [&](const RecordedRequest& r) {
            auto token = r.param("$skiptoken");
            // Numbers the pages from 0: a request without a token is page 0, and one with "t5" is
            // page 6. In the endless case page 0 therefore links to t0, and page 999, the
            // thousandth, links to t999, which must not be requested.
            int asked = token ? std::stoi(token->substr(1)) + 1 : 0;
            auto answer = page({graphEvent("AAMk-" + std::to_string(asked), "Standup")});
            answer["@odata.nextLink"] = graph.url("/v1.0/me/calendarView?$skiptoken=" + c.nextToken(asked));
            return Reply::json(answer);
        });
        try {
            collect();
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(graph.requestCount(), c.requests);
    }
}

// A proxy or a tenant's policy can drop the Prefer header: Graph then writes the times in the zone
// of the mailbox, and names it.
TEST_F(GraphCalendarSourceTest, ReadsEachTimeInTheZoneGraphNames) {
    struct Case {
        const char* zone;  // null: no timeZone member
        const char* start;
        const char* end;
    };
    // The rows write the same meeting, 09:00 to 09:30 UTC, in different ways. On 4 March Pacific
    // time is still eight hours behind UTC, so 01:00 there is 09:00 UTC, and Central European time
    // is one hour ahead, so 10:00 is too. Windows names, IANA names and a display name must all be
    // understood, and a missing zone means UTC. In the last row 10:30+01:00 is 09:30 UTC, whatever
    // the zone member says.
    const Case cases[] = {
        {"UTC", "2025-03-04T09:00:00.0000000", "2025-03-04T09:30:00.0000000"},
        {nullptr, "2025-03-04T09:00:00.0000000", "2025-03-04T09:30:00.0000000"},
        {"tzone://Microsoft/Utc", "2025-03-04T09:00:00.0000000", "2025-03-04T09:30:00.0000000"},
        {"Pacific Standard Time", "2025-03-04T01:00:00.0000000", "2025-03-04T01:30:00.0000000"},
        {"W. Europe Standard Time", "2025-03-04T10:00:00.0000000", "2025-03-04T10:30:00.0000000"},
        {"Europe/Paris", "2025-03-04T10:00:00", "2025-03-04T10:30:00"},
        {"America/Los_Angeles", "2025-03-04T01:00:00.0000000", "2025-03-04T01:30:00.0000000"},
        {"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "2025-03-04T10:00:00.0000000",
         "2025-03-04T10:30:00.0000000"},
        // A time that carries its offset keeps it.
        {"Pacific Standard Time", "2025-03-04T09:00:00Z", "2025-03-04T10:30:00+01:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone ? c.zone : "no zone");
        json start = {{"dateTime", c.start}};
        json end = {{"dateTime", c.end}};
        if (c.zone != nullptr) {
            start["timeZone"] = c.zone;
            end["timeZone"] = c.zone;
        }
        graph.on("GET", calendarView,
                 Reply::json(page({graphEvent("AAMk-1", "Sync", {{"start", start}, {"end", end}})})));
        auto events = collect();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].occurredAt, fromDbTime("2025-03-04 09:00:00"));
        EXPECT_EQ(events[0].endedAt, fromDbTime("2025-03-04 09:30:00"));
    }
    // Start and end may name zones of their own; summer time is the zone's.
    graph.on(
        "GET", calendarView,
        Reply::json(page({graphEvent(
            "AAMk-1", "Sync",
            {{"start", {{"dateTime", "2025-07-01T11:00:00.0000000"}, {"timeZone", "Romance Standard Time"}}},
             {"end",
              {{"dateTime", "2025-07-01T02:30:00.0000000"}, {"timeZone", "Pacific Standard Time"}}}})})));
    auto events = collect();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].occurredAt, fromDbTime("2025-07-01 09:00:00"));
    EXPECT_EQ(events[0].endedAt, fromDbTime("2025-07-01 09:30:00"));
}

TEST_F(GraphCalendarSourceTest, LeavesOutAMeetingInAZoneItDoesNotKnowAndSaysSo) {
    auto unknown = [](const std::string& id, const std::string& subject) {
        return graphEvent(
            id, subject,
            {{"start", {{"dateTime", "2025-03-04T10:00:00.0000000"}, {"timeZone", "Customized Time Zone"}}},
             {"end", {{"dateTime", "2025-03-04T10:30:00.0000000"}, {"timeZone", "Customized Time Zone"}}}});
    };
    graph.on("GET", calendarView,
             Reply::json(page({unknown("AAMk-odd", "Odd zone"), graphEvent("AAMk-1", "Sync"),
                               unknown("AAMk-nameless", "")})));
    // One source is kept for both runs instead of using the fixture's collect(), because the note
    // gathers inside the source and a new one would start empty.
    auto calendar = source();
    EXPECT_EQ(calendar.note(), "");
    std::vector<std::string> ids;
    for (int run = 0; run < 2; ++run) {
        calendar.collect(windowStart, windowEnd, [&](CollectedEvent e) { ids.push_back(e.externalId); }, {});
    }
    // The readable meeting comes through once per run, so a skipped neighbour doesn't end the
    // collection, and yielded events aren't deduplicated between runs. The skipped ones are: the
    // count in the note stays at 2, not 4. A meeting without a subject is named by its id there.
    EXPECT_EQ(ids, (std::vector<std::string>{"AAMk-1", "AAMk-1"}));
    // A meeting met again in a later window is named once.
    EXPECT_EQ(
        calendar.note(),
        "2 meeting(s) of the calendar skipped: the meeting \"Odd zone\" (its start is written in the time "
        "zone \"Customized Time Zone\", which is not known); the meeting with id \"AAMk-nameless\" (its "
        "start is written in the time zone \"Customized Time Zone\", which is not known)");
}
