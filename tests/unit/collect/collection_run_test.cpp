#include <gtest/gtest.h>

#include "base/time.h"
#include "collect/collection_run.h"
#include "net/endpoints.h"
#include "store/migrations.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using base::fromDbTime;
using base::toDbTime;
using nlohmann::json;
using support::Reply;
using support::StandInServer;

namespace {

json commit(const std::string& sha, const std::string& date, const std::string& message = "fix login") {
    return {{"sha", sha},
            {"html_url", "https://github.example/o/r/commit/" + sha},
            {"repository", {{"full_name", "o/r"}}},
            {"commit", {{"message", message}, {"author", {{"date", date}}}}}};
}

// A push to main as GitHub's event feed gives it. Just the id and the time vary, so a test that
// counts events has to give each its own id.
json feedEvent(const std::string& id, const std::string& createdAt) {
    return {{"id", id},
            {"type", "PushEvent"},
            {"created_at", createdAt},
            {"repo", {{"name", "o/r"}}},
            {"payload", {{"ref", "refs/heads/main"}, {"size", 1}}}};
}

// A database, settings with only GitHub set up, and a stand-in GitHub.
class CollectionRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set outside the fixture's own state, so TearDown must undo it for the tests that follow.
        net::setEndpoint(net::githubApiEndpoint, github.url());
        runMigrations(db);
        settings = store::defaultSettings();
        // Paris is at UTC+1 on the dates used here, so a local midnight appears as 23:00 UTC of
        // the day before in the expected ranges.
        settings["timezone"] = "Europe/Paris";
        settings["github.username"] = " ada ";
        settings["github.token"] = " secret-token ";
        settings["gitlab.url"] = "";
        github.on("GET", "/search/commits", Reply::json({{"items", json::array()}}));
        github.on("GET", "/users/ada/events", Reply::json(json::array()));
    }
    void TearDown() override { net::resetEndpoints(); }

    // True also when every source is skipped for want of settings; false when a source fails or
    // the arguments are refused.
    bool run(const collect::CollectionArgs& args = {}) {
        collect::RunLog log;
        bool ok = collect::runCollection(db, mirelda::store::parseSettings(settings), args, log);
        // Lines are joined by line breaks with none after the last, so a log of one line equals
        // its message exactly.
        logText = log.text();
        return ok;
    }

    std::vector<std::string> searchedRanges() const {
        std::vector<std::string> ranges;
        for (const auto& r : github.requests("GET", "/search/commits")) {
            auto q = r.param("q").value_or("");
            // Takes what follows "author-date:", 12 characters long, up to the end of the query,
            // so the range has to be its last term.
            ranges.push_back(q.substr(q.find("author-date:") + 12));
        }
        return ranges;
    }

    // Empty when the source has no row, as before its first incremental run or after runs with
    // chosen days only. A test may read the result directly only where a run or an insert has made
    // the row.
    std::optional<store::Row> syncState(const std::string& source) const {
        auto rows = db.select("SELECT * FROM sync_states WHERE source = ?", {source});
        if (rows.empty()) {
            return std::nullopt;
        }
        return rows.front();
    }

    std::int64_t eventCount() const {
        return std::get<std::int64_t>(db.select("SELECT COUNT(*) AS n FROM events")[0]["n"]);
    }

    // Built before the database below and destroyed after it, since members go in declaration
    // order and back.
    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    store::SettingsMap settings;
    StandInServer github;
    base::FixedClock clock{fromDbTime("2025-03-05 09:30:00")};
    std::string logText;
};

}  // namespace

TEST_F(CollectionRunTest, FirstIncrementalRunStartsAtTheStartOfYesterdayInTheZone) {
    EXPECT_TRUE(run());
    // Yesterday is 4 March in Paris and begins at 23:00 UTC on 3 March; counted in UTC it would
    // begin an hour later.
    EXPECT_EQ(searchedRanges(), (std::vector<std::string>{"2025-03-03T23:00:00Z..2025-03-05T09:30:00Z"}));
    auto state = syncState("github");
    ASSERT_TRUE(state);
    // The saved end is the end of the window, which for an incremental run is now.
    EXPECT_EQ(store::textOf((*state)["synced_until"]), "2025-03-05 09:30:00");
    EXPECT_EQ(store::textOf((*state)["last_run_at"]), "2025-03-05 09:30:00");
    EXPECT_TRUE(store::isNull((*state)["last_error"]));
    // The log gives times in the user's zone, so 09:30 UTC reads 10:30, while the database holds
    // UTC.
    EXPECT_NE(logText.find("[github] 0 event(s) from 2025-03-04 00:00 to 2025-03-05 10:30"),
              std::string::npos);
}

