#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/time.h"
#include "base/waiting.h"
#include "collect/backfill.h"
#include "net/endpoints.h"
#include "store/migrations.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
using namespace std::chrono_literals;
namespace support = mirelda::testing;
using base::fromDbTime;
using collect::BackfillArgs;
using collect::BackfillOutcome;
using collect::LogLevel;
using nlohmann::json;
using support::RecordedRequest;
using support::Reply;
using support::StandInServer;

namespace {

// One item of a commit search answer. Message and repository are fixed, as the tests here count
// events and do not read them.
json commit(const std::string& sha, const std::string& date) {
    return {{"sha", sha},
            {"html_url", "https://github.example/o/r/commit/" + sha},
            {"repository", {{"full_name", "o/r"}}},
            {"commit", {{"message", "fix login"}, {"author", {{"date", date}}}}}};
}

// The day a commit search asked for: "2025-03-03T00:00:00Z..2025-03-04T00:00:00Z".
std::string searchedRange(const RecordedRequest& request) {
    auto q = request.param("q").value_or("");
    // The 12 skipped characters are "author-date:" itself. Everything after them is taken, so the
    // range has to be the last term of the query.
    return q.substr(q.find("author-date:") + 12);
}

std::string levelled(const std::vector<collect::LogLine>& lines) {
    std::string text;
    for (const auto& line : lines) {
        // With the level in front, a comparison also fails when a line keeps its words but changes
        // its level.
        text += std::string(collect::levelName(line.level)) + ": " + line.text + "\n";
    }
    return text;
}

// A database in UTC with GitHub and GitLab set up against stand-ins; Jira and Teams left blank.
// The clock stands still unless a test moves it.
class BackfillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        net::setEndpoint(net::githubApiEndpoint, github.url());
        runMigrations(db);
        settings = store::defaultSettings();
        settings["timezone"] = "UTC";
        settings["github.username"] = "ada";
        settings["github.token"] = "gh-token";
        settings["gitlab.url"] = gitlab.url();
        settings["gitlab.token"] = "gl-token";
        // The answer depends on the range asked for and not on the order of the calls, so a wrong
        // window shows up as a wrong count.
        github.on("GET", "/search/commits", [](const RecordedRequest& r) {
            // One commit on 3 March, none on the other days.
            if (searchedRange(r).starts_with("2025-03-03")) {
                return Reply::json({{"items", json::array({commit("c3", "2025-03-03T10:00:00Z")})}});
            }
            return Reply::json({{"items", json::array()}});
        });
        github.on("GET", "/users/ada/events", Reply::json(json::array()));
        gitlab.on("GET", "/api/v4/events", Reply::json(json::array()));
    }
    void TearDown() override { net::resetEndpoints(); }

    // Settings are parsed at each call, so a change to the map counts from the next run. The lines
    // replace those of the run before; when this runs on another thread, they may be read only
    // once its future is ready.
    BackfillOutcome run(const BackfillArgs& args, std::stop_token stop = {}) {
        collect::RunLog log;
        auto outcome =
            collect::runBackfillOutcome(db, mirelda::store::parseSettings(settings), args, log, stop);
        lines = log.lines();
        return outcome;
    }

    std::vector<std::string> searchedDays() const {
        std::vector<std::string> days;
        for (const auto& r : github.requests("GET", "/search/commits")) {
            days.push_back(searchedRange(r));
        }
        return days;
    }

    std::int64_t count(const std::string& sql) const {
        // The query has to name its count n: the value is looked up by that name, and std::get
        // throws if it is not an integer.
        return std::get<std::int64_t>(db.select(sql)[0]["n"]);
    }

    // Members are built in this order and destroyed in reverse, so the directory is there before
    // the database is opened and goes after it is closed.
    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    store::SettingsMap settings;
    StandInServer github;
    StandInServer gitlab;
    // Building it is enough to make it the program's clock; nothing hands it to the backfill. It
    // makes 5 March "today", with the day begun but not over.
    base::ManualClock clock{fromDbTime("2025-03-05 09:30:00")};
    std::vector<collect::LogLine> lines;
};

}  // namespace

