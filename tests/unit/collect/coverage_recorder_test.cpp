#include <gtest/gtest.h>

#include "base/time.h"
#include "collect/backfill.h"
#include "collect/collection_run.h"
#include "net/endpoints.h"
#include "store/day_coverage.h"
#include "store/migrations.h"
#include "support/stand_in_server.h"
#include "support/temp_dir.h"

using namespace mirelda;
namespace support = mirelda::testing;
using base::fromDbTime;
using nlohmann::json;
using store::CoverageGap;
using store::CoverageState;
using support::Reply;
using support::StandInServer;

namespace {

// What a day's record says, in one line: "2025-03-04 github complete".
std::string describe(const store::DayCoverage& c) {
    // The enum's number is the index, so these names must stand in the order of the enumerators of
    // CoverageState, and a new state needs a name here.
    static const char* states[] = {"complete", "partial", "failed"};
    std::string line = c.day + " " + c.source + " " + states[static_cast<int>(c.state)];
    // Any gap other than the two handled here adds nothing to the line, so comparing these strings
    // does not reveal it.
    if (c.gap == CoverageGap::commitsOnly) {
        line += " commits-only";
    }
    if (c.gap == CoverageGap::stepFailed) {
        line += " step";
    }
    return line;
}

// GitHub and GitLab set up against stand-ins, in Paris; the clock stands at 5 March 2025, 09:30 UTC.
class CoverageRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GitHub's address is set through a net function and GitLab's through the settings map, so
        // only the former has to be reset in TearDown.
        net::setEndpoint(net::githubApiEndpoint, github.url());
        runMigrations(db);
        settings = store::defaultSettings();
        settings["timezone"] = "Europe/Paris";
        settings["github.username"] = "ada";
        settings["github.token"] = "gh-token";
        settings["gitlab.url"] = gitlab.url();
        settings["gitlab.token"] = "gl-token";
        // Every answer is empty, so a day can be recorded as complete without a single event being
        // found on it.
        github.on("GET", "/search/commits", Reply::json({{"items", json::array()}}));
        github.on("GET", "/users/ada/events", Reply::json(json::array()));
        gitlab.on("GET", "/api/v4/events", Reply::json(json::array()));
        gitlab.on("GET", "/api/v4/user", Reply::json({{"id", 7}, {"username", "ada"}}));
        gitlab.on("GET", "/api/v4/merge_requests", Reply::json(json::array()));
    }
    void TearDown() override { net::resetEndpoints(); }

    // Settings are parsed anew on each call, so a test may change the map between runs. The result
    // is false as soon as one source fails, even when the other goes through.
    bool collect(const collect::CollectionArgs& args) {
        collect::RunLog log;
        bool ok = collect::runCollection(db, store::parseSettings(settings), args, log);
        logText = log.text();
        return ok;
    }

    // The default range is wide enough for every date used here, so an unexpected extra day shows
    // up too. The expected lists rely on the order by day, then by source.
    std::vector<std::string> coverage(std::string_view first = "2024-01-01",
                                      std::string_view last = "2026-01-01") const {
        std::vector<std::string> lines;
        for (const auto& c : store::readDayCoverage(db, first, last)) {
            lines.push_back(describe(c));
        }
        return lines;
    }

    // The sources whose latest collection failed, as the footer marks them.
    std::string failedSources() const {
        std::string names;
        for (const auto& attempt : store::latestAttempts(db)) {
            if (attempt.state == CoverageState::failed) {
                names += (names.empty() ? "" : " ") + attempt.source;
            }
        }
        return names;
    }

    // The same day serves as both ends of the range, which reads just that day. Without a record
    // for the source the result is nullopt, so tests assert on it before dereferencing.
    std::optional<std::string> detailOf(const std::string& day, const std::string& source) const {
        for (const auto& c : store::readDayCoverage(db, day, day)) {
            if (c.source == source) {
                return c.detail;
            }
        }
        return std::nullopt;
    }

    // Members are built in this order and destroyed in reverse: the temporary configuration
    // directory exists before openDatabase runs and outlasts the database.
    support::TempConfigDir config;
    store::Database db = store::openDatabase();
    store::SettingsMap settings;
    StandInServer github;
    StandInServer gitlab;
    // The clock is not passed to the code under test; it takes effect by being alive, and set
    // moves it.
    base::FixedClock clock{fromDbTime("2025-03-05 09:30:00")};
    std::string logText;
};

}  // namespace