TEST_F(CollectionRunTest, IncrementalRunRereadsTheDayBeforeThePreviousEnd) {
    collect::writeProgress(db, "github", fromDbTime("2025-03-04 10:00:00"), std::nullopt, false);
    EXPECT_TRUE(run());
    // Exactly 24 hours before the saved end, not the start of a day. The overlap adds no second
    // copy of an event, because collecting the same days again stores the same events.
    EXPECT_EQ(searchedRanges(), (std::vector<std::string>{"2025-03-03T10:00:00Z..2025-03-05T09:30:00Z"}));
}

TEST_F(CollectionRunTest, AFailingSourceKeepsItsProgressAndTheRunGoesOn) {
    collect::writeProgress(db, "github", fromDbTime("2025-03-04 10:00:00"), std::nullopt, false);
    github.on("GET", "/search/commits", Reply::text("bad credentials", 401));
    // Moved on from the fixture's 09:30, so a last_run_at of 12:00 can only come from this failing
    // run.
    clock.set(fromDbTime("2025-03-05 12:00:00"));
    EXPECT_FALSE(run());
    auto state = syncState("github");
    // The end stays where it was, so the window that failed is read again by the next run. Moving
    // it to now would leave a gap.
    EXPECT_EQ(store::textOf((*state)["synced_until"]), "2025-03-04 10:00:00");
    EXPECT_EQ(store::textOf((*state)["last_run_at"]), "2025-03-05 12:00:00");
    const std::string message =
        "GitHub refused the token (bad credentials): create a new one and save it in "
        "github.token. Service's answer: HTTP 401 from 127.0.0.1:" +
        std::to_string(github.port()) + ": bad credentials";
    EXPECT_EQ(store::textOf((*state)["last_error"]), message);
    EXPECT_NE(logText.find("[github] " + message + "\n"), std::string::npos) << logText;
    // The other sources were still visited.
    EXPECT_NE(logText.find("[teams] not configured, skipped"), std::string::npos);
    // The stored and logged message names the setting that holds the token, never its value.
    EXPECT_EQ(logText.find("secret-token"), std::string::npos);
}

TEST_F(CollectionRunTest, AFailureWithoutProgressRecordsTheWindowStart) {
    github.on("GET", "/search/commits", Reply::text("nope", 401));
    EXPECT_FALSE(run());
    // With no earlier end to keep, the start of the failed window is saved. Saving now instead
    // would mark as done a window that was not collected.
    EXPECT_EQ(store::textOf((*syncState("github"))["synced_until"]), "2025-03-03 23:00:00");
}