TEST_F(BackfillTest, CollectsNewestDayFirstAndWritesEveryLine) {
    EXPECT_EQ(run({.since = "2025-03-01", .until = "2025-03-03", .delaySeconds = 0}),
              BackfillOutcome::collected);
    EXPECT_EQ(searchedDays(), (std::vector<std::string>{"2025-03-03T00:00:00Z..2025-03-04T00:00:00Z",
                                                        "2025-03-02T00:00:00Z..2025-03-03T00:00:00Z",
                                                        "2025-03-01T00:00:00Z..2025-03-02T00:00:00Z"}));
    EXPECT_EQ(levelled(lines),
              "warn: [jira] not configured, skipped\n"
              "warn: [teams] not configured, skipped\n"
              "info: Collecting 3 day(s) from 2025-03-03 back to 2025-03-01: github, gitlab\n"
              "line: 2025-03-03  github 1  gitlab 0  (1/3)\n"
              "line: 2025-03-02  github 0  gitlab 0  (2/3)\n"
              "line: 2025-03-01  github 0  gitlab 0  (3/3)\n"
              "info: Done: 3 day(s) collected.\n");
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM events"), 1);
    // A backfill saves no progress, so the next incremental run starts where it would have started
    // without it.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sync_states"), 0);
}

TEST_F(BackfillTest, OnlyTheNamedSourcesTakePartAndUnnamedOnesAreNotMentioned) {
    EXPECT_EQ(
        run({.since = "2025-03-03", .until = "2025-03-03", .sources = {"gitlab", "jira"}, .delaySeconds = 0}),
        BackfillOutcome::collected);
    EXPECT_EQ(levelled(lines),
              "warn: [jira] not configured, skipped\n"
              "info: Collecting 1 day(s) from 2025-03-03 back to 2025-03-03: gitlab\n"
              "line: 2025-03-03  gitlab 0  (1/1)\n"
              "info: Done: 1 day(s) collected.\n");
    // GitHub is fully set up here, so its silence comes from the list of sources alone.
    EXPECT_EQ(github.requestCount(), 0u);
}