// Both ends of the range count: two days times two sources gives four records.
TEST_F(CoverageRecorderTest, ARangeRecordsEachDayOfEachConfiguredSource) {
    EXPECT_TRUE(collect({.date = std::nullopt, .from = "2025-03-03", .to = "2025-03-04"}));
    EXPECT_EQ(coverage(),
              (std::vector<std::string>{"2025-03-03 github complete", "2025-03-03 gitlab complete",
                                        "2025-03-04 github complete", "2025-03-04 gitlab complete"}));
    EXPECT_EQ(failedSources(), "");
}

TEST_F(CoverageRecorderTest, AFailureIsRecordedWithItsMessageAndALaterSuccessReplacesIt) {
    // Registering a path again replaces the answer given in SetUp. GitHub keeps its answer, so its
    // record must stay complete.
    gitlab.on("GET", "/api/v4/events", Reply::text("invalid token", 401));
    EXPECT_FALSE(collect({.date = "2025-03-03"}));
    EXPECT_EQ(coverage(),
              (std::vector<std::string>{"2025-03-03 github complete", "2025-03-03 gitlab failed"}));
    auto detail = detailOf("2025-03-03", "gitlab");
    ASSERT_TRUE(detail);
    EXPECT_NE(detail->find("HTTP 401"), std::string::npos) << *detail;
    EXPECT_EQ(failedSources(), "gitlab");
    // Index 1 is GitLab, as the attempts come with GitHub first. The attempt must carry the same
    // detail as the day's record.
    EXPECT_EQ(store::latestAttempts(db)[1].detail, detail);

    gitlab.on("GET", "/api/v4/events", Reply::json(json::array()));
    // The clock moves on so that the second attempt is later than the first.
    clock.set(fromDbTime("2025-03-05 10:00:00"));
    EXPECT_TRUE(collect({.date = "2025-03-03"}));
    EXPECT_EQ(coverage(),
              (std::vector<std::string>{"2025-03-03 github complete", "2025-03-03 gitlab complete"}));
    EXPECT_EQ(failedSources(), "");
}

// The events of a whole-day collection are still stored: a failed try later does not make the day
// look uncollected, but the footer still hears of the failure until a collection goes through.
TEST_F(CoverageRecorderTest, AFailureAfterAWholeDayKeepsTheDayButMarksTheSource) {
    // At the clock's time 3 March is already over, so this run covers the whole day, unlike a run
    // for today.
    EXPECT_TRUE(collect({.date = "2025-03-03"}));
    gitlab.on("GET", "/api/v4/events", Reply::text("down", 401));
    clock.set(fromDbTime("2025-03-05 10:00:00"));
    EXPECT_FALSE(collect({.date = "2025-03-03"}));
    EXPECT_EQ(coverage(),
              (std::vector<std::string>{"2025-03-03 github complete", "2025-03-03 gitlab complete"}));
    EXPECT_EQ(failedSources(), "gitlab");
    // The attempt carries the time of the failed try, 10:00, and not that of the success at 09:30.
    EXPECT_EQ(store::latestAttempts(db)[1].collectedAt, fromDbTime("2025-03-05 10:00:00"));

    // A collection of any other day that goes through clears the mark.
    gitlab.on("GET", "/api/v4/events", Reply::json(json::array()));
    clock.set(fromDbTime("2025-03-05 11:00:00"));
    EXPECT_TRUE(collect({.date = "2025-03-04"}));
    EXPECT_EQ(failedSources(), "");
}

// Today collected at 10:30 in Paris read only its morning: a failure later replaces that record.
TEST_F(CoverageRecorderTest, ADayCollectedWhileItWasGoingOnCanBeReplacedByAFailure) {
    EXPECT_TRUE(collect({.date = "today"}));
    auto today = store::readDayCoverage(db, "2025-03-05", "2025-03-05");
    ASSERT_EQ(today.size(), 2u);
    // Coverage ends at the moment of the run. The Paris day lasts until 23:00 UTC, so the record
    // does not cover the whole day although its state is complete.
    EXPECT_EQ(today[0].coveredUntil, fromDbTime("2025-03-05 09:30:00"));
    EXPECT_FALSE(store::coversWholeDay(today[0]));
    github.on("GET", "/search/commits", Reply::text("nope", 401));
    clock.set(fromDbTime("2025-03-05 15:00:00"));
    EXPECT_FALSE(collect({.date = "today"}));
    EXPECT_EQ(coverage(),
              (std::vector<std::string>{"2025-03-05 github failed", "2025-03-05 gitlab complete"}));
}