// A checkpoint an older import copied without reading it: only its own source fails, saying so, and
// its next collection starts as a first one would.
TEST_F(CollectionRunTest, ACheckpointThatIsNoDateFailsOnlyItsSource) {
    StandInServer calendar;
    calendar.on("GET", "/feed.ics",
                Reply::text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", 200, "text/calendar"));
    settings["teams.ics_url"] = calendar.url("/feed.ics");
    // Written in plain SQL because writeProgress takes an instant and could not store such text.
    db.execute("INSERT INTO sync_states VALUES ('github', 'not a date', '2024-11-06 00:05:00', NULL)");

    EXPECT_FALSE(run());
    EXPECT_NE(
        logText.find("[github] The saved progress of github (\"not a date\") cannot be read as a date, so "
                     "github was not collected; its next collection starts from the start of yesterday.\n"),
        std::string::npos)
        << logText;
    EXPECT_NE(logText.find("[teams] 0 event(s) from 2025-03-04 00:00 to 2025-03-05 10:30"), std::string::npos)
        << logText;
    // The failure comes before any request: without a readable end there is no window to ask for.
    EXPECT_EQ(github.requestCount(), 0u);
    auto state = syncState("github");
    EXPECT_NE(store::textOf((*state)["last_error"]).value_or("").find("not a date"), std::string::npos);

    EXPECT_TRUE(run());
    // The window starts at the start of yesterday and not a day before it. So the failed run did
    // not save that start as a finished end, unlike a failure of the service on a first run.
    EXPECT_EQ(searchedRanges(), (std::vector<std::string>{"2025-03-03T23:00:00Z..2025-03-05T09:30:00Z"}));
}

TEST_F(CollectionRunTest, ExplicitRangesGoOutInPiecesOfSevenDaysAndLeaveProgressAlone) {
    EXPECT_TRUE(run({.from = "2025-02-01", .to = "2025-02-20"}));
    // Twenty days make pieces of 7, 7 and 6. Each begins where the one before ended, so nothing
    // falls between them, and the last ends at the midnight after 20 February because the end date
    // is included.
    EXPECT_EQ(searchedRanges(), (std::vector<std::string>{"2025-01-31T23:00:00Z..2025-02-07T23:00:00Z",
                                                          "2025-02-07T23:00:00Z..2025-02-14T23:00:00Z",
                                                          "2025-02-14T23:00:00Z..2025-02-20T23:00:00Z"}));
    // No row is made: a run over chosen days must not move the point from which the next
    // incremental run goes on.
    EXPECT_FALSE(syncState("github"));
}

TEST_F(CollectionRunTest, TodayEndsNow) {
    EXPECT_TRUE(run({.date = "today"}));
    // A day still in progress is cut off at the clock's time instead of running to midnight.
    EXPECT_EQ(searchedRanges(), (std::vector<std::string>{"2025-03-04T23:00:00Z..2025-03-05T09:30:00Z"}));
}

TEST_F(CollectionRunTest, RefusedArgumentsFetchNothing) {
    struct Case {
        collect::CollectionArgs args;
        std::string message;
    };
    // The clock stands on 5 March, so 6 March is the first day that has not started. The last case
    // shows that text is trimmed and put in small letters before it is read and quoted.
    const Case cases[] = {
        {{.date = "2025-03-06"}, "That day has not started yet: nothing to collect."},
        {{.from = "2025-03-02", .to = "2025-03-01"}, "The end date is before the start date."},
        {{.date = "today", .from = "yesterday"}, "A single date cannot be combined with a range."},
        {{.to = "today"}, "An end date requires a start date."},
        {{.date = " Someday "}, "Invalid date \"someday\": use YYYY-MM-DD, today or yesterday."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_FALSE(run(c.args));
        // The whole log is compared, so a refusal also means that no source was visited or
        // mentioned.
        EXPECT_EQ(logText, c.message);
    }
    EXPECT_EQ(github.requestCount(), 0u);
}

TEST_F(CollectionRunTest, ASavedZoneThatIsNotKnownCountsTheDaysInTheMachinesZoneAndSaysSo) {
    base::Clock::setSystemZoneName("Asia/Tokyo");
    settings["timezone"] = "Mars/Olympus";
    struct Case {
        const char* name;
        collect::CollectionArgs args;
        bool ok;
        std::vector<std::string> ranges;
    };
    // Tokyo is nine hours ahead of UTC, so its 4 March begins at 15:00 UTC on 3 March. The second
    // case shows that the warning comes even when the arguments are then refused.
    const Case cases[] = {
        {"a day", {.date = "2025-03-04"}, true, {"2025-03-03T15:00:00Z..2025-03-04T15:00:00Z"}},
        {"refused arguments", {.to = "today"}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        github.clearRequests();
        EXPECT_EQ(run(c.args), c.ok);
        EXPECT_EQ(searchedRanges(), c.ranges);
        EXPECT_TRUE(logText.starts_with(
            "The saved time zone \"Mars/Olympus\" is not known: days are counted in this computer's zone "
            "(Asia/Tokyo) until another is chosen in the settings.\n"))
            << logText;
    }
    // The override lasts beyond this test unless it is taken back. The checks above are EXPECTs,
    // which go on after a failure, so this line is still reached.
    base::Clock::setSystemZoneName(std::nullopt);
}

TEST_F(CollectionRunTest, NothingConfiguredWarnsForEachSourceAndSucceeds) {
    // A token of blanks counts as none, which leaves no source set up. That is worth a warning per
    // source but is no failure.
    settings["github.token"] = "  ";
    EXPECT_TRUE(run());
    EXPECT_EQ(logText,
              "[github] not configured, skipped\n[gitlab] not configured, skipped\n"
              "[jira] not configured, skipped\n[teams] not configured, skipped");
}

TEST_F(CollectionRunTest, CollectingTheSameDayTwiceStoresTheSameEvents) {
    // Two commits here and one push in the feed below make the three events expected.
    github.on("GET", "/search/commits",
              Reply::json(
                  {{"items", {commit("a1", "2025-03-04T08:00:00Z"), commit("a2", "2025-03-04T09:00:00Z")}}}));
    github.on("GET", "/users/ada/events", Reply::json(json::array({feedEvent("7", "2025-03-04T10:00:00Z")})));
    EXPECT_TRUE(run({.date = "2025-03-04"}));
    EXPECT_EQ(eventCount(), 3);
    auto first = logText;
    EXPECT_TRUE(run({.date = "2025-03-04"}));
    EXPECT_EQ(eventCount(), 3);
    // The log counts the events found and not those newly stored, so a second run reads the same
    // as the first.
    EXPECT_EQ(logText, first);
    auto sent = github.lastRequest();
    EXPECT_EQ(sent.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(sent.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(sent.header("X-GitHub-Api-Version"), "2022-11-28");
}

TEST_F(CollectionRunTest, OldWindowsReadCommitsOnlyWithAWarning) {
    // GitHub's feed reaches 30 days back; now is 2025-03-05 09:30 UTC.
    struct Case {
        std::string date;
        std::string name;
        bool feedAsked;
        bool warned;
    };
    // The horizon is 3 February, 09:30 UTC. The Paris day of 2 February ends at 23:00 UTC that
    // day, before it; the day of 3 February ends after it and began before it; the day of 4
    // February begins at 23:00 UTC on the 3rd, after it. The middle one is the case that both asks
    // the feed and warns.
    const std::vector<Case> cases = {
        {"2024-12-04", "ended 91 days before now", false, true},
        {"2025-02-02", "ended 30 days and 10 hours before now", false, true},
        {"2025-02-03", "starts beyond the horizon and ends within it", true, true},
        {"2025-02-04", "lies wholly within the horizon", true, false},
    };
    const std::string warning =
        "[github] GitHub keeps pushes, PRs, reviews and comments for 30 days only; for older days only "
        "commits are returned";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        github.clearRequests();
        EXPECT_TRUE(run({.date = c.date}));
        EXPECT_EQ(github.requests("GET", "/search/commits").size(), 1u);
        // A window that ended before the horizon does not cost a feed request, while the commit
        // search goes out in every case.
        EXPECT_EQ(github.requests("GET", "/users/ada/events").size(), c.feedAsked ? 1u : 0u);
        EXPECT_EQ(logText.find(warning) != std::string::npos, c.warned) << logText;
    }
}

TEST_F(CollectionRunTest, TheFeedStopsAfterAPageEndingBeforeTheWindow) {
    json page = json::array();
    // A full page, newest first: 50 events inside the day asked for, then 50 from three days
    // before. Being full it would call for a next page, but its last event is already older than
    // the window, so page 2 can hold nothing wanted.
    for (int i = 0; i < 100; ++i) {
        page.push_back(
            feedEvent(std::to_string(1000 - i), i < 50 ? "2025-03-04T10:00:00Z" : "2025-03-01T10:00:00Z"));
    }
    github.on("GET", "/users/ada/events", Reply::json(page));
    EXPECT_TRUE(run({.date = "2025-03-04"}));
    auto pages = github.requests("GET", "/users/ada/events");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].param("per_page"), "100");
    EXPECT_EQ(pages[0].param("page"), "1");
    // The 50 older events were read with the page but lie outside the window, so they are not
    // stored.
    EXPECT_EQ(eventCount(), 50);
}

TEST_F(CollectionRunTest, TheLineOfACalendarFeedSaysWhatItLeftOut) {
    StandInServer calendar;
    // The first event has no end and is still taken. The second has an end that cannot be read, so
    // it is left out and named in the log.
    calendar.on("GET", "/feed.ics",
                Reply::text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Sync\r\n"
                            "DTSTART:20250304T100000\r\nLOCATION:Microsoft Teams Meeting\r\nEND:VEVENT\r\n"
                            "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Broken\r\nDTSTART:20250304T100000Z\r\n"
                            "DTEND:2025030\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                            200, "text/calendar"));
    settings["teams.ics_url"] = calendar.url("/feed.ics");
    // A skipped event does not make the source fail.
    EXPECT_TRUE(run({.date = "2025-03-04"}));
    EXPECT_EQ(eventCount(), 1);
    auto stored = db.select("SELECT occurred_at FROM events WHERE source = 'teams'");
    ASSERT_EQ(stored.size(), 1u);
    // A time without zone is the user's own: 10:00 in Paris.
    EXPECT_EQ(store::textOf(stored[0]["occurred_at"]), "2025-03-04 09:00:00");
    EXPECT_NE(logText.find("[teams] 1 event(s) from 2025-03-04 00:00 to 2025-03-05 00:00; 1 event(s) of the "
                           "calendar feed skipped: the event \"Broken\" (its DTEND could not be read: "),
              std::string::npos)
        << logText;
    // The log may name the event but must not show the path of the calendar's link.
    EXPECT_EQ(logText.find("/feed.ics"), std::string::npos);
}

// What a run stores of a refused calendar download (the day page's footer shows it): the status, never
// any of the link that an error page quotes.
TEST_F(CollectionRunTest, ARefusedCalendarLinkIsStoredAsItsStatusOnly) {
    const std::string secret = "0123456789abcdef0123456789abcdef";
    // The secret stands in the path twice, the second time with two characters added.
    const std::string path = "/owa/calendar/" + secret + "@contoso.com/" + secret + "ff/calendar.ics";
    StandInServer calendar;
    // The dots push the link far into the body, so an excerpt cut at a fixed length could end in
    // the middle of it.
    calendar.on("GET", path, Reply::text(std::string(170, '.') + " Not found: " + path, 404));
    settings["teams.ics_url"] = calendar.url(path);

    EXPECT_FALSE(run());
    auto error = store::textOf((*syncState("teams"))["last_error"]).value_or("");
    // Compared whole: the text ends after the port. For a calendar the body of the answer is left
    // out, whereas GitHub's errors above quote it.
    EXPECT_EQ(
        error,
        "The published calendar link leads nowhere (HTTP 404): publish the calendar again in Outlook and "
        "save its new link in teams.ics_url. Service's answer: HTTP 404 from 127.0.0.1:" +
            std::to_string(calendar.port()));
    // The first and the last eight characters of the secret are looked for, so a link that was
    // shortened or masked in part is caught as well as a full one.
    EXPECT_EQ(logText.find(secret.substr(0, 8)), std::string::npos) << logText;
    EXPECT_EQ(logText.find(secret.substr(24)), std::string::npos) << logText;
}

TEST_F(CollectionRunTest, RateLimitMessages) {
    struct Case {
        const char* name;
        Reply reply;
        std::string message;
    };
    // A 403 counts as a rate limit when no requests remain, and as a lack of rights when it comes
    // without headers. The reset header counts seconds since 1970: 1741082400 is 10:00 UTC on 4
    // March 2025, 11:00 in Paris. Retry-After alone adds no time to the message.
    const Case cases[] = {
        {"429 with Retry-After only", Reply::empty(429).with("Retry-After", "60"),
         "GitHub rate limit reached"},
        {"403 with no requests left and a reset time",
         Reply::empty(403).with("X-RateLimit-Remaining", "0").with("X-RateLimit-Reset", "1741082400"),
         "GitHub rate limit reached (resets at 11:00:00)"},
        {"403 without headers", Reply::text("forbidden", 403),
         "GitHub refused access with this token (forbidden): give it the repo scope (or, for a fine-grained "
         "token, read access), or create a token that has it and save it in github.token. Service's answer: "
         "HTTP 403 from 127.0.0.1:" +
             std::to_string(github.port()) + ": forbidden"},
    };
    base::Clock::setSystemZoneName("Europe/Paris");  // the reset time is shown in the computer's zone
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        github.clearRequests();
        github.on("GET", "/search/commits", c.reply);
        EXPECT_FALSE(run({.date = "2025-03-04"}));
        // The line break after the message shows that nothing more is added to it; the lines of
        // the sources skipped afterwards follow.
        EXPECT_NE(logText.find("[github] " + c.message + "\n"), std::string::npos) << logText;
        EXPECT_EQ(github.requests("GET", "/search/commits").size(), 1u) << "403 and 429 are never retried";
    }
    base::Clock::setSystemZoneName(std::nullopt);
}

TEST_F(CollectionRunTest, ChosenDaysTellTheirProgressPieceByPiece) {
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    // Keeps the reports in the order they come. The pieces have 7 and 3 days and each is told when
    // done, as {1, 2} and {2, 2}; the full count is then told once more.
    collect::RunLog log({}, [&](const collect::Progress& p) { seen.emplace_back(p.done, p.total); });
    // Called directly because the fixture's run() makes its own log, which has no progress
    // callback.
    collect::runCollection(db, mirelda::store::parseSettings(settings),
                           {.from = "2025-01-01", .to = "2025-01-10"}, log);
    // Ten days are two pieces of GitHub, the one source set up.
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {2, 2}, {2, 2}}));
    std::vector<std::pair<std::int64_t, std::int64_t>> incremental;
    collect::RunLog quiet({}, [&](const collect::Progress& p) { incremental.emplace_back(p.done, p.total); });
    collect::runCollection(db, mirelda::store::parseSettings(settings), {}, quiet);
    // An incremental run reports no progress at all, so a display of it cannot count on a total.
    EXPECT_TRUE(incremental.empty());
}