TEST_F(BackfillTest, AProblemStopsTheBackfillWithWhereToResume) {
    // The replies are used in turn: 3 March gets an empty list, 2 March the 401.
    gitlab.on("GET", "/api/v4/events", {Reply::json(json::array()), Reply::text("bad token", 401)});
    EXPECT_EQ(run({.since = "2025-03-01", .until = "2025-03-03", .delaySeconds = 0}),
              BackfillOutcome::stopped);
    auto text = levelled(lines);
    // Searched for as one text, so the day's line, the error and the advice must follow each other
    // with nothing between them. The day to resume from is the failed one, 2 March: GitHub's part
    // of it was collected, GitLab's was not.
    EXPECT_NE(
        text.find("line: 2025-03-03  github 1  gitlab 0  (1/3)\n"
                  "error: Stopped on 2025-03-02 (gitlab): GitLab refused the token (bad token): create a new "
                  "one and save it in gitlab.token. Service's answer: HTTP 401 from 127.0.0.1:" +
                  std::to_string(gitlab.port()) +
                  ": bad token\n"
                  "line: 1 day(s) collected before the problem. After fixing it, resume with the newest day "
                  "set to 2025-03-02.\n"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("Done"), std::string::npos);
    // GitHub, before GitLab on the failing day, was collected; nothing of 1 March was asked for.
    EXPECT_EQ(searchedDays().size(), 2u);
    // The message speaks of the token and quotes the service's answer, but must not show the
    // token's value.
    EXPECT_EQ(text.find("gl-token"), std::string::npos);
}

TEST_F(BackfillTest, StopLetsTheDayInProgressFinish) {
    std::stop_source stop;
    int searches = 0;
    github.on("GET", "/search/commits", [&](const RecordedRequest&) {
        // Pressed while the third day is being collected.
        if (++searches == 3) {
            stop.request_stop();
        }
        return Reply::json({{"items", json::array()}});
    });
    EXPECT_EQ(run({.since = "2025-02-25", .until = "2025-03-03", .delaySeconds = 0}, stop.get_token()),
              BackfillOutcome::stopped);
    ASSERT_GE(lines.size(), 2u);
    // The day's own line is the last but one, because the warning about the stop comes after it.
    EXPECT_EQ(lines[lines.size() - 2].text, "2025-03-01  github 0  gitlab 0  (3/7)");
    EXPECT_EQ(lines.back().level, LogLevel::warn);
    EXPECT_EQ(lines.back().text,
              "Stopped before 2025-02-28: 3 day(s) collected. Resume with the newest day set to 2025-02-28.");
    // GitLab follows GitHub within a day, so its third request was sent after the stop had been
    // asked for.
    EXPECT_EQ(gitlab.requests("GET", "/api/v4/events").size(), 3u);
}

TEST_F(BackfillTest, RefusesAtTheStartWithoutSendingAnything) {
    struct Case {
        std::string name;
        BackfillArgs args;
        std::string lines;
    };
    // Days are trimmed and put in small letters before they are read, which is why the messages
    // quote "2025-13-01" without its blanks and "tomorrow" without its capital. The date errors
    // stand alone, with no line about Jira or Teams: dates are judged before sources. With the
    // clock on 5 March, 6 March is the first day refused as not begun.
    std::vector<Case> cases = {
        {"an oldest day that cannot be read",
         {.since = " 2025-13-01 ", .until = "2025-03-03"},
         "error: Invalid date \"2025-13-01\": use YYYY-MM-DD, today or yesterday.\n"},
        {"a newest day that cannot be read",
         {.since = "2025-03-01", .until = "Tomorrow"},
         "error: Invalid date \"tomorrow\": use YYYY-MM-DD, today or yesterday.\n"},
        {"the newest day before the oldest",
         {.since = "2025-03-03", .until = "2025-03-01"},
         "error: The newest day is before the oldest one.\n"},
        {"a newest day that has not begun",
         {.since = "2025-03-01", .until = "2025-03-06"},
         "error: The newest day 2025-03-06 has not started yet.\n"},
        {"no ticked source configured",
         {.since = "2025-03-01", .until = "2025-03-03", .sources = {"jira", "teams"}},
         "warn: [jira] not configured, skipped\nwarn: [teams] not configured, skipped\n"
         "error: No configured source to collect.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.args), BackfillOutcome::refused);
        EXPECT_EQ(levelled(lines), c.lines);
    }
    // Requests are not cleared between the cases, so this one sum covers them all.
    EXPECT_EQ(github.requestCount() + gitlab.requestCount(), 0u);
}

TEST_F(BackfillTest, TodayIsCollectedUpToNow) {
    // Without a newest day the backfill ends with today, here its only day. The window closes at
    // the clock's 09:30, not at the next midnight.
    EXPECT_EQ(run({.since = "today", .sources = {"github"}, .delaySeconds = 0}), BackfillOutcome::collected);
    EXPECT_EQ(searchedDays(), (std::vector<std::string>{"2025-03-05T00:00:00Z..2025-03-05T09:30:00Z"}));
}

TEST_F(BackfillTest, DaysFollowTheZoneOfTheSettings) {
    settings["timezone"] = "Europe/Paris";
    EXPECT_EQ(run({.since = "2025-03-02", .until = "2025-03-02", .sources = {"github"}, .delaySeconds = 0}),
              BackfillOutcome::collected);
    // Paris is at UTC+1 on this date, so its day runs from 23:00 UTC to 23:00 UTC.
    EXPECT_EQ(searchedDays(), (std::vector<std::string>{"2025-03-01T23:00:00Z..2025-03-02T23:00:00Z"}));
}

TEST_F(BackfillTest, ASavedZoneThatIsNotKnownCountsTheDaysInTheMachinesZoneAndSaysSo) {
    base::Clock::setSystemZoneName("Asia/Tokyo");
    settings["timezone"] = "Mars/Olympus";
    auto outcome =
        run({.since = "2025-03-02", .until = "2025-03-02", .sources = {"github"}, .delaySeconds = 0});
    // Reset before the assertions: a failing ASSERT leaves the test at once, and the zone would
    // stay Tokyo for the tests that follow.
    base::Clock::setSystemZoneName(std::nullopt);
    EXPECT_EQ(outcome, BackfillOutcome::collected);
    // Tokyo is nine hours ahead, so its 2 March begins at 15:00 UTC on 1 March.
    EXPECT_EQ(searchedDays(), (std::vector<std::string>{"2025-03-01T15:00:00Z..2025-03-02T15:00:00Z"}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().level, collect::LogLevel::warn);
    EXPECT_EQ(lines.front().text,
              "The saved time zone \"Mars/Olympus\" is not known: days are counted in this computer's zone "
              "(Asia/Tokyo) until another is chosen in the settings.");
}

// The pause between days is what is left of the delay once the day's own time is counted; the
// stand-in makes each GitHub search take 600 ms of the program's clock.
TEST_F(BackfillTest, PacesTheDaysWhileGitHubTakesPart) {
    struct Case {
        std::string name;
        std::vector<std::string> sources;
        double delaySeconds;
        std::chrono::milliseconds searchTakes;
        // Three days have two gaps, hence two pauses at most: none follows the last day.
        std::vector<std::chrono::milliseconds> pauses;
    };
    // With a delay of 2.1 s, a search of 0.6 s leaves a pause of 1500 ms, and one of 2.5 s leaves
    // none. GitLab alone is not paced, whatever the delay.
    std::vector<Case> cases = {
        {"GitHub with the default delay", {"github"}, 2.1, 600ms, {1500ms, 1500ms}},
        {"GitHub and GitLab", {"github", "gitlab"}, 2.1, 600ms, {1500ms, 1500ms}},
        {"a day slower than the delay", {"github"}, 2.1, 2500ms, {}},
        {"a delay of 0", {"github"}, 0, 0ms, {}},
        {"a negative delay", {"github"}, -3, 0ms, {}},
        {"GitLab alone", {"gitlab"}, 2.1, 0ms, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock moves inside the handler, so the time passes while the day is being collected.
        // It is not set back between cases, which does no harm as the days asked for are fixed
        // dates in its past.
        github.on("GET", "/search/commits", [&](const RecordedRequest&) {
            clock.advance(c.searchTakes);
            return Reply::json({{"items", json::array()}});
        });
        auto done = std::async(std::launch::async, [&] {
            return run({.since = "2025-03-01",
                        .until = "2025-03-03",
                        .sources = c.sources,
                        .delaySeconds = c.delaySeconds});
        });
        std::vector<std::chrono::milliseconds> pauses;
        // The backfill sleeps on the manual clock, so without this loop its first pause would not
        // end.
        while (done.wait_for(0ms) != std::future_status::ready) {
            // Gives the time a sleeper waits for, or nothing when 300 ms go by without one, as
            // they do once the run is over. The loop then looks at the future again.
            auto deadline = clock.waitForWaiters(1, 300ms);
            if (!deadline) {
                continue;
            }
            // Measured before the clock moves; afterwards the difference would be zero.
            pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock.now()));
            clock.set(*deadline);
        }
        EXPECT_EQ(done.get(), BackfillOutcome::collected);
        EXPECT_EQ(pauses, c.pauses);
    }
}

TEST_F(BackfillTest, StopEndsThePauseAtOnce) {
    std::stop_source stop;
    auto done = std::async(std::launch::async, [&] {
        return run({.since = "2025-03-01", .until = "2025-03-03", .sources = {"github"}}, stop.get_token());
    });
    // A waiter means that the first day is done and its pause has begun. The clock is not moved
    // from here on, so the stop is what ends that pause.
    ASSERT_TRUE(clock.waitForWaiters(1));
    stop.request_stop();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), BackfillOutcome::stopped);
    EXPECT_EQ(lines.back().text,
              "Stopped before 2025-03-02: 1 day(s) collected. Resume with the newest day set to 2025-03-02.");
}