// What counts is the start of the day in Paris. 3 February starts on 2 February at 23:00 UTC,
// before the limit of 3 February 09:30 UTC, so it is partial; 4 February starts at 23:00 UTC on
// the 3rd, after it. A day that is partial for its age does not make the run fail.
TEST_F(CoverageRecorderTest, GitHubDaysBeyondTheFeedAreCommitsOnly) {
    // 3 February is 30 days back at 09:30 UTC on 5 March, 2 February one more.
    EXPECT_TRUE(collect({.date = std::nullopt, .from = "2025-02-02", .to = "2025-02-04"}));
    EXPECT_EQ(coverage(), (std::vector<std::string>{
                              "2025-02-02 github partial commits-only", "2025-02-02 gitlab complete",
                              "2025-02-03 github partial commits-only", "2025-02-03 gitlab complete",
                              "2025-02-04 github complete", "2025-02-04 gitlab complete"}));
    auto detail = detailOf("2025-02-02", "github");
    ASSERT_TRUE(detail);
    EXPECT_NE(detail->find("only commits"), std::string::npos) << *detail;
}

// Yesterday starts in Paris at 23:00 UTC on 3 March. The days must be counted in the configured
// time zone, or 3 March would be listed as well.
TEST_F(CoverageRecorderTest, AnIncrementalRunRecordsTheDaysItsWindowTouches) {
    EXPECT_TRUE(collect({}));
    // From the start of yesterday in Paris up to now.
    EXPECT_EQ(coverage(),
              (std::vector<std::string>{"2025-03-04 github complete", "2025-03-04 gitlab complete",
                                        "2025-03-05 github complete", "2025-03-05 gitlab complete"}));
}

// The events request still succeeds here, so the day is partial and not failed, yet the run as a
// whole reports failure.
TEST_F(CoverageRecorderTest, AFailedOpenWorkRefreshLeavesItsSourcesDaysPartial) {
    gitlab.on("GET", "/api/v4/merge_requests", Reply::text("forbidden", 403));
    EXPECT_FALSE(collect({.date = "2025-03-03"}));
    EXPECT_EQ(coverage(),
              (std::vector<std::string>{"2025-03-03 github complete", "2025-03-03 gitlab partial step"}));
    auto detail = detailOf("2025-03-03", "gitlab");
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->starts_with("The open work failed: ")) << *detail;
}

TEST_F(CoverageRecorderTest, ABackfillRecordsTheDaysItCollectedAndTheOneItStoppedOn) {
    // A function answers here because the reply depends on the query: the one with before set to
    // 2025-03-03 gets a 401 and all others an empty list. That lets 3 March through and fails 2
    // March.
    gitlab.on("GET", "/api/v4/events", [](const support::RecordedRequest& r) {
        // The query of 2 March asks for events before 4 March.
        if (r.param("before") == "2025-03-03") {
            return Reply::text("server down", 401);
        }
        return Reply::json(json::array());
    });
    collect::RunLog log;
    // With sources left empty both configured sources are collected, and a delay of 0 keeps the
    // test from waiting between steps.
    auto outcome = collect::runBackfillOutcome(
        db, store::parseSettings(settings),
        {.since = "2025-03-01", .until = "2025-03-03", .sources = {}, .delaySeconds = 0}, log);
    EXPECT_EQ(outcome, collect::BackfillOutcome::stopped) << log.text();
    // The backfill goes from the newest day to the oldest. It stops on 2 March, so 1 March has no
    // record at all, while GitHub's success on 2 March is kept.
    EXPECT_EQ(coverage(),
              (std::vector<std::string>{"2025-03-02 github complete", "2025-03-02 gitlab failed",
                                        "2025-03-03 github complete", "2025-03-03 gitlab complete"}));
}
